"""scripts/qel-event: QuakeML read as agencies lay it out, bad files and
command lines refused with nothing left behind, every product of one run
agreeing with the programs it comes from, the folder appearing whole, the
page in a real browser (offline, one line per hour, one row per station, a
countdown that moves with the clock, a phone's width), and --watch doing
each file once across a restart."""
import array
import calendar
import csv
import hashlib
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import types
import unittest

DEBIAN_PYTHON = "/usr/bin/python3"
try:
    import selenium  # noqa: F401  (Debian's python3-selenium, for /usr/bin/python3)
except ImportError:
    # The browser is driven through Debian's module: run under its interpreter.
    if (os.path.exists(DEBIAN_PYTHON) and not os.environ.get("QEL_EVENT_TEST_DEBIAN")
            and os.path.realpath(sys.executable) != os.path.realpath(DEBIAN_PYTHON)):
        os.environ["QEL_EVENT_TEST_DEBIAN"] = "1"
        os.execv(DEBIAN_PYTHON, [DEBIAN_PYTHON] + sys.argv)
    selenium = None

SOURCE = os.environ.get("QEL_SOURCE_DIR",
                        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPT = os.path.join(SOURCE, "scripts", "qel-event")
CLIENT = os.environ.get("QEL_CLIENT", "qel_client")
ETA_CSV = os.path.join(os.path.dirname(os.path.abspath(CLIENT)), "qel_eta_csv")
DATA = os.path.join(SOURCE, "tests", "data", "event")
GRID = os.path.join(SOURCE, "examples", "pacific10m.i2")
STATIONS = os.path.join(SOURCE, "examples", "pacific_stations.txt")
PRODUCTS = {"traveltimes.nc", "eta.txt", "eta.csv", "isochrones.geojson", "isochrones.kml",
            "isochrones.gpkg", "map.png", "index.html", "event.json"}
TOOLS = {"gmt": "gmt", "ogr2ogr": "gdal-bin", "ogrinfo": "gdal-bin"}
BROWSER = {"chromium": "chromium", "chromedriver": "chromium-driver"}
CSV_HEADER = "source,station,lon,lat,travel_time_h,arrival_utc,offset_km,error_s_per_km"


def missing(tools, extra=()):
    names = sorted({p for tool, p in tools.items() if shutil.which(tool) is None} | set(extra))
    if not names:
        return None
    message = "needs %s" % ", ".join(names)
    if os.environ.get("CI") == "true":
        raise AssertionError(message)
    return message


def missing_tools():
    extra = [] if os.path.isfile("/usr/share/javascript/leaflet/leaflet.js") else ["libjs-leaflet"]
    if shutil.which("gmt"):
        with tempfile.TemporaryDirectory() as tmp:  # GMT leaves its history where it runs
            if subprocess.run(["gmt", "coast", "-R0/10/0/10", "-Dc", "-W", "-M"], cwd=tmp,
                              capture_output=True).returncode != 0:
                extra.append("gmt-gshhg-low")
    return missing(TOOLS, extra)


def load_script(path):
    module = types.ModuleType("qel_event")
    module.__file__ = path
    with open(path) as f:
        exec(compile(f.read(), path, "exec"), module.__dict__)
    return module


def event(args, env=None, **kw):
    return subprocess.run([sys.executable, SCRIPT] + args, capture_output=True, text=True,
                          timeout=600, env=dict(os.environ, **(env or {})), **kw)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def quakeml(event_id, lon, lat, when):
    return ('<q:quakeml xmlns="http://quakeml.org/xmlns/bed/1.2" '
            'xmlns:q="http://quakeml.org/xmlns/quakeml/1.2"><eventParameters publicID="smi:x/p">'
            '<event publicID="smi:x/event/%s"><origin publicID="smi:x/origin/%s">'
            '<time><value>%s</value></time><latitude><value>%s</value></latitude>'
            '<longitude><value>%s</value></longitude></origin></event></eventParameters>'
            '</q:quakeml>\n' % (event_id, event_id, when, lat, lon))


class QuakeML(unittest.TestCase):
    def setUp(self):
        self.qel_event = load_script(SCRIPT)

    def test_agencies_layouts(self):
        cases = [
            # file, folder name, origin (UTC, rounded to the second), epicentre, origin id, caption
            ("preferred-origin.xml", "20110311_0000010", (2011, 3, 11, 5, 46, 24), (142.373, 38.297),
             "smi:agency-one.example/origin/20110311_0000010/2", "Mw 9.0, Near east coast of Honshu, Japan"),
            ("single-origin.xml", "at00lkb4r9", (2010, 2, 27, 6, 34, 14), (-72.733, -35.909),
             "quakeml:agency-two.example/origin/at00lkb4r9", None),
        ]
        for name, folder, origin, epicentre, origin_id, caption in cases:
            with self.subTest(name):
                e = self.qel_event.read_quakeml(os.path.join(DATA, name))
                self.assertEqual((e.name, e.origin, e.epicentre, e.inputs["origin_id"], e.caption),
                                 (folder, origin, epicentre, origin_id, caption))
                self.assertEqual(e.client_args()[1:],
                                 ["-O%04d/%02d/%02d/%02d/%02d/%02d" % origin, "-U"])

    def test_bad_files(self):
        bed = ('<q:quakeml xmlns="http://quakeml.org/xmlns/bed/1.2" '
               'xmlns:q="http://quakeml.org/xmlns/quakeml/1.2"><eventParameters>%s</eventParameters>'
               '</q:quakeml>')
        origin = ('<origin publicID="o%d"><time><value>2011-03-11T05:46:24Z</value></time>'
                  '<latitude><value>38.3</value></latitude><longitude><value>142.4</value>'
                  '</longitude></origin>')
        cases = [
            ("malformed", None, "not well-formed XML"),
            ("no event", bed % "", "holds no QuakeML 1.2 event"),
            ("event in another namespace", bed.replace("bed/1.2", "bed/1.1") % (
                '<event publicID="e">%s</event>' % (origin % 1)), "holds no QuakeML 1.2 event"),
            ("no origin", bed % '<event publicID="e1"/>', "event e1 has no origin"),
            ("preferred origin missing", bed % ('<event publicID="e"><preferredOriginID>o9'
                                                '</preferredOriginID>%s</event>' % (origin % 1)),
             "the preferred origin o9 is not among the event's 1 origins"),
            ("two origins, none preferred", bed % ('<event publicID="e2">%s%s</event>'
                                                   % (origin % 1, origin % 2)),
             "event e2 has 2 origins and names no preferred one"),
            ("two events", bed % ('<event publicID="a">%s</event><event publicID="b">%s</event>'
                                  % (origin % 1, origin % 2)), "holds 2 events"),
            ("no latitude", bed % ('<event publicID="e">%s</event>' % (origin % 1).replace(
                "<latitude><value>38.3</value></latitude>", "")), "origin o1 has no latitude"),
            ("latitude beyond the pole", bed % ('<event publicID="e">%s</event>' % (
                origin % 1).replace("38.3", "98.3")), "no position on the Earth"),
            ("time not ISO 8601", bed % ('<event publicID="e">%s</event>' % (
                origin % 1).replace("2011-03-11T05:46:24Z", "11/03/2011 05:46")),
             "is not an ISO 8601 time"),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            for name, text, message in cases:
                with self.subTest(name):
                    path = os.path.join(DATA, "malformed.xml")
                    if text is not None:
                        path = os.path.join(tmp, "case.xml")
                        with open(path, "w") as f:
                            f.write(text)
                    with self.assertRaises(self.qel_event.Failure) as caught:
                        self.qel_event.read_quakeml(path)
                    self.assertIn(message, str(caught.exception))

    def test_times(self):
        cases = [("2011-03-11T05:46:24Z", (2011, 3, 11, 5, 46, 24)),
                 ("2011-03-11T05:46:24.5", (2011, 3, 11, 5, 46, 25)),
                 ("2011-03-11T05:46:24.49+00:00", (2011, 3, 11, 5, 46, 24)),
                 ("2011-12-31T23:59:59.7Z", (2012, 1, 1, 0, 0, 0)),
                 ("2010-02-26T22:34:14-0500", (2010, 2, 27, 3, 34, 14)),
                 ("2011-03-11 05:46Z", (2011, 3, 11, 5, 46, 0))]
        for text, fields in cases:
            with self.subTest(text):
                self.assertEqual(self.qel_event.iso_instant(text, "t"), fields)


class MapThinning(unittest.TestCase):
    def test_every_kept_node_is_where_it_was(self):
        qel_event = load_script(SCRIPT)
        for gridline, nx, ny, step in ((1, 10, 7, 3), (1, 4321, 5, 3), (0, 9, 6, 3), (0, 10, 11, 5)):
            with self.subTest(gridline=gridline, nx=nx, ny=ny, step=step):
                g = types.SimpleNamespace()
                g.nx, g.ny, g.gridline, g.x_inc, g.y_inc = nx, ny, gridline, 0.5, 0.25
                g.west, g.north = 100.0, 30.0
                g.east = g.west + (nx - gridline) * g.x_inc
                g.south = g.north - (ny - gridline) * g.y_inc
                g.values = array.array("f", range(nx * ny))  # each node holds its index
                t = qel_event.thinned(g, step)
                half = 0.5 * (1 - gridline)
                self.assertEqual(len(t.values), t.nx * t.ny)
                self.assertEqual((t.east - t.west) / t.x_inc + gridline, t.nx)
                self.assertEqual((t.north - t.south) / t.y_inc + gridline, t.ny)
                for r in range(t.ny):
                    for c in range(t.nx):
                        row, col = divmod(int(t.values[c + r * t.nx]), nx)
                        self.assertEqual((t.west + (c + half) * t.x_inc, t.north - (r + half) * t.y_inc),
                                         (g.west + (col + half) * g.x_inc, g.north - (row + half) * g.y_inc))
                self.assertGreaterEqual(t.nx, (nx - 1) // step)


class Coastline(unittest.TestCase):
    def test_regions_up_to_and_past_a_turn(self):
        message = missing_tools()
        if message:
            self.skipTest(message)
        qel_event = load_script(SCRIPT)
        # Ferret's etopo20 spans 20 to 380.33 degrees: a column past the circle.
        for region in ((120.0, 300.0, -70.0, 65.0), (0.0, 360.0, -90.0, 90.0),
                       (20.0, 380.33329735, -90.0, 89.99998205)):
            with self.subTest(region=region), tempfile.TemporaryDirectory() as tmp:
                lines = qel_event.coastline(qel_event.Gmt(tmp, "coast-test"), region)["coordinates"]
                self.assertGreater(len(lines), 100)
                self.assertTrue(all(-90 <= lat <= 90 for line in lines for _, lat in line))


class PageLines(unittest.TestCase):
    def test_cut_on_the_page_edge(self):
        lines = load_script(SCRIPT).page_lines
        cases = [
            # centre, line, pieces on a page from centre - 180 to centre + 180
            ("across the edge eastward", 180, [(-1, 0), (1, 2)], [[[359, 0], [360, 1]], [[0, 1], [1, 2]]]),
            ("across the edge westward", 180, [(1, 0), (-1, 2)], [[[1, 0], [0, 1]], [[360, 1], [359, 2]]]),
            ("date line inside the page", 180, [(179, 0), (-179, 2)], [[[179, 0], [181, 2]]]),
            ("through a vertex on the edge", 180, [(359, 0), (360, 1), (361, 2)],
             [[[359, 0], [360, 1]], [[0, 1], [1, 2]]]),
            ("a page centred on Greenwich", 0, [(170, 0), (-170, 2)],
             [[[170, 0], [180, 1]], [[-180, 1], [-170, 2]]]),
            ("away from the edge", 200, [(300, 0), (-59, 1)], [[[300, 0], [301, 1]]]),
        ]
        for name, centre, line, pieces in cases:
            with self.subTest(name):
                self.assertEqual(lines([line], centre), pieces)

    def test_on_arrays_the_same_numbers(self):
        # The page's lines made on arrays are page_lines' to the bit: the
        # rounding of a sixth decimal 5, repeated points, cuts, -0.
        event = load_script(SCRIPT)
        random.seed(24)

        def wander(n):
            x, y, points = random.uniform(-180, 360), random.uniform(-80, 80), []
            for _ in range(n):
                step = random.random()
                if step < 0.2:
                    x += random.choice((-1, 1)) * random.uniform(170, 360)
                elif step < 0.3:
                    x = round(x, 5) + 0.000005
                elif step > 0.4:
                    x, y = x + random.uniform(-2, 2), y + random.uniform(-1, 1)
                points.append((x, y))
            return points
        cases = [
            ("ties at the sixth decimal", 180.0, [[(0.000005, 1.000015), (-0.000005, 2.000025),
                                                   (179.999995, -0.000005)]]),
            ("repeats, within and across lines", 0.0, [[(1, 1), (1, 1), (2, 2), (2, 2)], [(2, 2), (3, 3)]]),
            ("a cut then the edge's own point", 180.0, [[(359.5, 0), (360.5, 1), (0.5, 1.5), (0.5, 1.5)]]),
            ("lines that vanish", 180.0, [[(5, 5), (5, 5)], [(6, 6), (7, 7)]]),
        ] + [("wandering %d" % k, random.choice((180.0, 0.0, 200.166666667, -30.5)),
              [wander(random.randint(1, 40)) for _ in range(random.randint(1, 4))]) for k in range(200)]
        for name, centre, parts in cases:
            with self.subTest(name):
                wkt = "MULTILINESTRING (%s)" % ",".join(
                    "(%s)" % ",".join("%.6f %.6f" % p for p in part) for part in parts)
                self.assertEqual(event.page_line_numbers(event.wkt_numbers(wkt), centre).text,
                                 json.dumps(event.page_lines(event.wkt_parts(wkt), centre),
                                            separators=(",", ":")))
        # The page's data with such texts in it is json's own text.
        data = {"title": 'a "<b>" \u014c', "n": [1, 2.5, None, True], "features": [
            {"type": "Feature", "geometry": {"coordinates": [[[-0.0, 1e-05], [180.0, 2.0]]]}}]}
        raw = dict(data, features=[{"type": "Feature", "geometry": {"coordinates": event.Raw(
            json.dumps(data["features"][0]["geometry"]["coordinates"], separators=(",", ":")))}}])
        self.assertEqual(event.json_text(raw), json.dumps(data, separators=(",", ":")))


class CommandLine(unittest.TestCase):
    def test_refused_before_any_work(self):
        cases = [
            (["--epicentre", "142.37"], 2, "--epicentre needs LON/LAT"),
            (["--epicentre", "142.37/98"], 2, "no position on the Earth"),
            (["--epicentre", "142.37/38.3", "--origin", "2011/03/11/05/46/24"], 2,
             "--origin needs yyyy-mm-ddThh:mm:ss[Z]"),
            (["--epicentre", "142.37/38.3", "--origin", "2011-02-30T05:46:24Z"], 2,
             "is not a valid instant"),
            (["--source", os.path.join(SOURCE, "tests", "data", "e2e", "tohoku_rupture.txt")], 2,
             "--source needs --origin"),
            (["--quakeml", os.path.join(DATA, "single-origin.xml"), "--origin",
              "2011-03-11T05:46:24Z"], 2, "--origin comes from the QuakeML file"),
            (["--epicentre", "142.37/38.3", "--", "-Tother.b"], 2, "-Tother.b is qel-event's to set"),
            (["--epicentre", "142.37/38.3", "--name", "../up"], 2, "use letters, digits"),
            (["--epicentre", "142.37/38.3", "--grid", "no-such.i2"], 2, "no grid no-such.i2"),
            (["--quakeml", os.path.join(DATA, "malformed.xml")], 1, "not well-formed XML"),
            (["--epicentre", "142.37/38.3", "--out", STATIONS], 2, "is not a folder"),
        ]
        with tempfile.TemporaryDirectory() as out:
            for args, status, message in cases:
                with self.subTest(" ".join(args)):
                    p = event(args if "--out" in args else args + ["--out", out])
                    self.assertEqual(p.returncode, status, p.stderr)
                    self.assertIn(message, p.stderr)
                    self.assertEqual(os.listdir(out), [])


class Products(unittest.TestCase):
    """One run on a QuakeML file, its folder watched while it is made."""

    @classmethod
    def setUpClass(cls):
        cls.skip = missing_tools()
        if cls.skip:
            return
        cls.tmp = tempfile.mkdtemp(prefix="event-test-")
        # A name that HTML, a script element and Latin-1 would each get wrong.
        cls.stations = os.path.join(cls.tmp, "stations.txt")
        with open(STATIONS, encoding="utf-8") as f, open(cls.stations, "w", encoding="utf-8") as g:
            g.write(f.read().replace(" Hilo\n", ' Hilo <!-- </script> & "Ōshima"\n'))
        cls.out = os.path.join(cls.tmp, "events", "out")  # made by the run, as mkdir -p would
        cls.name = "20110311_0000010"
        cls.final = os.path.join(cls.out, cls.name)
        cls.sightings, done = [], threading.Event()

        def watch():  # what the folder held each time it was looked at
            while True:
                ended = done.is_set()
                if os.path.isdir(cls.final):
                    cls.sightings.append(set(os.listdir(cls.final)))
                if ended:  # one look after the run too: it may end within a look
                    break
                time.sleep(0.005)
        watcher = threading.Thread(target=watch)
        watcher.start()
        try:
            cls.made = event(["--quakeml", os.path.join(DATA, "preferred-origin.xml"), "-N8",
                              "--stations", cls.stations, "--out", cls.out])
        finally:
            done.set()
            watcher.join()

    @classmethod
    def tearDownClass(cls):
        if not cls.skip:
            shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        if self.skip:
            self.skipTest(self.skip)
        self.assertEqual(self.made.returncode, 0, self.made.stderr)

    def path(self, name):
        return os.path.join(self.final, name)

    def test_products_agree_with_their_programs(self):
        self.assertEqual(self.made.stdout.strip(), self.final)
        self.assertEqual(os.listdir(self.out), [self.name])
        self.assertEqual(set(os.listdir(self.final)), PRODUCTS)
        args = [GRID, "-E142.373/38.297", "-O2011/03/11/05/46/24", "-U", "-N8", "-A" + self.stations]
        with tempfile.TemporaryDirectory() as tmp:
            own = subprocess.run([CLIENT] + args + ["-T" + os.path.join(tmp, "t.nc")],
                                 capture_output=True, encoding="utf-8", cwd=tmp)
            self.assertEqual(own.returncode, 0, own.stderr)
            # Copied from the native grid the run wrote first: the client's own bytes.
            with open(os.path.join(tmp, "t.nc"), "rb") as f, open(self.path("traveltimes.nc"), "rb") as g:
                self.assertTrue(f.read() == g.read(), "traveltimes.nc")
        with open(self.path("eta.txt"), encoding="utf-8") as f:
            self.assertEqual(f.read(), own.stdout)
        rows = subprocess.run([ETA_CSV, self.name] + args + ["-T" + self.path("traveltimes.nc")],
                              capture_output=True, encoding="utf-8")
        with open(self.path("eta.csv"), encoding="utf-8") as f:
            self.assertEqual(f.read(), CSV_HEADER + "\n" + rows.stdout)
        with open(self.path("event.json")) as f:
            record = json.load(f)
        self.assertEqual(record["inputs"]["origin_utc"], "2011-03-11T05:46:24Z")
        self.assertEqual(record["inputs"]["event_id"], "smi:agency-one.example/event/20110311_0000010")
        self.assertEqual(record["inputs"]["origin_time"], "2011-03-11T05:46:23.62Z")
        self.assertEqual({p: v["sha256"] for p, v in record["products"].items()},
                         {p: sha256(self.path(p)) for p in PRODUCTS - {"event.json"}})
        self.assertEqual({s["step"] for s in record["steps"]} >= {
            "travel times", "eta.csv", "isochrones", "map.png", "index.html"}, True)
        self.assertTrue(all(record["programs"][k] for k in ("qel_client", "gmt", "gdal", "leaflet")))
        for layers, suffix in ((["isochrones"], ".geojson"),
                               (["isochrones", "labels", "stations", "epicentre"], ".kml"),
                               (["isochrones", "stations", "epicentre"], ".gpkg")):
            p = subprocess.run(["ogrinfo", "-q", "-ro", self.path("isochrones" + suffix)],
                               capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual([line.split(":", 1)[1].split(" (")[0].strip()
                              for line in p.stdout.splitlines() if line[:1].isdigit()], layers)
        with open(self.path("map.png"), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_isochrones_and_map_are_the_scripts_own(self):
        # Drawn in qel-event's own process from one tracing, they are the
        # bytes the scripts write from the run's files.
        scripts = os.path.join(SOURCE, "scripts")
        caption = load_script(SCRIPT).read_quakeml(os.path.join(DATA, "preferred-origin.xml")).caption
        with tempfile.TemporaryDirectory() as tmp:
            runs = [["qel-isochrones", self.path("traveltimes.nc"), "-o", os.path.join(tmp, "i.geojson"),
                     "-o", os.path.join(tmp, "i.kml"), "--stations", self.path("eta.txt"), "--epicentre"],
                    ["plot-map", "-g", self.path("traveltimes.nc"), "-b", GRID,
                     "-i", self.path("isochrones.gpkg"), "-t", "Tsunami travel times, " + caption,
                     "-o", os.path.join(tmp, "map.png")]]
            for argv in runs:
                p = subprocess.run([sys.executable, os.path.join(scripts, argv[0])] + argv[1:],
                                   capture_output=True, text=True)
                self.assertEqual(p.returncode, 0, p.stderr)
            for own, made in (("i.geojson", "isochrones.geojson"), ("i.kml", "isochrones.kml"),
                              ("map.png", "map.png")):
                with open(os.path.join(tmp, own), "rb") as f, open(self.path(made), "rb") as g:
                    self.assertTrue(f.read() == g.read(), made)

    def test_folder_appears_whole(self):
        self.assertTrue(self.sightings, "the folder was never seen, not even after the run")
        self.assertEqual([s for s in self.sightings if s != PRODUCTS], [])

    def test_late_failure_leaves_nothing(self):
        # Both come after the travel times and isochrones are under way.
        with tempfile.TemporaryDirectory() as tmp:
            bin_dir = os.path.join(tmp, "bin")
            os.mkdir(bin_dir)
            fake = os.path.join(bin_dir, "gmt")  # a GMT whose coastlines fail
            with open(fake, "w") as f:
                f.write('#!/bin/sh\n[ "$1" = coast ] && { echo "coast: no coastlines" >&2; exit 3; }\n'
                        'exec %s "$@"\n' % shutil.which("gmt"))
            os.chmod(fake, 0o755)
            cases = [("coastlines fail", {"PATH": bin_dir + os.pathsep + os.environ["PATH"]}, False,
                      1, "coast: no coastlines"),
                     ("stopped by SIGTERM", {}, True, 128 + signal.SIGTERM, "")]
            for name, env, terminate, status, message in cases:
                with self.subTest(name):
                    out = os.path.join(tmp, name.replace(" ", "-"))
                    os.mkdir(out)
                    p = subprocess.Popen([sys.executable, SCRIPT, "--epicentre", "142.37/38.30", "-N8",
                                          "--out", out], env=dict(os.environ, **env),
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                    if terminate:
                        deadline = time.time() + 120
                        while not any(os.path.exists(os.path.join(out, d, "eta.csv"))
                                      for d in os.listdir(out)) and time.time() < deadline:
                            time.sleep(0.01)
                        p.send_signal(signal.SIGTERM)
                    _, err = p.communicate(timeout=300)
                    self.assertEqual(p.returncode, status, err)
                    self.assertIn(message, err)
                    self.assertEqual(os.listdir(out), [])

    def test_isochrones_that_fail_first_leave_nothing(self):
        # Before any line is traced: the steps that wait for the tracing go on.
        with tempfile.TemporaryDirectory() as tmp:
            p = event(["--epicentre", "142.37/38.30", "-N8", "--interval", "1000", "--out", tmp])
            self.assertEqual(p.returncode, 1, p.stderr)
            self.assertIn("reaches 1000 h, the first isochrone", p.stderr)
            self.assertEqual(os.listdir(tmp), [])

    def test_integer_times_as_the_client_writes_them(self):
        with tempfile.TemporaryDirectory() as tmp:
            made = event(["--epicentre", "142.37/38.30", "--origin", "2011-03-11T05:46:24Z", "-N8",
                          "--name", "tens", "--out", tmp, "--", "-I"])
            self.assertEqual(made.returncode, 0, made.stderr)
            own = subprocess.run([CLIENT, GRID, "-E142.37/38.30", "-O2011/03/11/05/46/24", "-U",
                                  "-N8", "-A" + STATIONS, "-I", "-T" + os.path.join(tmp, "t.nc")],
                                 capture_output=True, text=True, cwd=tmp)
            self.assertEqual(own.returncode, 0, own.stderr)
            with open(os.path.join(tmp, "t.nc"), "rb") as f, \
                    open(os.path.join(tmp, "tens", "traveltimes.nc"), "rb") as g:
                self.assertTrue(f.read() == g.read())

    def test_page_in_a_browser(self):
        skip = missing(BROWSER, [] if selenium else ["python3-selenium"])
        if skip:
            self.skipTest(skip)
        from selenium import webdriver
        from selenium.webdriver.chrome.options import Options
        from selenium.webdriver.chrome.service import Service
        with open(self.path("isochrones.geojson")) as f:
            hours = {x["properties"]["hours"] for x in json.load(f)["features"]
                     if x["properties"]["kind"] == "isochrone"}
        with open(self.path("eta.csv"), encoding="utf-8") as f:
            stations = list(csv.DictReader(f))
        self.assertIn('Hilo <!-- </script> & "Ōshima"', [s["station"] for s in stations])
        first = min(stations, key=lambda s: float(s["travel_time_h"]))
        options = Options()
        for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1280,800"):
            options.add_argument(a)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        browser = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
        try:
            browser.get("file://" + self.path("index.html"))
            js = browser.execute_script
            self.assertEqual(js("return document.querySelectorAll('path.isochrone').length"), len(hours))
            names = js("return Array.from(document.querySelectorAll('#stations tbody tr'),"
                       " r => r.cells[0].textContent)")
            self.assertEqual(names, [s["station"] for s in sorted(
                stations, key=lambda s: float(s["travel_time_h"]))])
            self.assertEqual(js("return document.querySelectorAll('path.station').length"), len(stations))
            self.assertEqual(js("return performance.getEntriesByType('resource').length"), 0)

            # The viewer's clock set around the first arrival: the countdown follows it.
            arrival_ms = calendar.timegm(time.strptime(first["arrival_utc"], "%Y-%m-%dT%H:%M:%SZ")) * 1000
            cell = "return document.querySelector('#stations tbody td.countdown').textContent"
            for offset_min, text in ((-133, "in 2 h 13 min"), (35, "arrived 35 min ago")):
                js("Date.now = () => %d" % (arrival_ms + offset_min * 60000))
                deadline = time.time() + 10
                while js(cell) != text and time.time() < deadline:
                    time.sleep(0.1)
                self.assertEqual(js(cell), text)

            browser.find_element("css selector", "#stations tbody tr").click()
            popup = js("return document.querySelector('.leaflet-popup-content').textContent")
            self.assertIn(first["station"], popup)
            self.assertIn("arrival " + first["arrival_utc"][:16].replace("T", " ") + " UTC", popup)

            browser.set_window_size(390, 844)
            self.assertLessEqual(js("return document.documentElement.scrollWidth"),
                                 js("return window.innerWidth"))
            errors = [e for e in browser.get_log("browser") if e["level"] == "SEVERE"]
            self.assertEqual(errors, [])
        finally:
            browser.quit()


class Watch(unittest.TestCase):
    def setUp(self):
        skip = missing_tools()
        if skip:
            self.skipTest(skip)

    def start(self, folder, out):
        return subprocess.Popen([sys.executable, SCRIPT, "--watch", folder, "-N8", "--out", out],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def stop(self, p):
        p.send_signal(signal.SIGTERM)
        out, err = p.communicate(timeout=120)
        self.assertEqual(p.returncode, 0, err)
        return out, err

    def wait_for(self, condition, what):
        deadline = time.time() + 300
        while not condition():
            self.assertLess(time.time(), deadline, "waited in vain for " + what)
            time.sleep(0.2)

    def test_each_file_once_across_a_restart(self):
        with tempfile.TemporaryDirectory() as tmp:
            feed, out = os.path.join(tmp, "feed"), os.path.join(tmp, "out")
            os.mkdir(feed)
            os.mkdir(out)
            shutil.copy(os.path.join(DATA, "single-origin.xml"), feed)
            shutil.copy(os.path.join(DATA, "malformed.xml"), feed)
            with open(os.path.join(feed, "notes.txt"), "w") as f:
                f.write("not a QuakeML file: never read\n")
            first = self.start(feed, out)
            try:
                self.wait_for(lambda: os.path.isdir(os.path.join(out, "at00lkb4r9"))
                              and os.path.exists(os.path.join(feed, "failed", "malformed.xml.txt")),
                              "the first event and the bad file")
            finally:
                printed, _ = self.stop(first)
            self.assertEqual(printed.split(), [os.path.join(out, "at00lkb4r9")])
            with open(os.path.join(feed, "failed", "malformed.xml.txt")) as f:
                self.assertIn("not well-formed XML", f.read())
            self.assertFalse(os.path.exists(os.path.join(feed, "malformed.xml")))
            made = os.stat(os.path.join(out, "at00lkb4r9", "event.json")).st_mtime_ns

            # Started again: the file done before stays done; a new one is taken.
            with open(os.path.join(feed, ".second.part"), "w") as f:
                f.write(quakeml("second", 142.37, 38.30, "2011-03-11T05:46:24Z"))
            os.rename(os.path.join(feed, ".second.part"), os.path.join(feed, "second.xml"))
            again = self.start(feed, out)
            try:  # stopped while the new event is under way: it is finished first
                self.wait_for(lambda: any(d.startswith(".second.partial-") for d in os.listdir(out)),
                              "the new event to begin")
            finally:
                printed, _ = self.stop(again)
            self.assertEqual(printed.split(), [os.path.join(out, "second")])
            self.assertEqual(set(os.listdir(os.path.join(out, "second"))), PRODUCTS)

            # A third start takes only what is new (files are taken in name order, so
            # third.xml comes after the two done before, the one finished on the way out too).
            with open(os.path.join(feed, "third.xml"), "w") as f:
                f.write(quakeml("third", -72.73, -35.85, "2010-02-27T06:34:14Z"))
            third = self.start(feed, out)
            try:
                self.wait_for(lambda: os.path.isdir(os.path.join(out, "third")), "the third event")
            finally:
                printed, _ = self.stop(third)
            self.assertEqual(printed.split(), [os.path.join(out, "third")])
            self.assertEqual(os.stat(os.path.join(out, "at00lkb4r9", "event.json")).st_mtime_ns, made)
            self.assertEqual(sorted(os.listdir(out)), ["at00lkb4r9", "second", "third"])
            self.assertEqual(sorted(os.listdir(os.path.join(feed, "failed"))),
                             ["malformed.xml", "malformed.xml.txt"])


if __name__ == "__main__":
    unittest.main()
