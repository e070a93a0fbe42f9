"""Bad input of every kind, through the whole program. Each case ends with its
status, message and exit code; where nothing fixes the outcome, with a clear
message and a non-zero exit. None may crash (a signal, or an exit code of 128
and above), hang, or leave output that passes for a result."""
import os
import random
import select
import signal
import struct
import subprocess
import unittest

from qel_run import CLIENT, HEADER_BYTES, tempdir, write_grid

# Generous, for the sanitizer build and slow machines; a hang takes forever.
TIMEOUT_S = 60

MESSAGES = {
    2: "West, east, south, and north not in proper order!",
    3: "Grid increment is <= 0!",
    5: "Epicenter lies on land!",
    6: "Epicenter lies outside selected region!",
    7: "Unable to relocate epicenter to nearest node over deep water!",
    9: "Nodes not 8|16|32|48|64!",
    12: "Unable to allocate requested memory!",
    19: "Error opening file for reading!",
    20: "Error opening file for writing!",
    21: "Error reading grid header",
    23: "Error trying to byte-swab header",
    24: "Error reading grid data",
    27: "Station location for ETA calculation is outside selected region!",
    29: "Sub-region not compatible with grid domain!",
    30: "Shallow depth threshold is above sealevel!",
}
MEMORY_LIMIT = ("qelAPI: File %s requires more memory than is available in 32-bit mode.\n"
                "qelAPI: Recompile and run in 64-bit mode.\n")
TABLE_HEADER = "---LAT---||---LON---||-------STATION-------||"

NAN = float("nan")
INF = float("inf")

# The sea: 21 x 11 gridline nodes, 140 to 150 east, 30 to 35 north, 0.5
# degrees apart, deepening eastwards, with dry land in the north-west corner.
SEA_NX, SEA_NY = 21, 11
SEA_REGION = (140.0, 150.0, 30.0, 35.0)
SEA = [NAN if (i < 3 and j < 3) else -1000.0 - 10 * i for j in range(SEA_NY) for i in range(SEA_NX)]
# The whole earth at 10 degrees, with one island.
GLOBE = [100.0 if (5 < i < 9 and 5 < j < 9) else -3000.0 for j in range(19) for i in range(37)]
STATIONS = "145 32 Alpha\n146 33 Bravo\n"


def shown(args):
    """Arguments as a failure shows them: long words cut."""
    return [a if len(a) <= 60 else a[:40] + "...(%d)" % len(a) for a in args]


def status_text(code):
    return "%s: [err=%d] %s\n" % (CLIENT, code, MESSAGES[code])


def raw_header(nx=SEA_NX, ny=SEA_NY, node_offset=0, x_min=140.0, x_max=150.0, y_min=30.0,
               y_max=35.0, x_inc=0.5, y_inc=0.5, order="<"):
    head = struct.pack(order + "3i", nx, ny, node_offset)
    head += struct.pack(order + "10d", x_min, x_max, y_min, y_max, -1.0, 1.0, x_inc, y_inc,
                        1.0, 0.0)
    return head + bytes(HEADER_BYTES - len(head))


class BadInput(unittest.TestCase):
    def setUp(self):
        self._dir = tempdir()
        self.dir = self._dir.name
        write_grid(self.path("sea.b"), SEA, SEA_NX, SEA_NY, SEA_REGION)
        write_grid(self.path("sea.i2"), SEA, SEA_NX, SEA_NY, SEA_REGION, short=True)
        write_grid(self.path("globe.b"), GLOBE, 37, 19, (0.0, 360.0, -90.0, 90.0))
        self.write("stations.txt", STATIONS)

    def tearDown(self):
        self._dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        return self.path(name)

    def listing(self):
        found = {}
        for root, dirs, files in os.walk(self.dir):
            for n in dirs + files:
                p = os.path.join(root, n)
                st = os.lstat(p)
                found[os.path.relpath(p, self.dir)] = (st.st_mode, st.st_size, st.st_mtime_ns)
        return found

    def run_client(self, args, stdin=None):
        env = dict(os.environ, TZ="UTC", QEL_DIR=self.path("data"))
        try:
            p = subprocess.run([CLIENT] + args, cwd=self.dir, env=env, input=stdin,
                               capture_output=True, timeout=TIMEOUT_S)
        except subprocess.TimeoutExpired:
            self.fail("no answer within %d s: %s" % (TIMEOUT_S, shown(args)))
        out = p.stdout.decode(errors="replace")
        err = p.stderr.decode(errors="replace")
        self.assertTrue(0 <= p.returncode < 128,
                        "crashed with %d: %s\n%s" % (p.returncode, shown(args), err[-3000:]))
        return p.returncode, out, err

    def expect(self, args, code, err, stdin=None, untouched=True):
        """Exit code and the whole of standard error; no table; with untouched,
        no file of the directory created, changed or removed."""
        before = self.listing()
        rc, out, text = self.run_client(args, stdin)
        self.assertEqual((rc, text), (code, err), shown(args))
        self.assertEqual(out, "", shown(args))
        if untouched:
            self.assertEqual(self.listing(), before, shown(args))

    def expect_status(self, args, status, **kw):
        self.expect(args, 1, status_text(status), **kw)

    def expect_refused(self, args, stdin=None):
        """Where the outcome is not fixed: a non-zero exit, a message line, no table."""
        rc, out, err = self.run_client(args, stdin)
        self.assertNotEqual(rc, 0, shown(args))
        self.assertTrue(err.endswith("\n") and err.strip(), (shown(args), err))
        self.assertNotIn(TABLE_HEADER, out, shown(args))
        return rc, err

    def expect_run(self, args, stdin=None):
        """A run that completes: exit 0 and the output grid on disk."""
        rc, out, err = self.run_client(args, stdin)
        self.assertEqual(rc, 0, (shown(args), err))
        name = next((a[2:] for a in args if a.startswith("-T")), "qel.b")
        self.assertTrue(os.path.isfile(self.path(name)), shown(args))
        return out, err


class GridHeader(BadInput):
    def test_header_cut_short_anywhere(self):
        with open(self.path("sea.b"), "rb") as f:
            whole = f.read()
        cuts = sorted(set(range(0, HEADER_BYTES, 4)) | {1, 11, 12, 13, 891})
        for cut in cuts:
            with self.subTest(cut=cut):
                self.write("cut.b", whole[:cut])
                self.expect_status(["cut.b", "-E145/32", "-Tout.b"], 21)
        for cut in (0, 12, 500, 891):
            with self.subTest(cut=cut, short=True):
                with open(self.path("sea.i2"), "rb") as f:
                    self.write("cut.i2", f.read()[:cut])
                self.expect_status(["cut.i2", "-E145/32", "-Tout.b"], 21)
        # The header whole, the values missing.
        self.write("cut.b", whole[:HEADER_BYTES])
        self.expect_status(["cut.b", "-E145/32", "-Tout.b"], 24)

    def test_unusable_sizes_and_increments(self):
        # Fields that no byte order can make agree: refused with 23.
        swab = [
            dict(nx=0), dict(nx=-1), dict(nx=-2 ** 31), dict(nx=2 ** 31 - 1), dict(nx=22),
            dict(node_offset=1),
            dict(x_inc=0.0), dict(x_inc=-0.0), dict(x_inc=-0.5), dict(x_inc=NAN),
            dict(x_inc=INF), dict(x_inc=-INF), dict(x_inc=1e-300), dict(x_inc=1e308),
            dict(x_inc=5e-324),
            dict(x_min=NAN), dict(x_max=NAN), dict(x_min=-INF), dict(x_max=INF),
            dict(x_min=-1e308, x_max=1e308),
        ]
        for fields in swab:
            with self.subTest(**fields):
                self.write("bad.b", raw_header(**fields) + bytes(4 * SEA_NX * SEA_NY))
                self.expect_status(["bad.b", "-E145/32", "-Tout.b"], 23)
        # Fields behind the row count and the orientation: no agreed outcome,
        # but never a run.
        other = [
            dict(y_inc=0.0), dict(y_inc=-0.5), dict(y_inc=NAN), dict(y_inc=INF),
            dict(y_min=NAN), dict(y_max=NAN), dict(y_min=-INF), dict(y_max=INF),
            dict(y_min=35.0, y_max=30.0), dict(x_min=150.0, x_max=140.0, x_inc=-0.5),
        ]
        for fields in other:
            with self.subTest(**fields):
                self.write("bad.b", raw_header(**fields) + bytes(4 * SEA_NX * SEA_NY))
                self.expect_refused(["bad.b", "-E145/32", "-Tout.b"])

    def test_frames_off_the_sphere(self):
        # Headers that fit one byte order but cannot lie on the sphere: 21 and the reason.
        cases = [
            (dict(y_min=80.0, y_max=100.0, y_inc=2.0),
             "its latitudes run from 80 to 100, beyond a pole"),
            (dict(y_min=-95.0, y_max=-90.0), "its latitudes run from -95 to -90, beyond a pole"),
            (dict(node_offset=1, nx=20, y_min=85.25, y_max=90.75),
             "its latitudes run from 85.25 to 90.75, beyond a pole"),
            (dict(nx=1, x_max=140.0, x_inc=1e300),
             "its x increment 1e+300 is not a step between 0 and 360 degrees"),
            (dict(y_inc=1e300), "its y increment 1e+300 is not a step between 0 and 180 degrees"),
            (dict(nx=3, x_min=0.0, x_max=361.0 * 2, x_inc=361.0),
             "its x increment 361 is not a step between 0 and 360 degrees"),
            (dict(nx=363, x_min=0.0, x_max=362.0, x_inc=1.0),
             "its longitudes run from 0 to 362, more than a turn and one column"),
            (dict(node_offset=1, nx=20, y_min=32.0, y_max=32.0), "its bounds and increments give no node"),
        ]
        for fields, reason in cases:
            for name, order in (("off.b", "<"), ("off.i2", ">")):
                with self.subTest(name=name, **fields):
                    self.write(name, raw_header(order=order, **fields) + bytes(4 * 400 * 11))
                    self.expect(["off" + name[3:], "-E145/32", "-Tout.b"], 1,
                                "qelAPI: File %s: %s\n%s" % (name, reason, status_text(21)))
        # The widest frames that are on the sphere: poles on nodes, a global
        # gridline grid, a global pixel grid that repeats one column.
        for fields in (dict(nx=5, x_min=-1.0, x_max=1.0, y_min=-90.0, y_max=90.0, x_inc=0.5,
                            y_inc=18.0),
                       dict(nx=361, x_min=0.0, x_max=360.0, x_inc=1.0, y_min=-90.0, y_max=90.0,
                            y_inc=18.0),
                       dict(nx=1081, node_offset=1, x_min=-180.0, x_max=-180.0 + 1081 / 3,
                            x_inc=1 / 3, y_min=-90.0, y_max=90.0, y_inc=18.0)):
            with self.subTest(**fields):
                rows = 11 if fields.get("node_offset", 0) == 0 else 10
                self.write("wide.b", raw_header(**fields)
                           + struct.pack("<%df" % (fields["nx"] * rows), *([-4000.0] * (fields["nx"] * rows))))
                self.expect_run(["wide.b", "-E0/0", "-N8", "-Tout.b"])

    def test_row_count_field_is_not_consulted(self):
        values = struct.pack("<%df" % len(SEA), *SEA)
        for ny in (0, -1, 2 ** 31 - 1, -2 ** 31):
            with self.subTest(ny=ny):
                self.write("rows.b", raw_header(ny=ny) + values)
                self.expect_run(["rows.b", "-E145/32", "-Tout.b"])

    def test_grids_too_large_for_memory(self):
        # 2^30 + 1 columns in one row, and 32768 x 32768 nodes: exit 31.
        inc = 1 / 256
        cases = [dict(nx=2 ** 30 + 1, x_min=0.0, x_max=256.0, x_inc=2.0 ** -22, y_min=0.0,
                      y_max=0.0),
                 dict(nx=32768, ny=32768, x_min=0.0, x_max=32767 * inc, x_inc=inc,
                      y_min=-32767 * inc / 2, y_max=32767 * inc / 2, y_inc=inc)]
        for fields in cases:
            with self.subTest(**fields):
                self.write("huge.b", raw_header(**fields))
                self.expect(["huge.b", "-E0/0", "-Tout.b"], 31, MEMORY_LIMIT % "huge.b")
        # Below the limit but with almost no data: refused before anything is
        # allocated for 3.6 GB.
        self.write("huge.b", raw_header(nx=30000, ny=30000, x_min=0.0, x_max=29999 * inc,
                                        x_inc=inc, y_min=-29999 * inc / 2,
                                        y_max=29999 * inc / 2, y_inc=inc) + bytes(10))
        self.expect_status(["huge.b", "-E0/0", "-Tout.b"], 24)

    def test_single_column_spans_nothing(self):
        # The reader takes it; its west and east edges coincide.
        self.write("column.b", raw_header(nx=1, x_max=140.0, x_inc=0.5)
                   + struct.pack("<11f", *([-1000.0] * 11)))
        self.expect_status(["column.b", "-E140/32", "-Tout.b"], 2)


class GridData(BadInput):
    def test_values_shorter_than_the_header_says(self):
        for name, value_bytes in (("sea.b", 4), ("sea.i2", 2)):
            with open(self.path(name), "rb") as f:
                whole = f.read()
            row = SEA_NX * value_bytes
            for missing in (1, value_bytes, row, len(whole) - HEADER_BYTES - 1):
                with self.subTest(name=name, missing=missing):
                    cut = "cut" + name[3:]
                    self.write(cut, whole[:-missing])
                    self.expect_status([cut, "-E145/32", "-Tout.b"], 24)
                    # Both loads of a depth search fail the same way.
                    self.expect_status([cut, "-E145/32", "-Tout.b", "-Astations.txt", "-Z-10"],
                                       24)

    def test_infinite_values(self):
        # One infinite depth anywhere (either sign, either byte order) refuses the grid:
        # it is no depth, and it would make every time through it 0.
        for value, order, at, where in ((-INF, "<", 0, "140/35"), (INF, "<", 24, "141.5/34.5"),
                                        (-INF, ">", SEA_NX * SEA_NY - 1, "150/30")):
            with self.subTest(value=value, order=order, at=at):
                values = [v if v == v else 0.0 for v in SEA]
                values[at] = value
                self.write("inf.b", raw_header(order=order)
                           + struct.pack(order + "%df" % len(values), *values))
                self.expect(["inf.b", "-E145/32", "-Tout.b"], 1,
                            "qelAPI: File inf.b: holds an infinite value, at %s\n%s"
                            % (where, status_text(24)))
        # A sub-region that leaves the value out loads.
        self.expect_run(["inf.b", "-E145/32", "-R140/150/30.5/35", "-Tout.b"])

    def test_sub_region_reads_only_its_rows(self):
        # The last row is missing, but the northern half never needs it.
        with open(self.path("sea.b"), "rb") as f:
            self.write("cut.b", f.read()[:-4 * SEA_NX])
        self.expect_run(["cut.b", "-E145/34", "-R140/150/32.5/35", "-Tout.b"])
        self.expect_status(["cut.b", "-E145/32", "-R140/150/30/35", "-Tout.b"], 24)

    def test_travel_time_grid_cut_short(self):
        self.expect_run(["sea.b", "-E145/32", "-Ttimes.b"])
        with open(self.path("times.b"), "rb") as f:
            whole = f.read()
        for cut in (0, 100, HEADER_BYTES, len(whole) - 1):
            with self.subTest(cut=cut):
                self.write("times.b", whole[:cut])
                self.expect_status(["-P", "-Ttimes.b", "-Astations.txt"],
                                   21 if cut < HEADER_BYTES else 24)


class StoredSource(BadInput):
    def test_remarks_no_writer_made(self):
        # A travel-time grid loaded again whose remark is foreign: the stations
        # still get their times, with or without an origin.
        remarks = [b"142.5 38.25 3 -2147483648 2011 5 46 24 0.0125 (UTC)",
                   b"142.5 38.25 3 11 -2147483648 5 46 24 0.0125 (UTC)",
                   b"142.5 38.25 3 11 2147483647 5 46 24 0.0125 (local)",
                   b"nan inf 1e999 -1e999 2011 5 46 24 -nan (UTC) local",
                   b"x" * 160, bytes(range(1, 161)), b""]
        hours = [0.01 * k for k in range(SEA_NX * SEA_NY)]
        for remark in remarks:
            with self.subTest(remark=remark[:50]):
                write_grid(self.path("times.b"), hours, SEA_NX, SEA_NY, SEA_REGION, remark=remark)
                rc, out, err = self.run_client(["-P", "-Ttimes.b", "-Astations.txt"])
                self.assertEqual(rc, 0, err)
                self.assertTrue(out.startswith(TABLE_HEADER), out)
                self.assertEqual(len(out.splitlines()), 3)


class GridPaths(BadInput):
    def test_what_cannot_be_read_as_a_grid(self):
        os.mkdir(self.path("folder.b"))
        rc, err = self.expect_refused(["folder.b", "-E145/32", "-Tout.b"])
        self.assertIn(err, (status_text(19), status_text(21)))
        self.expect_status(["missing.b", "-E145/32", "-Tout.b"], 19)
        # A bare name is looked for in QEL_DIR, which does not exist here.
        self.expect_status(["sea", "-E145/32", "-Tout.b"], 19)
        os.symlink("/dev/null", self.path("null.b"))
        self.expect_status(["null.b", "-E145/32", "-Tout.b"], 21)
        # The travel-time grid of -P too.
        rc, err = self.expect_refused(["-P", "-Tfolder.b", "-Astations.txt"])
        self.assertIn(err, (status_text(19), status_text(21)))

    @unittest.skipIf(os.geteuid() == 0, "as root, chmod 000 does not stop reading")
    def test_unreadable_grid(self):
        os.chmod(self.path("sea.b"), 0)
        self.expect_status(["sea.b", "-E145/32", "-Tout.b"], 19)


class OutputPaths(BadInput):
    def test_output_grid_that_cannot_be_written(self):
        os.mkdir(self.path("folder"))
        for name in ["missing/out.b", "folder", "folder/", "x" * 600 + ".b"]:
            for extra in ([], ["-I"], ["-Astations.txt"]):
                with self.subTest(name=name[:40], extra=extra):
                    self.expect_status(["sea.b", "-E145/32", "-T" + name] + extra, 20)
        # The default name taken by a directory.
        os.mkdir(self.path("qel.b"))
        self.expect_status(["sea.b", "-E145/32"], 20)

    def test_nothing_is_computed_for_an_output_that_cannot_be_made(self):
        # The run ends right after the load, before the computation says a word.
        os.mkdir(self.path("folder"))
        os.mkdir(self.path("folder.nc"))
        early = "qel_client: Initialize qelAPI.\n" + status_text(20)
        for name in ["missing/out.b", "missing/out.nc", "folder", "folder.nc", "folder/"]:
            with self.subTest(name=name):
                self.expect(["sea.b", "-E145/32", "-VL", "-T" + name, "-Astations.txt"], 1, early)
        rc, out, err = self.run_client(["sea.b", "-E145/32", "-VL", "-Tout.b"])
        self.assertEqual(rc, 0, err)
        self.assertTrue(err.startswith("qel_client: Initialize qelAPI.\nqel_client: Calculate"),
                        err)
        # A computation that fails after the output was opened leaves no file.
        self.expect_status(["sea.b", "-E140.5/34.5", "-Tnew.b"], 5)

    def test_run_killed_while_it_computes_leaves_nothing(self):
        # The whole earth at 0.2 degrees and 64 directions: long enough to be
        # killed on the word that the computation starts.
        nx, ny = 1801, 901
        write_grid(self.path("earth.b"), [-4000.0] * (nx * ny), nx, ny, (0.0, 360.0, -90.0, 90.0))
        netcdf = os.environ.get("QEL_NETCDF", "1") == "1"
        for target in ["times.b", "times.nc"] if netcdf else ["times.b"]:
            with self.subTest(target=target):
                before = self.listing()
                p = subprocess.Popen([CLIENT, "earth.b", "-E180/0", "-N64", "-V", "-T" + target],
                                     cwd=self.dir, stderr=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL)
                try:
                    said = b""
                    while b"Calculate qel grid." not in said:
                        ready, _, _ = select.select([p.stderr], [], [], TIMEOUT_S)
                        self.assertTrue(ready, said)
                        piece = os.read(p.stderr.fileno(), 4096)
                        self.assertTrue(piece, said)
                        said += piece
                    p.kill()
                    self.assertEqual(p.wait(TIMEOUT_S), -signal.SIGKILL)
                finally:
                    p.kill()
                    p.wait()
                    p.stderr.close()
                self.assertEqual(self.listing(), before)

    def test_fifo_is_opened_only_when_written(self):
        # The computation runs to its end before anyone reads the FIFO: opened
        # at the start, the client would wait for a reader with nothing done.
        os.mkfifo(self.path("times.b"))
        p = subprocess.Popen([CLIENT, "sea.b", "-E145/32", "-V", "-Ttimes.b"], cwd=self.dir,
                             stderr=subprocess.PIPE, stdout=subprocess.DEVNULL)
        try:
            said = b""
            while b"Write qel grid." not in said:
                ready, _, _ = select.select([p.stderr], [], [], TIMEOUT_S)
                self.assertTrue(ready, "no word before the FIFO was read: %r" % said)
                piece = os.read(p.stderr.fileno(), 4096)
                self.assertTrue(piece, said)
                said += piece
            with open(self.path("times.b"), "rb") as f:
                written = f.read()
            self.assertEqual(p.wait(TIMEOUT_S), 0)
        finally:
            p.kill()
            p.wait()
            p.stderr.close()
        self.assertEqual(len(written), HEADER_BYTES + 4 * SEA_NX * SEA_NY)
        self.assertEqual(sorted(os.listdir(self.dir)),
                         ["globe.b", "sea.b", "sea.i2", "stations.txt", "times.b"])


class ListPaths(BadInput):
    def test_directory_as_a_list(self):
        os.mkdir(self.path("folder"))
        stations = "qel_client: Could not open station file folder\n"
        self.expect(["sea.b", "-E145/32", "-Tout.b", "-Afolder"], 1, stations)
        self.expect(["-P", "-Tout.b", "-Afolder"], 1, stations)
        self.expect(["sea.b", "-efolder", "-Tout.b"], 1,
                    "qel_client: Could not open epicenter file folder\n")


class TableOutput(BadInput):
    def test_table_that_cannot_be_written(self):
        lost = "qel_client: Error writing the ETA table!\n"
        targets = [("full", lambda: open("/dev/full", "wb")),
                   ("read-only", lambda: open(os.devnull, "rb"))]
        for name, target in targets:
            if name == "full" and not os.path.exists("/dev/full"):
                continue
            with self.subTest(output=name), target() as out:
                p = subprocess.run([CLIENT, "sea.b", "-E145/32", "-Tout.b", "-Astations.txt"],
                                   cwd=self.dir, stdout=out, stderr=subprocess.PIPE,
                                   timeout=TIMEOUT_S)
                self.assertEqual((p.returncode, p.stderr.decode()), (1, lost))


class StationFiles(BadInput):
    def run_stations(self, text, extra=()):
        self.write("list.txt", text)
        return ["sea.b", "-E145/32", "-Tout.b", "-Alist.txt"] + list(extra)

    def test_long_lines(self):
        record = "qel_client: Error reading station location record # %d\n"
        # Lines are read in pieces of 511 characters; a long name's second
        # piece is a line with one word.
        cases = [("145 32 " + "n" * 10000 + "\n", 1),
                 (" " * 10000 + "145 32 A\n", 0),
                 ("1" * 10000 + " 32 A\n", 0),
                 ("145 32 A\n" + "\t" * 10000 + "\n", 1)]
        for text, number in cases:
            with self.subTest(line=text[:12]):
                self.expect(self.run_stations(text), 1, record % number, untouched=False)
        # Pieces of two words each become stations of their own.
        out, err = self.expect_run(self.run_stations("145 32 " + "n" * 504 + "146 33 tail\n"))
        self.assertEqual(len(out.splitlines()), 3)
        self.assertIn("tail", out)

    def test_hundred_thousand_stations(self):
        random.seed(7)
        lines = ["%.4f %.4f S%d" % (random.uniform(140, 150), random.uniform(30, 35), k)
                 for k in range(100000)]
        out, err = self.expect_run(self.run_stations("\n".join(lines) + "\n"))
        rows = out.splitlines()
        self.assertEqual(len(rows), 100001)
        self.assertTrue(rows[0].startswith(TABLE_HEADER))

    def test_binary_junk(self):
        random.seed(11)
        junk = [bytes(random.getrandbits(8) for _ in range(n)) for n in (1, 64, 4096, 65536)]
        junk.append(b"145 32 Hi\0lo\n146 33 \xff\xfe\r\n")
        for data in junk:
            for via_stdin in (False, True):
                with self.subTest(size=len(data), stdin=via_stdin):
                    args = self.run_stations(data)
                    if via_stdin:
                        args[-1] = "-A"
                    rc, out, err = self.run_client(args, stdin=data if via_stdin else None)
                    if rc == 0:
                        self.assertTrue(out.startswith(TABLE_HEADER))
                    else:
                        self.assertEqual(rc, 1)
                        self.assertEqual(out, "")
                        self.assertTrue(
                            err.startswith("qel_client: Error reading station location record # ")
                            or err == status_text(27), err)
        # A name ends at a zero byte.
        rc, out, err = self.run_client(self.run_stations(junk[-1]))
        self.assertEqual(rc, 0, err)
        self.assertIn(" Hi ", out)
        self.assertNotIn("lo", out)

    def test_coordinates_beyond_numbers(self):
        # nan and inf are no numbers to the readers (NoNumberCoordinates).
        outside = ["145 1e308", "145 -1e308", "1e308 32", "-1e308 32", "1e999 32", "145 -1e999"]
        for line in outside:
            with self.subTest(line=line):
                self.expect_status(self.run_stations("145 32 ok\n" + line + " X\n"), 27,
                                   untouched=False)
        # A huge longitude is some whole number of turns away from a point of
        # the whole earth; the answer may be that point or a refusal.
        for line in ["1e308 32", "-1e308 32", "0x1p1023 -40"]:
            with self.subTest(line=line, grid="globe"):
                self.write("list.txt", line + " X\n")
                rc, out, err = self.run_client(["globe.b", "-E5/0", "-Tout.b", "-Alist.txt"])
                self.assertIn(rc, (0, 1), err)
                if rc:
                    self.assertEqual(err, status_text(27))


class EpicentreInput(BadInput):
    def test_epicentre_beyond_numbers(self):
        for value in ["1e308/32", "-1e308/32", "145/1e308", "145/-1e308", "1e999/1e999"]:
            with self.subTest(value=value):
                self.expect_status(["sea.b", "-E" + value, "-Tout.b"], 6)
            with self.subTest(file=value):
                self.write("sources.txt", "145 32\n" + value.replace("/", " ") + "\n")
                self.expect_status(["sea.b", "-esources.txt", "-Tout.b"], 6, untouched=False)

    def test_words_longer_than_their_buffers(self):
        long = "1" * 10000
        self.expect_status(["sea.b", "-E%s/%s" % (long, long), "-Tout.b"], 6)
        self.write("sources.txt", "%s %s\n" % (long[:200], long[:200]))
        self.expect_status(["sea.b", "-esources.txt", "-Tout.b"], 6, untouched=False)

    def test_epicentre_file_of_junk(self):
        random.seed(13)
        for n in (1, 256, 65536):
            with self.subTest(size=n):
                self.write("sources.txt", bytes(random.getrandbits(8) for _ in range(n)))
                rc, out, err = self.run_client(["sea.b", "-esources.txt", "-Tout.b"])
                self.assertIn(rc, (0, 1), err)
                self.assertEqual(out, "")
                if rc:
                    self.assertTrue(
                        err.startswith("qel_client: Error reading source location record # ")
                        or err in (status_text(5), status_text(6)), err)

    def test_many_epicentres(self):
        lines = ["%.3f %.3f" % (141 + (k % 80) * 0.1, 30.5 + (k // 80) * 0.004)
                 for k in range(10000)]
        self.write("sources.txt", "\n".join(lines) + "\n")
        self.expect_run(["sea.b", "-esources.txt", "-Tout.b"])


class NoNumberCoordinates(BadInput):
    """A coordinate word that does not begin with a number (after an optional
    sign: a digit, or a point and a digit) is refused, never read as 0."""
    WORDS = ["abc", "Chichijima", "N/A", "-", "+", ".", "-.e5", "nan", "-nan", "inf",
             "-inf", "+inf", ":30", "E", "--5"]

    def test_refused_with_the_record_or_decoding_message(self):
        station = "qel_client: Error reading station location record # 1\n"
        source = "qel_client: Error reading source location record # 1\n"
        decoding = "qel_client: Error in -E: Error decoding quake location!\n"
        for word in self.WORDS:
            for lon, lat in ((word, "32"), ("145", word)):
                with self.subTest(lon=lon, lat=lat):
                    self.expect(self.run_list("stations.txt", "145 32 ok\n%s %s X\n" % (lon, lat),
                                              ["sea.b", "-E145/32", "-Tout.b", "-Astations.txt"]),
                                1, station)
                    self.expect(self.run_list("sources.txt", "145 32\n%s %s\n" % (lon, lat),
                                              ["sea.b", "-esources.txt", "-Tout.b"]), 1, source)
                    self.expect(["sea.b", "-E%s/%s" % (lon, lat), "-Tout.b"], 2, decoding)
        # A latitude missing before a name; a comment sign after a blank.
        for line in ("142.18 Chichijima", " # indented"):
            with self.subTest(line=line):
                self.expect(self.run_list("stations.txt", "145 32 ok\n%s\n" % line,
                                          ["sea.b", "-E145/32", "-Tout.b", "-Astations.txt"]),
                            1, station)

    def test_words_that_begin_with_a_number_keep_their_reading(self):
        plain, _ = self.expect_run(["sea.b", "-E145/32", "-Tout.b", "-Astations.txt"])
        for lines, epicentre in (("145, 32, Alpha\n146, 33, Bravo\n", "-E145,/32,"),
                                 ("145E 32N Alpha\n146:00 33:00:00N Bravo\n", "-E+145/.32e2"),
                                 ("+145 +32 Alpha\n146.0 33.0 Bravo\n", "-E145:00E/32:0N")):
            with self.subTest(lines=lines, epicentre=epicentre):
                self.write("listed.txt", lines)
                out, _ = self.expect_run(["sea.b", epicentre, "-Tout.b", "-Alisted.txt"])
                self.assertEqual(out, plain)

    def run_list(self, name, text, args):
        self.write(name, text)
        return args


class SubRegion(BadInput):
    def test_region_beyond_numbers(self):
        for value in ["nan/150/30/35", "140/nan/30/35", "140/150/nan/35", "140/150/30/nan",
                      "inf/inf/30/35", "-inf/inf/30/35", "140/150/-inf/inf",
                      "-1e308/1e308/-1e308/1e308", "140/1e308/30/35", "1e308/1e308/30/35",
                      "-1e308/150/30/35", "140/150/30/1e308"]:
            with self.subTest(value=value):
                self.expect_status(["sea.b", "-E145/32", "-R" + value, "-Tout.b"], 29)

    def test_region_wider_than_memory(self):
        # On the whole earth east is not bounded by the grid: the array of the
        # region asked for is too large to hold.
        for value in ["0/1e308/-10/10", "-1e308/10/-10/10"]:
            with self.subTest(value=value):
                self.expect(["globe.b", "-E5/0", "-R" + value, "-Tout.b"], 31,
                            MEMORY_LIMIT % "globe.b")

    def test_bounds_no_turn_can_move(self):
        # One column (wider grids there are no grids on the sphere), west edge
        # 2^63 - 2048: a turn of 360 is below the spacing of doubles.
        values = struct.pack("<3f", -100.0, -100.0, -100.0)
        west = 2.0 ** 63 - 2048
        self.write("far.b", raw_header(nx=1, ny=3, x_min=west, x_max=west, y_min=0.0, y_max=2.0,
                                       x_inc=1.0, y_inc=1.0) + values)
        self.expect_status(["far.b", "-E0/1", "-R0x1p63/0x1.000001p63/0/1", "-Tout.b"], 29)
        # West edge 1e20: a bound of 1e300 brought near in one step lands at 0,
        # some 10^17 turns away.
        self.write("far.b", raw_header(nx=1, ny=3, x_min=1e20, x_max=1e20, y_min=0.0, y_max=2.0,
                                       x_inc=1.0, y_inc=1.0) + values)
        for value in ("1e300/1e300/0/1", "-1e300/-1e300/0/1"):
            with self.subTest(value=value):
                self.expect_status(["far.b", "-E0/1", "-R" + value, "-Tout.b"], 29)

    def test_fields_longer_than_their_buffers(self):
        # Cut to their buffers, four equal fields ask for the whole grid; refused is fine too.
        args = ["sea.b", "-E145/32", "-R%s/%s/%s/%s" % (("1" * 5000,) * 4), "-Tout.b"]
        rc, out, err = self.run_client(args)
        if rc != 0:
            self.expect_refused(args)


class FarLongitudes(BadInput):
    """A grid whose west edge is 2^63, where doubles lie 2048 apart, so that no
    number of turns of 360 moves a longitude. Its columns lie 2048 degrees
    apart, off the sphere, and it is refused as it is read, as bathymetry and
    as a travel-time grid; the library's own answers to such positions are in
    extreme_values_test."""

    def setUp(self):
        super().setUp()
        west = 2.0 ** 63
        remark = b"0 0 0 0 0 0 0 0 0 [x, y, M, D, Y, hh, mm, ss, rate (s/km)]"
        write_grid(self.path("far.b"), [1.0] * 33, 11, 3, (west, west + 20480, 0, 2),
                   remark=remark)

    def test_wide_grid_is_refused(self):
        refusal = ("qelAPI: File far.b: its x increment 2048 is not a step between 0 and 360 "
                   "degrees\n" + status_text(21))
        for lon in ("0x1.0000000000001p63", "0x1.fffffffffffffp62"):
            with self.subTest(lon=lon):
                self.expect(["far.b", "-E%s/1" % lon, "-Tout.b"], 1, refusal)
        self.write("far.txt", "0x1.0000000000001p63 1 A\n")
        self.expect(["-P", "-Tfar.b", "-Afar.txt"], 1, refusal)

class OptionValues(BadInput):
    def test_values_far_outside_their_ranges(self):
        base = ["sea.b", "-E145/32", "-Tout.b", "-Astations.txt"]
        s_radius = "qel_client: Error in -S:  Search radius must be > 0!\n"
        s_depth = "qel_client: Error in -S:  water depth must be <= 0!\n"
        z_depth = "qel_client: Error in -Z:  water depth must be <= 0!\n"
        d_range = "qel_client: Error in -D:  water depth out of range!\n"
        out_of_range = "qel_client: Error in -O: time of earthquake out of range!\n"
        exits = [
            (["-N999999999999"], 1, status_text(9)),
            (["-N-999999999999"], 1, status_text(9)),
            (["-N" + "9" * 400], 1, status_text(9)),
            (["-Nnan"], 1, status_text(9)),
            (["-S-1e308"], 6, s_radius),
            (["-S-inf"], 6, s_radius),
            (["-S1e308/1e308"], 6, s_depth),
            (["-S5/inf"], 6, s_depth),
            (["-D1e308"], 1, status_text(30)),
            (["-Dinf"], 1, status_text(30)),
            (["-D-1e308"], 6, d_range),
            (["-D-inf"], 6, d_range),
            (["-Dnan"], 6, d_range),
            (["-Z1e308"], 6, z_depth),
            (["-O2011/99999999999/11/05/46/24"], 4, out_of_range),
            (["-O2011/03/99999999999/05/46/24"], 4, out_of_range),
            (["-O2011/03/11/99999999999/46/24"], 4, out_of_range),
            (["-O2011/03/11/05/-99999999999/24"], 4, out_of_range),
            (["-o2011/03/11/05/46/99999999999"], 4, out_of_range),
        ]
        for extra, code, err in exits:
            with self.subTest(args=extra):
                self.expect(base + extra, code, err, untouched=code != 1)
        # Accepted, since only the sign is checked: the run completes.
        for extra in (["-S1e308"], ["-S0"], ["-Snan"], ["-D-3e38"],
                      ["-Z-1e308"], ["-Znan"],
                      ["-O99999999999/01/01/00/00/00"], ["-O-99999999999/01/01/00/00/00"],
                      ["-o-2147483648/01/01/00/00/00"], ["-O" + "9" * 400 + "/1/1/0/0/0"]):
            with self.subTest(args=extra):
                out, err = self.expect_run(base + extra)
                self.assertTrue(out.startswith(TABLE_HEADER), (extra, out))
                self.assertEqual(len(out.splitlines()), 3)
        # A station depth no node reaches leaves every station without a time.
        out, err = self.expect_run(base + ["-Z-1e308"])
        self.assertEqual(err.count("no ETA determined"), 2)
        self.assertEqual(out.count("N/A"), 2)

    def test_relocation_limits(self):
        # The epicentre on the dry corner, the search as wide or as deep as can be.
        base = ["sea.b", "-E140/35", "-Tout.b"]
        self.expect_run(base + ["-S1e308"])
        self.expect_run(base + ["-Sinf"])
        self.expect_status(base + ["-S1e308/-1e308"], 7)
        self.expect_status(base + ["-S0"], 7)
        self.expect_status(base, 5)

    def test_names_longer_than_their_buffers(self):
        long = "x" * 10000
        self.expect(["sea.b", "-E145/32", "-A" + long], 1,
                    "qel_client: Could not open station file %s\n" % long)
        self.expect(["sea.b", "-e" + long], 1,
                    "qel_client: Could not open epicenter file %s\n" % long)
        rc, err = self.expect_refused([long, "-E145/32", "-Tout.b"])
        self.assertEqual(rc, 1)
        self.expect_status(["sea.b", "-E145/32", "-T" + long], 20)


if __name__ == "__main__":
    unittest.main(verbosity=2)
