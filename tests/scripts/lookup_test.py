"""scripts/qel-lookup on reverse databases made by qel-batch --reverse: the
windows it loads give the times the whole grid gives (seams, poles, edges,
coasts, both registrations); forward and reverse times agree within the bound
the README states; its table, CSV and errors."""
import math
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from batch_fixture import (BUILD, LOOKUP, PACIFIC, SOURCE, STATIONS, Folder,  # noqa: E402
                           environment, netcdf_missing, read, run_batch, tool_missing, write,
                           IN_CI, CLIENT)

GLOBAL = os.path.join(SOURCE, "tests", "data", "etopo60_global.b")
# Reciprocity at matched nodes on the Pacific example, -N64: the stated bound.
RELATIVE_BOUND = 0.004
NODE_STEP = 1.0 / 6  # the Pacific grid's increment, degrees
NO_NETCDF = netcdf_missing()
NO_TIME = 5  # the lookup's exit code when no point got a time


def lookup(db, *args):
    return subprocess.run([LOOKUP, db] + list(args), capture_output=True, text=True,
                          env=environment(), timeout=60)


def lookup_times(db, *args):
    """Each point's travel time ('' for none); None when no point got one."""
    p = lookup(db, *(args + ("--csv",)))
    if p.returncode == NO_TIME:
        assert p.stdout == "", p.stdout
        return None
    assert p.returncode == 0, p.stderr
    return {r.split(",")[0]: r.split(",")[3] for r in p.stdout.splitlines()[1:]}


def whole_grid_times(grid, stations):
    """The time at each station as the whole grid gives it (%.6f, '' for none)."""
    p = subprocess.run([os.path.join(BUILD, "qel_eta_csv"), "s", "-T" + grid, "-A" + stations],
                       capture_output=True, text=True, timeout=60)
    assert p.returncode == 0, p.stderr
    return [r.split(",")[4] for r in p.stdout.splitlines()]


def make_database(test, grid, points, options=("-N8",), suffix="b"):
    db = test.path("db-%s-%s" % (suffix, os.path.basename(grid)))
    listing = write(test.path("points.txt"), "".join("%s %s %s\n" % p for p in points))
    p = run_batch(["--reverse", "--format", suffix, listing, grid, db, "--"] + list(options))
    test.assertEqual(p.returncode, 0, p.stderr)
    return db


def remark_position(grid):
    """Where a run started: the source position in the grid's remark."""
    with open(grid, "rb") as f:
        remark = f.read(892)[732:892].split(b"\0")[0].split()
    return float(remark[0]), float(remark[1])


def snap(lon, lat):
    """The Pacific grid's node nearest a position."""
    lon = lon + 360 if lon < 120 else lon
    return (120 + round((lon - 120) / NODE_STEP) * NODE_STEP,
            -65 + round((lat + 65) / NODE_STEP) * NODE_STEP)


@unittest.skipIf(tool_missing("parallel") and not IN_CI, tool_missing("parallel"))
class WindowedSampling(Folder):
    CASES = [
        # grid, forecast points, epicentres that test the windows
        (PACIFIC, [("hilo", "-155.06", "19.73"), ("sydney", "151.23", "-33.85")],
         ["142.37/38.30",  # open sea
          "-155.08/19.72",  # a coast: the search for a node with a time
          "135/-25",  # far inland: no time, the window grows to the whole grid
          "120/0", "300/-65", "-60/64.9", "299.99/65",  # edges and corners
          "-170.2/-14.3"]),
        (GLOBAL, [("cape", "18.5", "-35.5"), ("arctic", "0", "85")],
         ["20.2/-35", "379.9/-36", "19.9/-40", "-160/0",  # the seam at 20 degrees east
          "0/89.9", "120/-89.5", "10/-70"]),  # poles, Antarctica
    ]

    def test_windows_give_the_whole_grids_times(self):
        for grid, points, epicentres in self.CASES:
            db = make_database(self, grid, points)
            stations = write(self.path("at.txt"), "".join(
                e.replace("/", " ") + " e%d\n" % k for k, e in enumerate(epicentres)))
            expected = {pid: whole_grid_times(os.path.join(db, pid + ".b"), stations)
                        for pid, _, _ in points}
            for k, epicentre in enumerate(epicentres):
                with self.subTest(grid=os.path.basename(grid), epicentre=epicentre):
                    want = {pid: t[k] for pid, t in expected.items()}
                    got = lookup_times(db, "-E" + epicentre)
                    self.assertEqual(got, want if any(want.values()) else None)
            # An extended source: the earliest over its points.
            source = write(self.path("source.txt"), "".join(
                e.replace("/", " ") + "\n" for e in epicentres))
            with self.subTest(grid=os.path.basename(grid), source="extended"):
                got = lookup_times(db, "-e", source)
                for pid, times in expected.items():
                    earliest = min((float(t) for t in times if t), default=None)
                    self.assertEqual(got[pid], "%.6f" % earliest if earliest is not None else "")


@unittest.skipIf(tool_missing("parallel") and not IN_CI, tool_missing("parallel"))
class Reciprocity(Folder):
    EPICENTRES = [(142.37, 38.30), (-72.73, -35.85), (160.0, 52.5), (156.0, -8.0),
                  (-174.0, -20.0), (-77.5, -12.5), (-170.0, 51.0), (-74.5, -38.2)]

    def test_reverse_times_match_forward_ones_at_the_same_nodes(self):
        points = []
        for line in read(STATIONS).splitlines():
            if line and line[0] not in "#>":
                lon, lat, name = line.split(None, 2)
                points.append((name.replace(" ", "_"), lon, lat))
        db = make_database(self, PACIFIC, points, options=())
        # Forward runs sample each point's grid at the node its reverse run started from.
        nodes = write(self.path("nodes.txt"), "".join(
            "%.10f %.10f %s\n" % (snap(*remark_position(os.path.join(db, p[0] + ".b"))) + (p[0],))
            for p in points))
        worst = 0.0
        for epicentre in self.EPICENTRES:
            lon, lat = snap(*epicentre)
            e = "-E%.10f/%.10f" % (lon, lat)
            forward = subprocess.run([CLIENT, PACIFIC, e, "-A" + nodes, "-T" + self.path("f.b")],
                                     capture_output=True, text=True, timeout=120)
            self.assertEqual(forward.returncode, 0, forward.stderr)
            at_nodes = whole_grid_times(self.path("f.b"), nodes)
            reverse = lookup_times(db, e)
            for (pid, _, _), t in zip(points, at_nodes):
                with self.subTest(epicentre=epicentre, point=pid):
                    self.assertTrue(t and reverse[pid])
                    error = abs(float(reverse[pid]) - float(t)) / float(t)
                    self.assertLessEqual(error, RELATIVE_BOUND)
                    worst = max(worst, error)
        print("largest relative difference: %.3f%%" % (100 * worst), file=sys.stderr)


@unittest.skipIf(tool_missing("parallel") and not IN_CI, tool_missing("parallel"))
class Output(Folder):
    def test_table_csv_and_errors(self):
        db = make_database(self, PACIFIC, [("hilo", "-155.06", "19.73"),
                                           ("sydney", "151.23", "-33.85"),
                                           ("wake", "166.62", "19.29")])
        csv = lookup(db, "-E", "142.37/38.30", "-O", "2011/03/11/05/46/24", "--csv")
        self.assertEqual(csv.returncode, 0, csv.stderr)
        rows = [r.split(",") for r in csv.stdout.splitlines()]
        self.assertEqual(rows[0], ["point", "lon", "lat", "travel_time_h", "arrival_utc"])
        self.assertEqual([r[0] for r in rows[1:]], ["wake", "hilo", "sydney"])  # by arrival
        origin = 1299822384  # 2011-03-11 05:46:24 UTC
        for r in rows[1:]:
            seconds = math.floor(float(r[3]) * 3600 + 0.5)
            self.assertEqual(r[4], time.strftime("%Y-%m-%dT%H:%M:%SZ",
                                                 time.gmtime(origin + seconds)))
        table = lookup(db, "-E142.37/38.30", "-O2011/03/11/05/46/24")
        self.assertEqual([l.split()[0] for l in table.stdout.splitlines()[1:]],
                         ["wake", "hilo", "sydney"])
        self.assertIn(rows[1][4], table.stdout)

        # A point whose grid is missing is named and left out; the others stay.
        os.remove(os.path.join(db, "hilo.b"))
        p = lookup(db, "-E142.37/38.30", "--csv")
        self.assertEqual(p.returncode, 0)
        self.assertIn("no grid for point hilo", p.stderr)
        self.assertEqual([r.split(",")[0] for r in p.stdout.splitlines()[1:]], ["wake", "sydney"])

        # A grid of another lattice under a point's name is refused, not misread.
        subprocess.run([CLIENT, GLOBAL, "-E142/38", "-N8", "-T" + os.path.join(db, "hilo.b")],
                       check=True, capture_output=True)
        p = lookup(db, "-E142.37/38.30")
        self.assertEqual(p.returncode, 1)
        self.assertIn("hilo.b is not on the grid of the database", p.stderr)
        self.assertEqual(p.stdout, "")
        os.remove(os.path.join(db, "hilo.b"))

        for args, code, message in [
            ([self.path("nowhere"), "-E142/38"], 1, "no reverse database"),
            ([db, "-E142/70"], 1, "[err=27]"),
            ([db, "-Eabc"], 2, "Error decoding quake location"),
            ([db, "-O2011/03/11/05/46/24"], 1, "usage"),
            ([db, "-E142/38", "extra"], 1, "unexpected argument extra"),
        ]:
            with self.subTest(args=args):
                p = subprocess.run([LOOKUP] + args, capture_output=True, text=True,
                                   env=environment())
                self.assertEqual(p.returncode, code, p.stderr)
                self.assertIn(message, p.stderr)
                self.assertRegex(p.stderr, r"\A(qel-lookup: |usage: qel-lookup )")


@unittest.skipIf(tool_missing("parallel") and not IN_CI, tool_missing("parallel"))
class ExitCodes(Folder):
    GOOD = ["-E142.37/38.30"]
    LONGEST_ID = "a" * 100

    def test_exit_codes_and_messages(self):
        db = make_database(self, PACIFIC, [("hilo", "-155.06", "19.73"),
                                           ("sydney", "151.23", "-33.85")])
        index_path = os.path.join(db, "database.txt")
        index = read(index_path)
        added = len(index.splitlines()) + 1  # the number of a line added at the end
        cases = [
            # what, the index, arguments, exit code, expected on standard error
            ("good", index, self.GOOD, 0, ""),
            ("unknown format", index.replace("format b", "format xyz"), self.GOOD, 1,
             "database.txt:2: unknown grid format (nc or b): format xyz"),
            ("no point", "".join(l for l in index.splitlines(True) if "point" not in l),
             self.GOOD, 1, "database.txt: lists no point"),
            ("id as a path", index + "point ../../x 1 2\n", self.GOOD, 1,
             "database.txt:%d: bad point id" % added),
            ("id as an option", index + "point -h 1 2\n", self.GOOD, 1,
             "database.txt:%d: bad point id" % added),
            ("id too long", index + "point %sa 1 2\n" % self.LONGEST_ID, self.GOOD, 1,
             "database.txt:%d: bad point id" % added),
            ("id listed twice", index + "point hilo 1 2\n", self.GOOD, 1,
             "database.txt:%d: point id already listed on line" % added),
            ("a word more", index + "point guam 144.65 13.44 x\n", self.GOOD, 1,
             "database.txt:%d: a point is an id, a longitude and a latitude" % added),
            ("no number", index + "point Guam abc def\n", self.GOOD, 1,
             "database.txt:%d: bad point position: point Guam abc def" % added),
            ("a long line, quoted in part", index + "x" * 4096 + "\n", self.GOOD, 1,
             "database.txt:%d: unknown record: %s...\n" % (added, "x" * 160)),
            ("longest id, no grid", index + "point %s 144.65 13.44\n" % self.LONGEST_ID,
             self.GOOD, 0, "no grid for point %s (its run did not complete)" % self.LONGEST_ID),
            ("all N/A", index, ["-E135/-25"], NO_TIME,
             "no travel time for point hilo (its grid has no time near the epicentre)"),
            ("-E no number", index, ["-E142.37/abc"], 2, "qel-lookup: Error in -E"),
            ("-O", index, self.GOOD + ["-Oabc"], 3, "qel-lookup: Error in -O"),
            ("-O range", index, self.GOOD + ["-O2011/13/11/05/46/24"], 4,
             "qel-lookup: Error in -O"),
            ("-e", index, ["-e", self.path("nowhere")], 1,
             "qel-lookup: Could not open epicenter file"),
        ]
        for what, text, args, code, message in cases:
            with self.subTest(what):
                write(index_path, text)
                p = lookup(db, *args)
                self.assertEqual(p.returncode, code, p.stderr)
                self.assertIn(message, p.stderr)
                # The lookup speaks for itself, and names points, not internal records.
                for line in p.stderr.splitlines():
                    self.assertTrue(line.startswith("qel-lookup: "), line)
                self.assertNotIn("epicentre at", p.stderr)
                if code == 0:
                    self.assertEqual([l.split()[0] for l in p.stdout.splitlines()[1:]],
                                     ["hilo", "sydney"])
                else:
                    self.assertEqual(p.stdout, "")
                if code == NO_TIME:
                    self.assertIn("no travel time for point sydney", p.stderr)
                    self.assertIn("no point got a travel time", p.stderr)

        # An index that is not a regular file is refused before it is read:
        # a device has no end, a FIFO no writer.
        for kind, make in (("device", lambda: os.symlink("/dev/zero", index_path)),
                           ("FIFO", lambda: os.mkfifo(index_path))):
            with self.subTest(kind):
                os.remove(index_path)
                make()
                p = lookup(db, *self.GOOD)
                self.assertEqual((p.returncode, p.stdout, p.stderr),
                                 (1, "", "qel-lookup: %s is not a regular file\n" % index_path))

        os.remove(index_path)
        write(index_path, index)
        for point in ("hilo", "sydney"):
            os.remove(os.path.join(db, point + ".b"))
        p = lookup(db, *self.GOOD)
        self.assertEqual((p.returncode, p.stdout), (1, ""))
        self.assertIn("qel-lookup: no grid of the database in %s could be found" % db, p.stderr)


@unittest.skipIf(tool_missing("parallel") and not IN_CI, tool_missing("parallel"))
class NetcdfDatabase(Folder):
    @unittest.skipIf(NO_NETCDF, NO_NETCDF)
    def test_netcdf_grids_answer_as_native_ones(self):
        points = [("hilo", "-155.06", "19.73"), ("sydney", "151.23", "-33.85"),
                  ("wake", "166.62", "19.29")]
        native = make_database(self, PACIFIC, points)
        netcdf = make_database(self, PACIFIC, points, suffix="nc")
        for epicentre in ("-E142.37/38.30", "-E-155.08/19.72", "-E135/-25"):
            with self.subTest(epicentre=epicentre):
                self.assertEqual(lookup_times(netcdf, epicentre), lookup_times(native, epicentre))


if __name__ == "__main__":
    unittest.main()
