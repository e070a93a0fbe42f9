"""QEL_THREADS: the travel-time grid is the same to the bit for every thread
count, on global grids whose fronts cross the seam and both poles, from an
extended source; a count above the processors available is capped; a value
that is not a positive integer is refused before any work."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import qel_run as q

GLOBAL1_PIXEL = q.src("tests", "data", "etopo60_global.b")
GLOBAL3_GRIDLINE = q.src("tests", "data", "e2e", "global3deg_gridline.b")
RUPTURE = q.src("tests", "data", "e2e", "tohoku_rupture.txt")

THREADS = sorted({1, 2, 3, len(os.sched_getaffinity(0))})


def run_with_threads(args, threads):
    """Exit code, standard error and output file bytes of one run."""
    os.environ["QEL_THREADS"] = threads
    try:
        with q.tempdir() as tmp:
            code, out, err = q.run(args + ["-Tg.b"], tmp)
            path = os.path.join(tmp, "g.b")
            data = open(path, "rb").read() if os.path.exists(path) else None
            return code, out, err, data
    finally:
        del os.environ["QEL_THREADS"]


class SameBitsForEveryThreadCount(unittest.TestCase):
    def test_grids(self):
        for grid in (GLOBAL1_PIXEL, GLOBAL3_GRIDLINE):
            for nodes in (8, 16, 48, 64):
                args = [grid, "-e" + RUPTURE, "-N%d" % nodes]
                with self.subTest(grid=os.path.basename(grid), nodes=nodes):
                    one = run_with_threads(args, "1")
                    self.assertEqual(one[0], 0, one[2])
                    for threads in THREADS[1:]:
                        self.assertEqual(run_with_threads(args, str(threads)), one,
                                         "%d threads" % threads)


class CappedThreadCount(unittest.TestCase):
    """More threads than processors are not started; -V says so in one line,
    and the grid is the one thread's."""

    def test_capped(self):
        args = [GLOBAL3_GRIDLINE, "-e" + RUPTURE, "-N16", "-V"]
        one = run_with_threads(args, "1")
        self.assertEqual(one[0], 0, one[2])
        self.assertNotIn("capped", one[2])
        code, out, err, data = run_with_threads(args, "100000")
        self.assertEqual((code, out, data), one[0:2] + one[3:])
        line = re.search(
            r"^qel_client: QEL_THREADS=100000 capped at the (\d+) processors available\.\n", err, re.M)
        self.assertIsNotNone(line, err)
        self.assertLessEqual(int(line.group(1)), len(os.sched_getaffinity(0)))
        self.assertEqual(err.replace(line.group(0), ""), one[2])


class InvalidThreadCount(unittest.TestCase):
    def test_refused(self):
        for value in ("0", "-2", "+2", "2.0", " 2", "2 ", "two", "", "4x", "99999999999"):
            with self.subTest(value=value):
                code, out, err, data = run_with_threads([GLOBAL1_PIXEL, "-E142.37/38.30"], value)
                self.assertEqual((code, out, data), (1, "", None))
                self.assertEqual(
                    err, 'qel_client: QEL_THREADS must be a positive integer, not "%s"!\n' % value)


if __name__ == "__main__":
    unittest.main()
