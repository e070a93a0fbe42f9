"""qel_grid_copy: a travel-time grid copied into another form holds the bytes
qel_client writes under that name, for single and extended sources, origins
in UTC, local time or none, both registrations, and across the seam; and its
failures."""
import os
import subprocess
import tempfile
import unittest

CLIENT = os.environ.get("QEL_CLIENT", "qel_client")
COPY = os.path.join(os.path.dirname(os.path.abspath(CLIENT)), "qel_grid_copy")
SOURCE = os.environ.get("QEL_SOURCE_DIR",
                        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PACIFIC = os.path.join(SOURCE, "examples", "pacific10m.i2")
GLOBAL = os.path.join(SOURCE, "tests", "data", "etopo60_global.b")
NETCDF = os.environ.get("QEL_NETCDF", "1") not in ("0", "FALSE", "")

# (case, client arguments, the client's first name, the copy's, qel_grid_copy's options)
CASES = [
    ("UTC origin", [PACIFIC, "-E142.37/38.3", "-N16", "-O2011/03/11/05/46/24"], "t.b", "t.nc", []),
    ("extended source, local time", [PACIFIC, "-eSOURCE", "-N8", "-o2010/02/27/06/34/11"],
     "t.b", "t.grd", []),
    ("no origin, across the seam", [GLOBAL, "-E179.5/-20", "-N8"], "t.b", "t.nc", []),
    ("netCDF to native", [PACIFIC, "-E-75.5/-33.1", "-N16", "-O2010/02/27/06/34/11"],
     "t.nc", "t.b", []),
    ("integers from the float times", [PACIFIC, "-E142.37/38.3", "-N8"], "t.b", "t.nc", ["-I"]),
]


class GridCopy(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.source = os.path.join(self.tmp.name, "source.txt")
        with open(self.source, "w") as f:
            f.write("142.0 38.0\n143.0 39.5\n144.2 40.1\n")

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def client(self, args, name, integers=False):
        args = [a.replace("SOURCE", self.source) for a in args] + (["-I"] if integers else [])
        p = subprocess.run([CLIENT] + args + ["-T" + self.path(name)], capture_output=True,
                           text=True, cwd=self.tmp.name)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(self.path(name), "rb") as f:
            return f.read()

    def test_copies_hold_the_clients_bytes(self):
        for case, args, first, second, options in CASES:
            if not NETCDF and (first.endswith((".nc", ".grd")) or second.endswith((".nc", ".grd"))):
                continue
            with self.subTest(case):
                self.client(args, first)
                expected = self.client(args, "own-" + second, integers="-I" in options)
                p = subprocess.run([COPY, self.path(first), self.path(second)] + options,
                                   capture_output=True, text=True)
                self.assertEqual((p.returncode, p.stderr), (0, ""))
                with open(self.path(second), "rb") as f:
                    self.assertTrue(f.read() == expected, case)

    def test_failures(self):
        self.client([PACIFIC, "-E142.37/38.3", "-N8"], "t.b")
        with open(self.path("t.b"), "rb") as f:
            head = f.read(100)
        with open(self.path("short.b"), "wb") as f:
            f.write(head)
        cases = [
            ("no arguments", [], "usage: qel_grid_copy"),
            ("one name", [self.path("t.b")], "usage: qel_grid_copy"),
            ("three names", [self.path("t.b"), self.path("a.b"), self.path("b.b")], "usage:"),
            ("unknown option", [self.path("t.b"), self.path("a.b"), "-x"], "usage:"),
            ("no such grid", [self.path("none.b"), self.path("a.b")], "Error opening file for reading"),
            ("a cut header", [self.path("short.b"), self.path("a.b")], "Error reading grid header"),
            ("a folder that is not there", [self.path("t.b"), self.path("none/a.b")],
             "Error opening file for writing"),
        ]
        for case, args, message in cases:
            with self.subTest(case):
                p = subprocess.run([COPY] + args, capture_output=True, text=True)
                self.assertEqual(p.returncode, 1)
                self.assertIn(message, p.stderr)
                self.assertFalse(os.path.exists(self.path("a.b")))


if __name__ == "__main__":
    unittest.main()
