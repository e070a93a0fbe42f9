"""scripts/qelgrid.py stands on the qel package: its station estimate is the
package's (the client's ETA table's) on a table of points, its coordinate
reader the client's, and it keeps no reader, estimate or radius of its own.
Without the package a script says so in one line; installed, it finds it."""
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("QEL_SOURCE_DIR",
                        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPTS = os.path.join(SOURCE, "scripts")
BUILD = os.environ.get("QEL_BUILD_DIR", os.path.join(SOURCE, "build", "64"))
DATA = os.path.join(SOURCE, "tests", "data")
GRID = os.path.join(DATA, "reference", "case2.b")
PACIFIC = os.path.join(SOURCE, "examples", "pacific10m.i2")
sys.path.insert(0, SCRIPTS)
sys.dont_write_bytecode = True
import qelgrid  # noqa: E402
from plot_map_test import write_swapped_short_grid  # noqa: E402


def without_package():
    """An environment in which no qel package is found, or None when one is installed."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("QEL_CLIENT", "QEL_BUILD_DIR", "PYTHONPATH")}
    probe = subprocess.run([sys.executable, "-c", "import qel"], env=env, capture_output=True)
    return env if probe.returncode != 0 else None


class Estimate(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.qel = qelgrid.package()
        cls.tmp = tempfile.TemporaryDirectory(prefix="qelgrid-")
        # Pixel-registered floats, the same as 2-byte integers in the other byte
        # order, and a gridline grid computed on the Pacific example.
        short = os.path.join(cls.tmp.name, "case2.i2")
        write_swapped_short_grid(GRID, short)
        pacific = os.path.join(cls.tmp.name, "pacific.b")
        client = os.environ.get("QEL_CLIENT", os.path.join(BUILD, "qel_client"))
        subprocess.run([client, PACIFIC, "-E142.37/38.30", "-N8", "-T" + pacific], check=True,
                       capture_output=True)
        cls.grids = [GRID, short, pacific]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_station_time_is_the_packages_estimate(self):
        points = [
            (-155.06, 19.73),    # Hilo: the nearest node
            (140.90, 38.26),     # a coast: the nearest node with a time is searched for
            (-157.87 + 360, 21.31), (-157.87 - 360, 21.31),  # whole turns away
            (142.37, 38.30),     # the epicentre
            (150.0, 64.9), (-125.0, -64.9),                   # near the edges
            (-100.0, 45.0),      # far inland: no time
        ]
        for path in self.grids:
            g = qelgrid.read_grid(path)
            table = self.qel.arrivals(self.qel.read_grid(path),
                                      [(lon, lat, str(k)) for k, (lon, lat) in enumerate(points)])
            expected = dict(zip(table["station"], table["travel_time_h"]))
            for k, (lon, lat) in enumerate(points):
                with self.subTest(grid=os.path.basename(path), lon=lon, lat=lat):
                    t, want = qelgrid.station_time(g, lon, lat), expected[str(k)]
                    self.assertTrue(t == want or (math.isnan(t) and math.isnan(want)), (t, want))
            self.assertTrue(any(not math.isnan(v) for v in expected.values()))

    def test_outside_the_grid_there_is_no_time(self):
        g = qelgrid.read_grid(os.path.join(self.tmp.name, "pacific.b"))
        for lon, lat in [(142.0, 70.0), (142.0, -70.0), (0.0, 0.0), (math.nan, 10.0)]:
            with self.subTest(lon=lon, lat=lat):
                self.assertTrue(math.isnan(qelgrid.station_time(g, lon, lat)))

    def test_coordinates_as_the_client_reads_them(self):
        for text, letter, degrees in [("70:30W", "W", -70.5), ("-10:30", "W", -10.5),
                                      ("5S", "S", -5.0), ("1:30:36", "S", 1.51),
                                      ("12abc", "W", 12.0), (".5", "S", 0.5),
                                      ("-.5W", "W", 0.5), (" 3.5 ", "W", 3.5),
                                      ("142\xa0", "W", 142.0)]:
            with self.subTest(text=text):
                self.assertEqual(qelgrid.parse_coord(text, letter), degrees)
        for text in ["abc", "+", "", "nan", "-x1", "e5", "\xa0142"]:
            with self.subTest(text=text), self.assertRaises(ValueError):
                qelgrid.parse_coord(text, "W")

    def test_no_reader_estimate_or_radius_of_its_own(self):
        for name in ["read_native", "gc_distance", "SEARCH_FLOOR_DEG", "SHORT_NAN",
                     "UNITS_PER_HOUR"]:
            with self.subTest(name=name):
                self.assertFalse(hasattr(qelgrid, name))
        with open(os.path.join(SCRIPTS, "qelgrid.py")) as f:
            text = f.read()
        for piece in ["struct.unpack", "1.12415", "math.asin", "float(p)"]:
            with self.subTest(piece=piece):
                self.assertNotIn(piece, text)
        with open(os.path.join(SCRIPTS, "qel-batch")) as f:
            self.assertNotIn("strtod", f.read())


class WithoutPackage(unittest.TestCase):
    def test_one_line_and_a_failure(self):
        env = without_package()
        if env is None:
            self.skipTest("a qel package is installed for %s" % sys.executable)
        with tempfile.TemporaryDirectory(prefix="qelgrid-") as tmp:
            with open(os.path.join(tmp, "sources.txt"), "w") as f:
                f.write("a 142.37 38.30\n")
            for script, args, code in [
                    ("plot-map", ["-g", GRID, "-b", PACIFIC, "-o", "map.png"], 1),
                    ("qel-isochrones", [GRID, "-o", "out.geojson"], 1),
                    ("qel-batch", ["sources.txt", PACIFIC, "out"], 2)]:
                with self.subTest(script=script):
                    if script != "qel-batch" and shutil.which("gmt") is None:
                        continue
                    p = subprocess.run([sys.executable, os.path.join(SCRIPTS, script)] + args,
                                       cwd=tmp, env=env, capture_output=True, text=True)
                    self.assertEqual(p.returncode, code, p.stderr)
                    self.assertRegex(p.stderr, r"\A%s: cannot import the qel Python package "
                                     r"\([^\n]*\n\Z" % script)
                    self.assertEqual(sorted(os.listdir(tmp)), ["sources.txt"])


class Installed(unittest.TestCase):
    def test_installed_scripts_find_the_installed_package(self):
        if not os.path.isdir(os.path.join(BUILD, "python", "qel")):
            self.skipTest("the build has no qel package")
        env = without_package()
        if env is None:
            self.skipTest("a qel package is installed for %s" % sys.executable)
        with tempfile.TemporaryDirectory(prefix="qelgrid-install-") as prefix:
            subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True,
                           capture_output=True)
            with open(os.path.join(prefix, "rupture.txt"), "w") as f:
                f.write("142.0 38.0\nabc 38.5\n")
            with open(os.path.join(prefix, "sources.txt"), "w") as f:
                f.write("r @rupture.txt\n")
            p = subprocess.run([sys.executable, os.path.join(prefix, "bin", "qel-batch"),
                                "sources.txt", PACIFIC, "out"], cwd=prefix, env=env,
                               capture_output=True, text=True)
            self.assertEqual(p.returncode, 2, p.stderr)
            self.assertIn("rupture.txt:2: bad longitude 'abc'", p.stderr)
            if shutil.which("gmt") is None:
                return
            p = subprocess.run([sys.executable, os.path.join(prefix, "bin", "plot-map"), "-g", GRID,
                                "-o", "map.png"], cwd=prefix, env=env, capture_output=True,
                               text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(prefix, "map.png"), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    unittest.main()
