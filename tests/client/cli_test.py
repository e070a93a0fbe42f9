"""The command line of qel_client as a user meets it: usage texts, option
values and their checks, the checks after the arguments, the station and
epicentre readers, and how the input and output grid names are found.

Every case runs in a fresh directory holding the fixtures of tests/data/client;
standard error, standard output and the exit code are compared exactly. A run
that passes all of the client's checks ends at the first grid load, which for
a file that does not exist reports the library's status 19. Whole runs on a
small all-ocean globe check the run sequence and what reaches the table."""
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("QEL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CLIENT = os.environ.get("QEL_CLIENT", "qel_client")
BITS = int(os.environ.get("QEL_BITS", "64"))
FIXTURES = os.path.join(SOURCE, "tests", "data", "client")
DEFAULT_DATA_DIR = "C:/programs/TALVORA/share/QELSDK/data"

VERSION = "qel API version 3.3.2 [forced %d-bit] compiled for single floating-point precision" % BITS

SHORT_USAGE = (
    "qel_client - Compute tsunami travel times - the qel project\n"
    "[" + VERSION + "]\n\n"
    "usage: qel_client <input_file> [-A[<file>]] [-B] [-D<zmin>] [-E<lon/lat> or -e<file>] [-I] [-N<nodes>]\n"
    "\t[-O|o<yyyy/mm/dd/hh/mi/ss>] [-P[T]] [-R<w/e/s/n>] [-S[<radius>][/<depth>]] [-T<qelfile>] [-U] [-V[L]] [-Z<depth>] [-h|m|s]\n"
    "Contact information: the qel project maintainers (see README.md)\n\n"
)

OPTIONS_USAGE = (
    "\tqel_client attempts to decode <input_file> using the following order:\n"
    "\t   1. If filename ends in \".b\" it is read as bathymetry data [GMT binary float format].\n"
    "\t   2. If filename ends in \".i2\" it is read as bathymetry data [GMT binary short format].\n"
    "\t   3. If $QEL_DIR/<input_file>.i2 exists it will be used as bathymetry data [GMT binary short format].\n\n"
    "\n\tOPTIONS:\n\n"
    "\t-A gives filename with multiple stations to which we will estimate ETA. Reads stdin if no file is given.\n"
    "\t-B do NOT normalize the travel times to avoid bias [Default will correct for bias]\n"
    "\t-D specify a minimum water depth [0].  depths shallower than 2*z0 will be adjusted.\n"
    "\t   so that depth goes quadratically from z0 to 2*z0 instead of 0-2*z0.\n"
    "\t-E sets the location of the epicenter.\n"
    "\t-e gives filename with multiple \"epicenters\" to mimick a non-point source.\n"
    "\t-I Store travel times as 2 byte ints with units of 10 sec [Default is 4-byte float in hours].\n"
    "\t-N number of Huygens nodes to use (8, 16, 32, 48, or 64) [{nodes}]\n"
    "\t-O sets earthquake origin time (UTC).  Use lower case -o if local time is used.\n"
    "\t-P reads in pre-calculated travel time grid, via file given in -T. <input_file> is\n"
    "\t   only required if -Z is used.  Append T to format output for TideTool.\n"
    "\t-R Specify a sub-region of the grid [Use entire grid].\n"
    "\t-S substitute nearest ocean node if epicenter is on land.\n"
    "\t   Optionally, append search radius in degrees [{radius}].\n"
    "\t   Furthermore, you may append the shallowest depth you want to place epicenter [{depth}].\n"
    "\t-T names the output grdfile with travel times in hrs [qel.b or qel.i2 (see -I)].\n"
    "\t-U Use UTC time when reporting ETAs (requires -A).\n"
    "\t-V Run in verbose mode.  Append L to get progress messages from within the qelAPI library.\n"
    "\t-Z Sample travel time at point nearest to station where water depth is <depth> m or deeper.\n"
    "\t   Note <depth> is negative below the sea surface [Default is no depth search]\n"
    "\t-h|m|s reports travel times in units of hours, minutes, or seconds [hh:mm:ss]\n"
)


def full_usage(nodes="64", radius="5", depth="0"):
    return SHORT_USAGE + OPTIONS_USAGE.format(nodes=nodes, radius=radius, depth=depth)


def library_error(status, message):
    return "%s: [err=%d] %s\n" % (CLIENT, status, message)


ERR19 = library_error(19, "Error opening file for reading!")
ERR21 = library_error(21, "Error reading grid header")
INIT = "qel_client: Initialize qelAPI.\n"
LOAD_PRECALC = "qel_client: Load previously calculated qel grid.\n"

ONE_GRID = "qel_client: Only one bathymetry grid file may be specified!\n"
NO_GRID = "qel_client: Must specify an input bathymetry grid file!\n"
SUBREGION = "qel: Sub-region not compatible with grid domain!\n"
PRECALC_NO_STATIONS = ("qel: Cannot select previuosly calculated travel time grid and not give "
                       "stations via -A!\n")
BAD_E = "qel_client: Error in -E: Error decoding quake location!\n"
BAD_R = "qel_client: Error in -R: Error decoding sub-region!\n"
BAD_TIME = "qel_client: Error in -O: Error decoding time of earthquake!\n"
TIME_RANGE = "qel_client: Error in -O: time of earthquake out of range!\n"
S_RADIUS = "qel_client: Error in -S:  Search radius must be > 0!\n"
S_DEPTH = "qel_client: Error in -S:  water depth must be <= 0!\n"
Z_DEPTH = "qel_client: Error in -Z:  water depth must be <= 0!\n"


def station_record(n):
    return "qel_client: Error reading station location record # %d\n" % n


def source_record(n):
    return "qel_client: Error reading source location record # %d\n" % n


def case(args, code, err, stdin="", env=None, files=None):
    """env: variables to set (None as a value removes one); files: extra files to create."""
    return dict(args=args, code=code, err=err, stdin=stdin, env=env or {}, files=files or {})


MANY_STATIONS = "".join("%d.5 %d.25 gauge %d\n" % (k % 360 - 180, k % 150 - 75, k) for k in range(1025))

CASES = {
    # Usage texts: stop at the argument that asks for them, with the settings read so far.
    "no arguments": case([], 1, full_usage()),
    "bare dash": case(["-"], 1, SHORT_USAGE),
    "bare dash stops the pass": case(["-", "-x", "-E"], 1, SHORT_USAGE),
    "unknown letter": case(["-x"], 1, full_usage()),
    "double dash": case(["--help"], 1, full_usage()),
    "digit": case(["-1"], 1, full_usage()),
    "unknown after valid options": case(["grid.b", "-E1/2", "-x"], 1, full_usage()),
    "usage shows current values": case(["-N16", "-S2.5/-30", "-x", "-E"], 1,
                                       full_usage("16", "2.5", "-30")),
    "usage shows unreadable count as 0": case(["-Nabc", "-x"], 1, full_usage("0")),
    "usage before later files are read": case(["-x", "-Anosuch.txt"], 1, full_usage()),
    "usage radius only": case(["-S0.25", "-?"], 1, full_usage(radius="0.25")),

    # Each option: accepted values run on to the grid load; bad ones end the run.
    "A missing file": case(["g.b", "-Anosuch.txt"], 1,
                           "qel_client: Could not open station file nosuch.txt\n"),
    "A file": case(["-P", "-Astations.txt"], 1, ERR19),
    "A standard input": case(["-P", "-A"], 1, ERR19, stdin="1 2 Hilo\n3 4\n"),
    "A standard input empty": case(["-P", "-A"], 1, PRECALC_NO_STATIONS, stdin=""),
    "A standard input bad record": case(["-P", "-A"], 1, station_record(1), stdin="1 2\n3\n"),
    "B with trailing letters": case(["g.b", "-Bxyz"], 1, ERR19),
    "D": case(["g.b", "-D-20"], 1, ERR19),
    "D no number": case(["g.b", "-Dabc"], 1, ERR19),
    "E": case(["g.b", "-E40:30/10S"], 1, ERR19),
    "E without slash": case(["g.b", "-E40.5"], 2, BAD_E),
    "E empty longitude": case(["g.b", "-E/10"], 2, BAD_E),
    "E empty latitude": case(["g.b", "-E10/"], 2, BAD_E),
    "E empty": case(["-E"], 2, BAD_E),
    "E latitude no number": case(["g.b", "-E142.37/abc"], 2, BAD_E),
    "E word starting with a number": case(["g.b", "-E142.37,/38.30N"], 1, ERR19),
    "e file": case(["g.b", "-esources.txt"], 1, ERR19),
    "e missing file": case(["g.b", "-enosuch.txt"], 1,
                           "qel_client: Could not open epicenter file nosuch.txt\n"),
    "e bad record after comments": case(["g.b", "-esources_bad.txt"], 1, source_record(1)),
    "e empty line": case(["g.b", "-esources_empty_line.txt"], 1, source_record(0)),
    "e longitude no number": case(["g.b", "-ewords.txt"], 1, source_record(1),
                                  files={"words.txt": "142 38\nN/A 38\n"}),
    "I": case(["g.b", "-I"], 1, ERR19),
    "N checked by the library": case(["g.b", "-N7"], 1, ERR19),
    "O": case(["g.b", "-O2011/03/11/05/46/24"], 1, ERR19),
    "o": case(["g.b", "-o2011/03/11/05/46/24"], 1, ERR19),
    "O five fields": case(["g.b", "-O2011/03/11/05/46"], 3, BAD_TIME),
    "o five fields": case(["g.b", "-o2011/03/11/05/46"], 3, BAD_TIME),
    "O not numbers": case(["g.b", "-Onow"], 3, BAD_TIME),
    "O month 13": case(["g.b", "-O2011/13/11/05/46/24"], 4, TIME_RANGE),
    "o day 0": case(["g.b", "-o2011/03/00/05/46/24"], 4, TIME_RANGE),
    "O hour 24": case(["g.b", "-O2011/03/11/24/46/24"], 4, TIME_RANGE),
    "O negative minute": case(["g.b", "-O2011/03/11/05/-1/24"], 4, TIME_RANGE),
    "O second 60": case(["g.b", "-O2011/03/11/05/46/60"], 4, TIME_RANGE),
    "O year not tested": case(["g.b", "-O-4000/03/11/05/46/24"], 1, ERR19),
    "P without stations": case(["-P"], 1, PRECALC_NO_STATIONS),
    "PT with stations": case(["-PT", "-Astations.txt", "-V"], 1, INIT + LOAD_PRECALC + ERR19),
    "R": case(["g.b", "-R140/160/-10:30/10N"], 1, ERR19),
    "R west above east": case(["g.b", "-R160/140/-10/10"], 1, SUBREGION),
    "R south above north": case(["g.b", "-R140/160/10/-10"], 1, SUBREGION),
    "R hemisphere letters put in order": case(["g.b", "-R10E/10W/0/1"], 1, SUBREGION),
    "R three fields": case(["g.b", "-R140/160/10"], 1, BAD_R),
    "R empty field": case(["g.b", "-R140//10/20"], 1, BAD_R),
    "S": case(["g.b", "-S"], 1, ERR19),
    "S radius 0": case(["g.b", "-S0"], 1, ERR19),
    "S radius negative": case(["g.b", "-S-1"], 6, S_RADIUS),
    "S depth above 0": case(["g.b", "-S1/1"], 6, S_DEPTH),
    "S only switches on": case(["g.b", "-S/5"], 1, ERR19),
    "T": case(["g.b", "-Tout.b"], 1, ERR19),
    "U without stations": case(["g.b", "-U"], 1, ERR19),
    "V": case(["g.b", "-V"], 1, INIT + ERR19),
    "VL": case(["g.b", "-VL"], 1, INIT + ERR19),
    "Z": case(["g.b", "-Z-10"], 1, ERR19),
    "Z above 0": case(["g.b", "-Z0.5"], 6, Z_DEPTH),
    "h m s": case(["g.b", "-h", "-m", "-s"], 1, ERR19),

    # The checks after the pass, in their order; option errors come first.
    "two grids": case(["a.b", "b.b"], 1, ONE_GRID),
    "value must be attached": case(["g.b", "-A", "stations.txt"], 1, ONE_GRID),
    "no grid": case(["-E1/2"], 1, NO_GRID),
    "P with Z needs a grid": case(["-P", "-Z-10", "-Astations.txt"], 1, NO_GRID),
    "P needs no grid": case(["-P", "-Astations.txt", "-V"], 1, INIT + LOAD_PRECALC + ERR19),
    "two grids before no grid": case(["a.b", "b.b", "-R2/1/0/0", "-P"], 1, ONE_GRID),
    "no grid before sub-region": case(["-R2/1/0/0"], 1, NO_GRID),
    "sub-region before stations": case(["-P", "-R2/1/0/0"], 1, SUBREGION),
    "sub-region after the pass": case(["g.b", "-R2/1/0/0", "-Z1"], 6, Z_DEPTH),
    "sub-region after the pass, usage": case(["-R2/1/0/0", "-x"], 1, full_usage()),
    "P with empty station list": case(["-P", "-Astations_comments.txt"], 1, PRECALC_NO_STATIONS),
    "later station list replaces": case(["-P", "-Astations.txt", "-Astations_comments.txt"], 1,
                                        PRECALC_NO_STATIONS),

    # Station files.
    "bad third record after two comments": case(["-P", "-Astations_bad.txt"], 1, station_record(2)),
    "empty line": case(["-P", "-Astations_empty_line.txt"], 1, station_record(1)),
    "carriage returns": case(["-P", "-Astations_crlf.txt"], 1, ERR19),
    "blank before comment sign": case(["-P", "-Astations_indented.txt"], 1, station_record(0)),
    "name where the latitude belongs": case(
        ["-P", "-Anolat.txt"], 1, station_record(1),
        files={"nolat.txt": "-155.06 19.73 Hilo\n142.18 Chichijima\n"}),
    "1025 stations": case(["-P", "-Amany.txt"], 1, ERR19, files={"many.txt": MANY_STATIONS}),
    "1025 stations from standard input": case(["-P", "-A"], 1, ERR19, stdin=MANY_STATIONS),

    # Bare grid names are completed in the data directory; files that are not there fail to open.
    "bare name, QEL_DIR set": case(["pacific"], 1, ERR19, env={"QEL_DIR": "grids"}),
    "bare name, QEL_DIR unset": case(["pacific"], 1, ERR19, env={"QEL_DIR": None}),
}

# Cases in which a grid file exists but is empty: the reader opens it and then
# fails on the header (status 21), so 21 against 19 shows which path was tried.
EMPTY = ""
FOUND_CASES = {
    "float name used as it stands": case(["bathy.b"], 1, ERR21, env={"QEL_DIR": "grids"},
                                         files={"bathy.b": EMPTY, "grids/bathy.b.i2": EMPTY}),
    "short name used as it stands": case(["bathy.i2"], 1, ERR21, env={"QEL_DIR": "grids"},
                                         files={"bathy.i2": EMPTY}),
    "bare name in QEL_DIR": case(["bathy"], 1, ERR21, env={"QEL_DIR": "grids"},
                                 files={"grids/bathy.i2": EMPTY}),
    "bare name not in cwd": case(["bathy"], 1, ERR19, env={"QEL_DIR": "grids"},
                                 files={"bathy": EMPTY, "bathy.i2": EMPTY}),
    "bare name in the default directory": case(["bathy"], 1, ERR21, env={"QEL_DIR": None},
                                               files={DEFAULT_DATA_DIR + "/bathy.i2": EMPTY}),
    "QEL_DIR replaces the default": case(["bathy"], 1, ERR19, env={"QEL_DIR": "grids"},
                                         files={DEFAULT_DATA_DIR + "/bathy.i2": EMPTY}),
    "empty QEL_DIR is the root": case(["bathy"], 1, ERR19, env={"QEL_DIR": ""},
                                      files={DEFAULT_DATA_DIR + "/bathy.i2": EMPTY}),
    "P reads qel.b": case(["-P", "-Astations.txt"], 1, ERR21, files={"qel.b": EMPTY}),
    "P with I reads qel.i2": case(["-P", "-I", "-Astations.txt"], 1, ERR21,
                                  files={"qel.b": EMPTY, "qel.i2": EMPTY}),
    "P reads the T name": case(["-P", "-Tmine.b", "-Astations.txt"], 1, ERR21,
                               files={"mine.b": EMPTY}),
    "empty T keeps the default": case(["-P", "-Tmine.b", "-T", "-Astations.txt"], 1, ERR21,
                                      files={"mine.b": EMPTY}),
    "P ignores the input grid without Z": case(["bathy.b", "-P", "-Astations.txt"], 1, ERR19,
                                               files={"bathy.b": EMPTY}),
}


def run(c, setup=None):
    """Runs one case in a fresh directory; setup(tmp) may add files first."""
    with tempfile.TemporaryDirectory() as tmp:
        for name in os.listdir(FIXTURES):
            shutil.copy(os.path.join(FIXTURES, name), tmp)
        for name, content in c["files"].items():
            path = os.path.join(tmp, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb" if isinstance(content, bytes) else "w") as f:
                f.write(content)
        if setup:
            setup(tmp)
        env = dict(os.environ)
        env["TZ"] = "UTC"
        env.pop("QEL_DIR", None)
        for key, value in c["env"].items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        p = subprocess.run([CLIENT] + c["args"], cwd=tmp, env=env, input=c["stdin"].encode(),
                           capture_output=True, timeout=60)
        return p.returncode, p.stderr.decode(), p.stdout.decode(), sorted(os.listdir(tmp))


def ocean_grid():
    """A coarse all-ocean globe, gridline registered, 10-degree nodes from 80S to 80N."""
    nx, ny = 37, 17
    head = struct.pack("<3i", nx, ny, 0)
    head += struct.pack("<10d", 0.0, 360.0, -80.0, 80.0, 0.0, 0.0, 10.0, 10.0, 1.0, 0.0)
    head += bytes(800)
    return head + struct.pack("<%df" % (nx * ny), *([-4000.0] * (nx * ny)))


class CommandLine(unittest.TestCase):
    maxDiff = None

    def check(self, cases):
        for name, c in cases.items():
            with self.subTest(name, args=c["args"]):
                code, err, out, _ = run(c)
                self.assertEqual(err, c["err"])
                self.assertEqual(out, "")
                self.assertEqual(code, c["code"])

    def test_client_behaviour(self):
        self.check(CASES)

    def test_grid_names(self):
        self.check(FOUND_CASES)


CALC = "qel_client: Calculate qel grid.\n"
WRITE = "qel_client: Write qel grid.\n"
ETAS = "qel_client: Calc and save ETAs.\n"
DONE = "qel_client: Done.\n"


class WholeRuns(unittest.TestCase):
    """The run sequence through the library, on a small all-ocean globe."""
    maxDiff = None

    def run_ok(self, args, tz="UTC", setup=None, **kw):
        c = case(args, 0, "", env={"TZ": tz}, files={"ocean.b": ocean_grid()}, **kw)
        code, err, out, files = run(c, setup)
        self.assertEqual(code, 0, err)
        return err, out, files

    def test_local_origin_time_follows_daylight_saving_time(self):
        stations = ["ocean.b", "-E180/0", "-U", "-Astations.txt"]
        for tz, local, same, other in [
                # Summer in Los Angeles is UTC-7, winter UTC-8.
                ("America/Los_Angeles", "2011/07/01/12/00/00", "2011/07/01/19/00/00", "2011/07/01/20/00/00"),
                ("America/Los_Angeles", "2011/01/15/12/00/00", "2011/01/15/20/00/00", "2011/01/15/19/00/00"),
                ("Asia/Tokyo", "2011/07/01/12/00/00", "2011/07/01/03/00/00", "2011/07/01/04/00/00"),
                ("UTC", "2011/07/01/12/00/00", "2011/07/01/12/00/00", "2011/07/01/13/00/00")]:
            with self.subTest(tz=tz, local=local):
                _, from_local, _ = self.run_ok(stations + ["-o" + local], tz)
                _, from_utc, _ = self.run_ok(stations + ["-O" + same], tz)
                _, shifted, _ = self.run_ok(stations + ["-O" + other], tz)
                self.assertEqual(from_local, from_utc)
                self.assertNotEqual(from_local, shifted)

    def test_run_sequence(self):
        one_source = re.escape(INIT + CALC) + \
            r"qel_client: source position uncertainty factor: \S+ sec/km\n" + re.escape(WRITE)
        for args, err, out_lines, written in [
                (["ocean.b", "-E180/0"], "", 0, ["qel.b"]),
                (["ocean.b", "-E180/0", "-I"], "", 0, ["qel.i2"]),
                (["ocean.b", "-E180/0", "-Tmine.b"], "", 0, ["mine.b"]),
                (["ocean.b", "-esources.txt", "-V"], INIT + CALC + WRITE + DONE, 0, ["qel.b"]),
                (["ocean.b", "-E180/0", "-V"], one_source + re.escape(DONE), 0, ["qel.b"]),
                (["ocean.b", "-E180/0", "-V", "-Astations.txt"], one_source + re.escape(ETAS + DONE), 4, ["qel.b"]),
                (["ocean.b", "-E180/0", "-Astations_comments.txt"], "", 0, ["qel.b"]),
                (["ocean.b", "-E180/0", "-Z-10", "-Astations.txt"], "", 4, ["qel.b"])]:
            with self.subTest(args=args):
                got_err, out, files = self.run_ok(args)
                if "sec/km" in err:
                    self.assertRegex(got_err, "^" + err + "$")
                else:
                    self.assertEqual(got_err, err)
                self.assertEqual(len(out.splitlines()), out_lines)
                self.assertEqual([f for f in files if f.endswith((".b", ".i2")) and f != "ocean.b"], written)

    def test_precalculated_grid_gives_the_same_table(self):
        _, computed, _ = self.run_ok(["ocean.b", "-E180/0", "-Tt.b", "-Astations.txt"])

        def compute_first(tmp):
            code = subprocess.run([CLIENT, "ocean.b", "-E180/0", "-Tt.b"], cwd=tmp).returncode
            self.assertEqual(code, 0)

        err, loaded, _ = self.run_ok(["-P", "-Tt.b", "-Astations.txt", "-V"], setup=compute_first)
        self.assertEqual(err, INIT + LOAD_PRECALC + ETAS + DONE)
        self.assertEqual(loaded, computed)
        # With -Z the bathymetry is loaded again, from the input grid.
        _, searched, _ = self.run_ok(["-P", "-Tt.b", "ocean.b", "-Z-10", "-Astations.txt"],
                                     setup=compute_first)
        self.assertEqual(len(searched.splitlines()), 4)

    def test_station_names_reach_the_table(self):
        _, out, _ = self.run_ok(["ocean.b", "-E180/0", "-Astations_crlf.txt"])
        self.assertNotIn("\r", out)
        self.assertRegex(out, r" Honolulu +\S")
        _, out, _ = self.run_ok(["ocean.b", "-E180/0", "-A"], stdin=MANY_STATIONS)
        names = re.findall(r"gauge (\d+)", out)
        self.assertEqual(sorted(map(int, names)), list(range(1025)))
        _, out, _ = self.run_ok(["ocean.b", "-E180/0", "-Astations.txt"])
        self.assertRegex(out, r" Honolulu Harbor +\S")


if __name__ == "__main__":
    unittest.main()
