"""scripts/qel-isochrones on the README's Tōhoku example: GDAL reads every
format back, the isochrones are the grid's own (every hour the grid has a
line for, inside its region, split at the date line, the first one no farther
than the fastest wave goes), the stations' arrivals agree with the program's
tables in each of their layouts, one run writing several files writes each as
a run of its own would, and bad input leaves nothing behind."""
import array
import calendar
import csv
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time
import types
import unittest

SOURCE = os.environ.get("QEL_SOURCE_DIR",
                        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPT = os.path.join(SOURCE, "scripts", "qel-isochrones")
CLIENT = os.environ.get("QEL_CLIENT", "qel_client")
EXAMPLES = os.path.join(SOURCE, "examples")
BATHYMETRY = os.path.join(EXAMPLES, "pacific10m.i2")
EPICENTRE = (142.37, 38.30)
ORIGIN = "2011-03-11T05:46:24Z"
EXAMPLE = ["pacific10m.i2", "-E142.37/38.30", "-N64", "-Apacific_stations.txt"]
TOOLS = {"gmt": "gmt", "ogr2ogr": "gdal-bin", "ogrinfo": "gdal-bin", "xmllint": "libxml2-utils"}
EARTH_KM = 6371.0
POLAR_GRAVITY = 9.8322  # the largest normal gravity, at the poles
PINNED_DATE = {"OGR_CURRENT_DATE": "2011-03-11T05:46:24Z"}  # a GeoPackage's bytes hold the time


def missing_tools():
    missing = sorted({package for tool, package in TOOLS.items() if shutil.which(tool) is None})
    if missing:
        message = "isochrone tests need %s" % ", ".join(missing)
        if os.environ.get("CI") == "true":
            raise AssertionError(message)
        return message
    return None


def load_script(path):
    module = types.ModuleType(os.path.basename(path).replace("-", "_"))
    module.__file__ = path
    with open(path) as f:
        exec(compile(f.read(), path, "exec"), module.__dict__)
    return module


def client(args, cwd, tz="UTC"):
    p = subprocess.run([CLIENT] + args, cwd=cwd, env=dict(os.environ, TZ=tz),
                       capture_output=True, text=True, timeout=300)
    if p.returncode != 0:
        raise AssertionError("qel_client %s: %s" % (" ".join(args), p.stderr))
    return p.stdout


def isochrones(args, cwd, env=None):
    return subprocess.run([sys.executable, SCRIPT] + args, cwd=cwd, capture_output=True,
                          text=True, timeout=300, env=dict(os.environ, **(env or {})))


def layer_names(path):
    p = subprocess.run(["ogrinfo", "-q", "-ro", path], capture_output=True, text=True)
    assert p.returncode == 0, p.stderr
    return [line.split(":", 1)[1].split(" (")[0].strip()
            for line in p.stdout.splitlines() if line.split(":", 1)[0].strip().isdigit()]


def features(path, layer):
    """The layer's features as GeoJSON, property names in lower case (KML's
    placemark name comes back as 'Name')."""
    p = subprocess.run(["ogr2ogr", "-f", "GeoJSON", "/vsistdout/", path, layer],
                       capture_output=True, text=True)
    assert p.returncode == 0, p.stderr
    result = json.loads(p.stdout)["features"]
    for f in result:
        f["properties"] = {k.lower(): v for k, v in f["properties"].items()}
    return result


def lines_of(feature):
    g = feature["geometry"]
    return [g["coordinates"]] if g["type"] == "LineString" else g["coordinates"]


def gc_degrees(lon1, lat1, lon2, lat2):
    r = math.radians
    h = (math.sin(r(lat2 - lat1) / 2) ** 2
         + math.cos(r(lat1)) * math.cos(r(lat2)) * math.sin(r(lon2 - lon1) / 2) ** 2)
    return math.degrees(2 * math.asin(min(1.0, math.sqrt(h))))


def levels_with_lines(grid, interval=1.0):
    """The multiples of interval that a contour line must be drawn for, and
    those it may be drawn for: straddled by a cell of four timed nodes among
    timed cells only, and by any cell of four timed nodes (at a coast a
    crossing that close to the dry nodes can be left out)."""
    nx, ny = grid.nx, grid.ny
    rows = [[x / interval for x in grid.values[r * nx:(r + 1) * nx]] for r in range(ny)]
    spans = []  # per cell row: (lo, hi) of the levels straddled, None where a node is dry
    for top, bottom in zip(rows, rows[1:]):
        line = []
        for a, b, c, d in zip(top, top[1:], bottom, bottom[1:]):
            if a == a and b == b and c == c and d == d:
                line.append((math.floor(min(a, b, c, d)) + 1, math.ceil(max(a, b, c, d))))
            else:
                line.append(None)
        spans.append(line)
    must, may = set(), set()
    for r, line in enumerate(spans):
        for c, span in enumerate(line):
            if span is None or span[0] >= span[1]:
                continue
            levels = range(*span)
            may.update(levels)
            if 0 < r < len(spans) - 1 and 0 < c < len(line) - 1 and all(
                    spans[r + i][c + j] is not None for i in (-1, 0, 1) for j in (-1, 0, 1)):
                must.update(levels)
    return [k * interval for k in sorted(must)], [k * interval for k in sorted(may)]


class Example(unittest.TestCase):
    """One computation of the example, its tables in every layout, and the
    three formats written from it."""

    @classmethod
    def setUpClass(cls):
        cls.skip = missing_tools()
        if cls.skip:
            return
        cls.tmp = tempfile.TemporaryDirectory(prefix="qel-isochrones-")
        cls.dir = d = cls.tmp.name
        for name in ("pacific10m.i2", "pacific_stations.txt"):
            os.symlink(os.path.join(EXAMPLES, name), os.path.join(d, name))
        cls.tables = {}
        cls.tables["utc"] = client(EXAMPLE + ["-O2011/03/11/05/46/24", "-U", "-Ttohoku.b"], d)
        cls.tables["local"] = client(["-P", "-Ttohoku.b", "-Apacific_stations.txt"], d,
                                     tz="Asia/Tokyo")
        cls.tables["tidetool"] = client(["-PT", "-Ttohoku.b", "-Apacific_stations.txt"], d)
        client(EXAMPLE + ["-I", "-O2011/03/11/05/46/24", "-U", "-Ttohoku.i2"], d)
        # Without an origin time the table holds travel times.
        cls.tables["hms"] = client(EXAMPLE + ["-Trelative.b"], d)
        for unit in "hms":
            cls.tables["-" + unit] = client(["-P", "-Trelative.b", "-Apacific_stations.txt",
                                             "-" + unit], d)
        for name, text in cls.tables.items():
            with open(os.path.join(d, name + ".eta"), "w") as f:
                f.write(text)

        iso = load_script(SCRIPT)
        cls.grid = iso.read_grid(os.path.join(d, "tohoku.b"))
        cls.levels = levels_with_lines(cls.grid)
        cls.outputs = {}
        for suffix in ("geojson", "kml", "gpkg"):
            out = os.path.join(d, "tohoku." + suffix)
            p = isochrones([os.path.join(d, "tohoku.b"), "-o", out,
                            "--stations", os.path.join(d, "utc.eta"), "--epicentre"], d, PINNED_DATE)
            assert p.returncode == 0, p.stderr
            cls.outputs[suffix] = out

    @classmethod
    def tearDownClass(cls):
        if not cls.skip:
            cls.tmp.cleanup()

    def setUp(self):
        if self.skip:
            self.skipTest(self.skip)

    def isochrone_features(self, path):
        found = features(path, "isochrones")
        return [f for f in found if f["properties"].get("kind", "isochrone") == "isochrone"]

    def check_lines(self, grid, found, levels):
        hours = [f["properties"]["hours"] for f in found]
        self.assertEqual(hours, sorted(set(hours)))
        must, may = levels
        self.assertLessEqual(set(must), set(hours))
        self.assertLessEqual(set(hours), set(may))
        for f in found:
            h = f["properties"]["hours"]
            self.assertEqual(f["properties"].get("label", f["properties"].get("name")), "%g h" % h)
            for line in lines_of(f):
                for (x0, *_), (x1, *_) in zip(line, line[1:]):
                    self.assertLessEqual(abs(x1 - x0), 180, "hour %g crosses the date line" % h)
                for x, y in (point[:2] for point in line):
                    self.assertTrue(-180 <= x <= 180 and grid.south - 1e-6 <= y <= grid.north + 1e-6)
                    shifted = x + 360 * math.ceil((grid.west - 1e-6 - x) / 360)
                    self.assertLessEqual(shifted, grid.east + 1e-6, (h, x, y))

    def test_every_format_reads_back_with_the_grid_isochrones(self):
        self.assertEqual(self.levels[0][:30], [float(h) for h in range(1, 31)])
        for suffix, path in self.outputs.items():
            with self.subTest(format=suffix):
                expected = {"geojson": ["isochrones"],
                            "gpkg": ["isochrones", "stations", "epicentre"],
                            "kml": ["isochrones", "labels", "stations", "epicentre"]}[suffix]
                self.assertEqual(layer_names(path), expected)
                found = self.isochrone_features(path)
                self.check_lines(self.grid, found, self.levels)
                # The Pacific grid runs across the date line: some lines end on it.
                ends = [x for f in found for line in lines_of(f) for x in (line[0][0], line[-1][0])]
                self.assertIn(180.0, ends)
                self.assertIn(-180.0, ends)

    def test_first_hour_within_reach_of_the_fastest_wave(self):
        with open(BATHYMETRY, "rb") as f:
            depths = array.array("h", f.read()[892:])
        speed_km_h = math.sqrt(POLAR_GRAVITY * -min(depths)) * 3.6
        reach = math.degrees(speed_km_h / EARTH_KM) + math.hypot(self.grid.x_inc, self.grid.y_inc)
        first = self.isochrone_features(self.outputs["gpkg"])[0]
        distances = [gc_degrees(p[0], p[1], *EPICENTRE) for line in lines_of(first) for p in line]
        self.assertLessEqual(max(distances), reach)
        # and well beyond the coast that it ends on near the epicentre.
        self.assertGreater(max(distances), 0.5 * reach)

    def test_kml_is_xml_with_a_style_by_hour(self):
        path = self.outputs["kml"]
        p = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        styles = {}
        for layer in ("isochrones", "labels"):
            p = subprocess.run(["ogrinfo", "-ro", "-al", "-q", path, layer],
                               capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            styles[layer] = [line.split("=", 1)[1].strip() for line in p.stdout.splitlines()
                             if line.strip().startswith("Style =")]
        hours = len(features(path, "isochrones"))
        self.assertEqual(len(styles["isochrones"]), hours)
        self.assertTrue(all(s.startswith("PEN(c:#") for s in styles["isochrones"]))
        self.assertGreater(len(set(styles["isochrones"])), 0.8 * hours)
        labels = features(path, "labels")
        self.assertEqual(len(styles["labels"]), len(labels))
        self.assertTrue(all("LABEL(" in s for s in styles["labels"]))
        self.assertTrue({f["properties"]["hours"] for f in labels}.issuperset(range(1, 21)))

    def test_lines_traced_on_parts_of_the_grid_are_the_whole_grids(self):
        iso = load_script(SCRIPT)
        levels = [float(h) for h in range(1, 31)]
        with tempfile.TemporaryDirectory(prefix="qel-trace-") as work:
            gmt = iso.Gmt(work, "qel-isochrones-test")
            # The example, and its times on cell centres every quarter degree.
            gmt("grdsample", os.path.join(self.dir, "tohoku.b") + "=bf", "-r", "-I0.25", "-Gcells.nc")
            for name in ("tohoku.b", "cells.nc"):
                with self.subTest(name):
                    g = iso.read_grid(os.path.join(self.dir if name == "tohoku.b" else work, name))
                    folder = os.path.join(work, name + ".d")
                    os.mkdir(folder)
                    grid, _ = iso.hours_grid(g, types.SimpleNamespace(dir=folder))
                    extents = iso.level_extents(g, levels)
                    # The early hours reach a corner of the grid only: they are traced there.
                    self.assertIsNotNone(iso.trace_region(g, *extents[0]))
                    self.assertIsNone(iso.trace_region(g, g.ny, g.nx))
                    parts = iso.trace(g, grid, levels, folder)
                    with open(os.path.join(folder, "levels.txt"), "w") as f:
                        f.write("".join("%g C\n" % h for h in levels))
                    iso.Gmt(folder, "qel-isochrones-test")("grdcontour", grid + "=bf", "-Clevels.txt",
                                                           "-Dwhole.txt")
                    whole = iso.read_contours(os.path.join(folder, "whole.txt"))
                    self.assertEqual(sorted(parts), sorted(whole))
                    for h in levels:
                        self.assertEqual(parts[h], whole[h], "hour %g" % h)

    def test_stations_from_every_table_layout(self):
        reference = {}
        for row in self.tables["utc"].splitlines()[1:]:
            words = row.split()
            reference[" ".join(words[2:-7])] = words[-7:-2]
        origin = features(self.outputs["gpkg"], "epicentre")
        self.assertEqual(origin[0]["geometry"]["coordinates"], list(EPICENTRE))
        self.assertEqual(origin[0]["properties"]["origin_utc"], ORIGIN)
        exact = {}
        for f in features(self.outputs["gpkg"], "stations"):
            p = f["properties"]
            exact[p["station"]] = p["hours"]
            instant = reference[p["station"]]
            self.assertEqual(p["arrival_utc"][11:19], instant[3])
            self.assertEqual(int(p["arrival_utc"][8:10]), int(instant[2]))
            self.assertEqual(p["label"].split()[-1], "%d:%02d" % divmod(round(p["hours"] * 60), 60))
        self.assertEqual(len(exact), 36)

        batch = os.path.join(self.dir, "etas.csv")
        with open(batch, "w", newline="") as f:
            out = csv.writer(f)
            out.writerow("source,station,lon,lat,travel_time_h,arrival_utc,offset_km,"
                         "error_s_per_km".split(","))
            for name, hours in exact.items():
                out.writerow(["tohoku", name, 150, 10, "%.6f" % hours, "", 1, 1])
                out.writerow(["other", name, 150, 10, "99", "", 1, 1])
        with open(os.path.join(self.dir, "lookup.csv"), "w", newline="") as f:
            out = csv.writer(f)
            out.writerow(["point", "lon", "lat", "travel_time_h", "arrival_utc"])
            out.writerows([name, 150, 10, "%.6f" % hours, ""] for name, hours in exact.items())
        layouts = [(name + ".eta", {"TZ": "Asia/Tokyo"} if name == "local" else {})
                   for name in ("local", "tidetool", "hms", "-h", "-m", "-s")]
        for table, env in layouts + [("etas.csv", {}), ("lookup.csv", {})]:
            with self.subTest(table=table):
                out = os.path.join(self.dir, "stations.gpkg")
                p = isochrones([os.path.join(self.dir, "tohoku.b"), "-o", out, "--max", "1",
                                "--stations", os.path.join(self.dir, table)], self.dir, env)
                self.assertEqual(p.returncode, 0, p.stderr)
                got = {f["properties"]["station"]: f["properties"] for f in features(out, "stations")}
                self.assertEqual(sorted(got), sorted(exact))
                for name, props in got.items():
                    # Instants round to whole seconds, h m s cuts them; numbers have six digits.
                    self.assertAlmostEqual(props["hours"], exact[name], delta=1.51 / 3600)
                    # Where the table has no instants, the grid's origin gives them.
                    arrival = calendar.timegm(time.strptime(props["arrival_utc"], "%Y-%m-%dT%H:%M:%SZ"))
                    expected = calendar.timegm(time.strptime(" ".join(reference[name]),
                                                             "%a %b %d %H:%M:%S %Y"))
                    self.assertLessEqual(abs(arrival - expected), 1)

    def test_integer_and_netcdf_grids(self):
        nc = os.path.join(self.dir, "gmt.nc")
        subprocess.run(["gmt", "grdconvert", os.path.join(self.dir, "tohoku.b") + "=bf", "-G" + nc],
                       check=True, capture_output=True, env=dict(os.environ, HOME=self.dir))
        grids = [("tohoku.b", None), ("gmt.nc", None), ("tohoku.i2", "integer")]
        if client_writes_netcdf(self.dir):
            grids += [("own.nc", None), ("own_i.nc", "integer")]
        elif os.environ.get("CI") == "true":
            self.fail("qel_client was built without netCDF")
        first = None
        iso = load_script(SCRIPT)
        for name, kind in grids:
            with self.subTest(grid=name):
                out = os.path.join(self.dir, name.replace(".", "_") + ".geojson")
                p = isochrones([os.path.join(self.dir, name), "-o", out], self.dir)
                self.assertEqual(p.returncode, 0, p.stderr)
                grid = self.grid if kind is None else iso.read_grid(os.path.join(self.dir, name))
                levels = self.levels if kind is None else levels_with_lines(grid)
                self.check_lines(grid, self.isochrone_features(out), levels)
                with open(out) as f:
                    text = f.read()
                # Float travel times in any container trace the very same lines.
                if kind is None:
                    first = first or text
                    self.assertEqual(text, first)

    def test_several_outputs_are_the_single_runs(self):
        names = ["all.kml", "all.geojson", "all.gpkg", "again.geojson"]
        args = [os.path.join(self.dir, "tohoku.b"), "--stations", os.path.join(self.dir, "utc.eta"),
                "--epicentre"]
        p = isochrones(args + [w for name in names for w in ("-o", name)], self.dir, PINNED_DATE)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout.split(), names)
        for name in names:
            with self.subTest(name):
                with open(os.path.join(self.dir, name), "rb") as f, \
                        open(self.outputs[name.rsplit(".", 1)[1]], "rb") as single:
                    self.assertEqual(f.read(), single.read())

    def test_station_names_as_the_table_writes_them(self):
        # UTF-8 where the table is UTF-8, else Latin-1 (an older station file).
        cases = [("utf-8", "Nuku\u02bbalofa"), ("utf-8", "\u00cele Nou"), ("latin-1", "\u00cele Nou")]
        for encoding, name in cases:
            with self.subTest(encoding=encoding, name=name):
                table = os.path.join(self.dir, "named.eta")
                with open(table, "wb") as f:
                    f.write(self.tables["utc"].replace("Hilo", name).encode(encoding))
                p = isochrones([os.path.join(self.dir, "tohoku.b"), "-o", "named.geojson", "-o",
                                "named.kml", "--max", "1", "--stations", table], self.dir)
                self.assertEqual(p.returncode, 0, p.stderr)
                with open(os.path.join(self.dir, "named.geojson"), encoding="utf-8") as f:
                    found = [x["properties"] for x in json.load(f)["features"]
                             if x["properties"].get("station") == name]
                self.assertEqual(len(found), 1)
                label = found[0]["label"]
                self.assertRegex(label, "^%s [0-9]+:[0-9]{2}$" % name)
                with open(os.path.join(self.dir, "named.kml"), encoding="utf-8") as f:
                    self.assertIn("<name>%s</name>" % label, f.read())

    def test_interval_and_last_hour(self):
        out = os.path.join(self.dir, "half.geojson")
        p = isochrones([os.path.join(self.dir, "tohoku.b"), "-o", out, "--interval", "0.5",
                        "--max", "3.2"], self.dir)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout, out + "\n")
        found = self.isochrone_features(out)
        self.assertEqual([f["properties"]["hours"] for f in found], [0.5 * k for k in range(1, 7)])
        self.assertEqual(found[0]["properties"]["label"], "0.5 h")


def client_writes_netcdf(folder):
    """Whether qel_client writes -T name.nc as netCDF (classic or HDF5), here
    as own.nc and, with -I, own_i.nc."""
    for name, extra in (("own.nc", []), ("own_i.nc", ["-I"])):
        p = subprocess.run([CLIENT] + EXAMPLE + extra + ["-T" + name], cwd=folder,
                           capture_output=True)
        path = os.path.join(folder, name)
        if p.returncode != 0 or not os.path.isfile(path):
            return False
        with open(path, "rb") as f:
            if f.read(4) not in (b"CDF\x01", b"CDF\x02", b"CDF\x05", b"\x89HDF"):
                return False
    return True


class BadInput(unittest.TestCase):
    def setUp(self):
        skip = missing_tools()
        if skip:
            self.skipTest(skip)
        self.tmp = tempfile.TemporaryDirectory(prefix="qel-isochrones-bad-")
        self.dir = self.tmp.name
        shutil.copy(os.path.join(SOURCE, "tests", "data", "reference", "case2.b"), self.dir)
        open(os.path.join(self.dir, "empty.eta"), "w").close()
        with open(os.path.join(self.dir, "broken.eta"), "w") as f:
            f.write("---LAT---||---LON---||-------STATION-------||------UTC-ARRIVAL-------||"
                    "--OFF-km-||-ERR-s/km-\n  19.7300  -155.0600  Hilo   Fri Mar 11 13:44 2011"
                    "      9.437        3.08\n")
        for name in ("junk.b", "junk.nc", "plain.txt"):
            with open(os.path.join(self.dir, name), "w") as f:
                f.write("no grid here\n" * 100)
        self.addCleanup(self.tmp.cleanup)

    def test_refused_with_a_message_and_nothing_left(self):
        good = "case2.b"
        cases = [
            (["junk.b"], "is not a GMT native grid"),
            (["junk.nc"], "is not a grid GMT can read"),
            (["missing.b"], "cannot read missing.b"),
            ([good, "--interval", "0"], "needs a positive number of hours"),
            ([good, "--interval", "nan"], "needs a positive number of hours"),
            ([good, "--max", "-1"], "needs a positive number of hours"),
            ([good, "--interval", "100"], "no travel time in case2.b reaches 100 h"),
            ([good, "-o", "out.shp"], "the output must end in .geojson, .kml, .gpkg"),
            ([good, "-o", "nowhere/out.kml"], "no writable folder"),
            ([good, "-o", "plain.txt/out.kml"], "no writable folder"),
            ([good, "-o", "out.geojson", "-o", "out.shp"], "the output must end in"),
            ([good, "-o", "out.geojson", "-o", "./out.geojson"], "the same file is named twice"),
            ([good, "--stations", "plain.txt"], "neither an ETA table nor a batch CSV"),
            ([good, "--stations", "absent.eta"], "cannot read absent.eta"),
            ([good, "--stations", "empty.eta"], "empty.eta holds no stations"),
            ([good, "--stations", "broken.eta"], "broken.eta:2: bad arrival instant"),
        ]
        with open(os.path.join(self.dir, "out.geojson"), "w") as f:
            f.write("an earlier result\n")
        before = sorted(os.listdir(self.dir))
        for args, message in cases:
            with self.subTest(args=args):
                if "-o" not in args:
                    args = args + ["-o", "out.geojson"]
                p = isochrones(args, self.dir)
                self.assertNotEqual(p.returncode, 0)
                self.assertIn(message, p.stderr)
                self.assertNotIn("Traceback", p.stderr)
                self.assertEqual(sorted(os.listdir(self.dir)), before)
                with open(os.path.join(self.dir, "out.geojson")) as f:
                    self.assertEqual(f.read(), "an earlier result\n")

    def test_a_failing_writer_leaves_the_earlier_files(self):
        # A GDAL that writes half a file and fails, for every format or for the KML alone
        # while the others are written.
        bin_dir = os.path.join(self.dir, "bin")
        os.mkdir(bin_dir)
        fail = 'echo partial > "$3"\necho "ERROR 1: disk full" >&2\nexit 1\n'
        cases = [("every format", fail, ["out.gpkg"]),
                 ("the KML", '[ "$2" = LIBKML ] || exec %s "$@"\n' % shutil.which("ogr2ogr") + fail,
                  ["out.geojson", "out.kml", "out.gpkg"])]
        for name, script, outputs in cases:
            with self.subTest(name):
                fake = os.path.join(bin_dir, "ogr2ogr")
                with open(fake, "w") as f:
                    f.write("#!/bin/sh\n" + script)
                os.chmod(fake, 0o755)
                for out in outputs:
                    with open(os.path.join(self.dir, out), "w") as f:
                        f.write("an earlier result\n")
                before = sorted(os.listdir(self.dir))
                p = isochrones(["case2.b"] + [w for out in outputs for w in ("-o", out)], self.dir,
                               {"PATH": bin_dir + os.pathsep + os.environ["PATH"]})
                self.assertNotEqual(p.returncode, 0)
                self.assertIn("disk full", p.stderr)
                self.assertEqual(sorted(os.listdir(self.dir)), before)
                for out in outputs:
                    with open(os.path.join(self.dir, out)) as f:
                        self.assertEqual(f.read(), "an earlier result\n")


class DateLine(unittest.TestCase):
    def test_split(self):
        split = load_script(SCRIPT).split_at_date_line
        cases = [
            ("eastward in 0..360", [(178, 0), (182, 4)], [[(178, 0), (180, 2)], [(-180, 2), (-178, 4)]]),
            ("wrapped by GMT", [(179, 0), (-179, 2)], [[(179, 0), (180, 1)], [(-180, 1), (-179, 2)]]),
            ("westward", [(-179, 0), (179, 2)], [[(-179, 0), (-180, 1)], [(180, 1), (179, 2)]]),
            ("through a vertex on it", [(179, 0), (180, 1), (181, 2)],
             [[(179, 0), (180, 1)], [(-180, 1), (-179, 2)]]),
            ("from a vertex on it", [(180, 1), (181, 2)], [[(-180, 1), (-179, 2)]]),
            ("along it", [(180, 1), (180, 2), (179, 3)], [[(180, 1), (180, 2), (179, 3)]]),
            ("away from it", [(300, 0), (301, 1)], [[(-60, 0), (-59, 1)]]),
        ]
        for name, line, pieces in cases:
            with self.subTest(name):
                got = [[(round(x, 9), round(y, 9)) for x, y in p] for p in split(line)]
                self.assertEqual(got, pieces)


class InChild(unittest.TestCase):
    def test_results_and_failures_come_back(self):
        iso = load_script(SCRIPT)
        big = "x" * (3 << 20)  # far more than a pipe holds
        self.assertEqual(iso.in_child(lambda: {1.0: (big, [(1.5, -2.0)], os.getpid())})[1.0][:2],
                         (big, [(1.5, -2.0)]))
        self.assertNotEqual(iso.in_child(os.getpid), os.getpid())
        cases = [("the scripts' failure", iso.Failure("no isochrone"), iso.Failure, "no isochrone"),
                 ("any other", ValueError("bad row"), ValueError, "bad row")]
        for name, error, kind, message in cases:
            with self.subTest(name):
                def fail():
                    raise error
                with self.assertRaisesRegex(kind, message):
                    iso.in_child(fail)
        with self.assertRaisesRegex(iso.Failure, "without its result \\(exit status 3\\)"):
            iso.in_child(lambda: os._exit(3))

    def test_done_here_when_no_child_can_be_made(self):
        iso = load_script(SCRIPT)

        def no_room():
            raise OSError(12, "Cannot allocate memory")
        iso.os = types.SimpleNamespace(**{k: getattr(os, k) for k in dir(os) if not k.startswith("__")})
        iso.os.fork = no_room
        self.assertEqual(iso.in_child(os.getpid), os.getpid())
        with self.assertRaisesRegex(ValueError, "bad row"):
            iso.in_child(lambda: int("bad row"))


class OwnLines(unittest.TestCase):
    def test_the_writers_own_points(self):
        # The isochrones' points put in the KML and the GeoJSON after GDAL
        # wrote them with two points a line are the bytes GDAL writes with
        # all of them.
        message = missing_tools()
        if message:
            self.skipTest(message)
        iso = load_script(SCRIPT)
        awkward = [(0.000001, -0.00005), (0.0001, 90.0), (-0.0000001, -80.0), (179.999999, 0.5),
                   (-180.0, -0.5), (1.0001, 2.0), (-10.000012, 89.999999), (-0.000099, 0.0), (100.0, -0.00001),
                   (179.999999, -89.999999), (-12.399999, 12.399999), (-99.999999, 89.999999),
                   (123.099999, -9.999999)]
        lines = [  # hours, lines
            (1.0, [[(140.0, 30.0), (141.5, 30.25)]]),                       # one line: no MultiGeometry
            (2.0, [awkward, [(3.5, 4.25), (-3.5, -4.25), (3.5, 4.25)]]),
            (2.5, [[(x + 10, y) for x, y in awkward[:3]], [(0, 0), (1, 1)], [(-1, -1), (0, 0)]]),
        ]
        cases = [  # driver, suffix, what GDAL's own text shows of the awkward numbers
            ("LIBKML", ".kml", [b"1e-06,-5e-05,0", b"-0,-80,0"]),
            ("GeoJSON", ".geojson", [b"[ 0.000001, -0.00005 ]", b"[ -0.0, -80.0 ]", b"[ 100.0, -0.00001 ]",
                                    b"[ 180.0, -90.0 ]", b"[ -12.4, 12.399999 ]", b"[ -100.0, 89.999999 ]",
                                    b"[ 123.1, -9.999999 ]"]),
        ]
        with tempfile.TemporaryDirectory(prefix="qel-own-lines-") as tmp:
            layers = iso.Layers(tmp, "Lines & <points>")
            fields = ["hours", "label", "OGR_STYLE"]
            for hours, parts in lines:
                values = {"hours": "%.10g" % hours, "label": "%g h" % hours,
                          "OGR_STYLE": "PEN(c:#102030,w:2.5px)"}
                layers.add("isochrones", "MULTILINESTRING", fields, iso.wkt_lines(parts), values)
                layers.add("labels", "POINT", fields, iso.wkt_point(*parts[0][0]), values)
            layers.add("stations", "POINT", ["station", "hours", "label"], iso.wkt_point(0.000001, 0),
                       {"station": 'Port & <Bay> "coordinates": [ [ 0.0, 0.0 ], [ 1.0, 1.0 ] ]',
                        "hours": "0.5", "label": "Port & <Bay> 0:30"})
            for driver, suffix, shown in cases:
                with self.subTest(driver=driver):
                    made = []
                    for own in (False, True):
                        made.append(os.path.join(tmp, "own%d%s" % (own, suffix)))
                        layers.translate(driver, made[-1], own)
                    with open(made[0], "rb") as f, open(made[1], "rb") as g:
                        gdal, own = f.read(), g.read()
                    for text in shown:
                        self.assertIn(text, gdal)
                    self.assertEqual(own.decode(), gdal.decode())


if __name__ == "__main__":
    unittest.main()
