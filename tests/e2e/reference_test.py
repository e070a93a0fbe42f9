"""Independently computed reference runs: both builds reproduce every byte of
grid, standard output and standard error, but for the title of the grid's
header, which names the build."""
import hashlib
import lzma
import os
import shutil
import unittest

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

# The header's title, which carries the version text of the build.
TITLE = slice(332, 412)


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
                with open(os.path.join(tmp, grid), "rb") as f:
                    produced = bytearray(f.read())
                with open(reference_grid(grid, tmp), "rb") as f:
                    expected = bytearray(f.read())
                if q.BITS == 32:
                    produced[TITLE] = expected[TITLE] = bytes(TITLE.stop - TITLE.start)
                # Compared as digests: a failure should not print megabytes.
                self.assertEqual(hashlib.sha256(produced).hexdigest(),
                                 hashlib.sha256(expected).hexdigest())


if __name__ == "__main__":
    unittest.main()
