"""Small whole runs under valgrind's memcheck: no invalid access, no use of
uninitialised memory, no leak, on the way to a result and on the ways out
through each kind of failure."""
import os
import shutil
import struct
import subprocess
import unittest

from qel_run import BITS, CLIENT, sanitized_build, tempdir, write_grid

VALGRIND = shutil.which("valgrind")
IN_CI = os.environ.get("CI") == "true"


def skip_reason():
    if sanitized_build():
        return "valgrind cannot run a program built with the sanitizers"
    if BITS == 32:
        return "memcheck of a 32-bit program needs the 32-bit C library's debug symbols"
    if VALGRIND is None and not IN_CI:
        return "valgrind is not installed"
    return None


@unittest.skipIf(skip_reason() is not None, skip_reason() or "")
class Memcheck(unittest.TestCase):
    def setUp(self):
        self.assertIsNotNone(VALGRIND, "valgrind is needed in CI")
        self._dir = tempdir()
        self.dir = self._dir.name
        values = [float("nan") if (i < 4 and j < 3) else -200.0 - 40 * i
                  for j in range(15) for i in range(31)]
        write_grid(os.path.join(self.dir, "sea.b"), values, 31, 15, (140, 155, 30, 37))
        write_grid(os.path.join(self.dir, "sea.i2"), values, 31, 15, (140, 155, 30, 37),
                   short=True)
        with open(os.path.join(self.dir, "stations.txt"), "w") as f:
            f.write("# gauges\n145 32 Alpha\n150:30 35:15 Bravo\n140.2 36.9\n")
        with open(os.path.join(self.dir, "cut.b"), "wb") as f:
            with open(os.path.join(self.dir, "sea.b"), "rb") as whole:
                f.write(whole.read()[:1500])
        # 32768 x 32768 nodes, 256 a degree: beyond the memory limit.
        span = 32767 / 256
        with open(os.path.join(self.dir, "huge.b"), "wb") as f:
            f.write(struct.pack("<3i10d", 32768, 32768, 0, 0, span, -span / 2, span / 2, 0, 0,
                                1 / 256, 1 / 256, 1, 0) + bytes(800))

    def tearDown(self):
        self._dir.cleanup()

    def memcheck(self, args, code):
        p = subprocess.run(
            [VALGRIND, "--leak-check=full", "--errors-for-leak-kinds=definite,indirect,possible",
             "--error-exitcode=99", CLIENT] + args,
            cwd=self.dir, env=dict(os.environ, TZ="UTC"), capture_output=True, timeout=300)
        err = p.stderr.decode(errors="replace")
        self.assertEqual(p.returncode, code, "%s\n%s" % (args, err[-4000:]))
        self.assertIn("ERROR SUMMARY: 0 errors", err, args)

    def test_runs_and_failures(self):
        runs = [
            # Computed, with a depth search and integer output; then loaded again.
            (["sea.i2", "-E145/32", "-N32", "-Ttimes.b", "-Astations.txt", "-Z-300"], 0),
            (["-PT", "-Ttimes.b", "-Astations.txt"], 0),
            (["sea.b", "-esources.txt", "-Ttimes.i2", "-I", "-O2011/03/11/05/46/24", "-U",
              "-Astations.txt", "-S2/-500"], 0),
            (["-P", "-I", "-Ttimes.i2", "-Astations.txt", "-m"], 0),
            # A library failure, the memory limit, a client error.
            (["cut.b", "-E145/32", "-Tout.b"], 1),
            (["huge.b", "-E145/32", "-Tout.b"], 31),
            (["sea.b", "-E145/32", "-R140/1e308/30/37", "-Tout.b"], 1),
            (["sea.b", "-E145/32", "-Aabsent.txt"], 1),
            (["sea.b", "-E145"], 2),
        ]
        with open(os.path.join(self.dir, "sources.txt"), "w") as f:
            f.write("145 32\n146 32.5\n147 33\n")
        for args, code in runs:
            with self.subTest(args=args):
                self.memcheck(args, code)


if __name__ == "__main__":
    unittest.main(verbosity=2)
