"""Independently computed reference runs: the 64-bit build reproduces every byte
of grid, standard output and standard error; the 32-bit build the same text and
the grid within one unit in the last place (one unit of 10 s for integer grids)."""
import lzma
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import qel_run as q

REF = q.src("tests", "data", "reference")
STATIONS = os.path.join(REF, "stations.txt")

CASES = [
    ("case1", "case1.b", False,
     [q.src("examples", "pacific10m.i2"), "-E142.37/38.30", "-N64", "-O2011/03/11/05/46/24", "-U",
      "-A" + STATIONS, "-Tcase1.b", "-V"]),
    ("case2", "case2.b", False,
     [q.src("tests", "data", "etopo60_global.b"), "-E142.37/38.30", "-N32", "-B", "-A" + STATIONS,
      "-h", "-Tcase2.b"]),
    ("case3", "case3.i2", True,
     [q.src("examples", "pacific10m.i2"), "-R140/170/25/45", "-E142.37/38.30", "-N16", "-I",
      "-Tcase3.i2"]),
]

# Bytes that may differ in the 32-bit build: the z range (it follows the values) and the title.
VARIABLE = [(44, 60), (332, 412)]


def reference_grid(name, tmp):
    path = os.path.join(REF, name)
    if os.path.exists(path):
        return path
    out = os.path.join(tmp, "ref-" + name)
    with lzma.open(path + ".xz") as f, open(out, "wb") as g:
        shutil.copyfileobj(f, g)
    return out


class ReferenceRuns(unittest.TestCase):
    def test_cases(self):
        for case, grid, short, args in CASES:
            with self.subTest(case=case), q.tempdir() as tmp:
                code, out, err = q.run(args, tmp)
                self.assertEqual(code, 0, err)
                with open(os.path.join(REF, case + ".stdout")) as f:
                    self.assertEqual(out, f.read())
                with open(os.path.join(REF, case + ".stderr")) as f:
                    self.assertEqual(err, f.read())
                produced = os.path.join(tmp, grid)
                expected = reference_grid(grid, tmp)
                if q.BITS == 64:
                    self.assertEqual(q.sha256(produced), q.sha256(expected))
                    continue
                h1, v1 = q.read_grid(produced, short)
                h2, v2 = q.read_grid(expected, short)
                for start, stop in VARIABLE:
                    h1 = h1[:start] + bytes(stop - start) + h1[stop:]
                    h2 = h2[:start] + bytes(stop - start) + h2[stop:]
                self.assertEqual(h1, h2)
                self.assertEqual(len(v1), len(v2))
                if short:
                    worst = max(abs(a - b) for a, b in zip(v1, v2))
                else:
                    worst = max(q.ulp_distance(a, b) for a, b in zip(v1, v2))
                self.assertLessEqual(worst, 1)


if __name__ == "__main__":
    unittest.main()
