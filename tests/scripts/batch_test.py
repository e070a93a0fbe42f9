"""scripts/qel-batch with the local engine (GNU parallel): every output is what
qel_client writes for the same source, the CSV agrees with the ETA tables, a
bad source list is refused before anything runs, and a killed or failed run is
reported, kept apart and redone by the next run, which leaves the rest alone."""
import calendar
import fcntl
import os
import subprocess
import sys
import time
import types
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from batch_fixture import (BATCH, BUILD, SOURCES, STATIONS, PACIFIC, Folder, direct_run,  # noqa: E402
                           environment, killing_client, netcdf_missing, read, run_batch, tool_missing, write,
                           IN_CI)

OPTIONS = ["-N8"]
NO_NETCDF = netcdf_missing()


def table_rows(text):
    """Station name -> (arrival words, offset km) of an ETA table."""
    rows = {}
    for line in text.splitlines()[1:]:
        words = line[42:].split()
        rows[line[22:42].strip()] = (words[:-2], words[-2])
    return rows


def csv_rows(text):
    lines = text.splitlines()
    assert lines[0] == ("source,station,lon,lat,travel_time_h,arrival_utc,offset_km,"
                        "error_s_per_km"), lines[0]
    return [line.split(",") for line in lines[1:]]


def station_count():
    return sum(1 for line in read(STATIONS).splitlines() if line and line[0] not in "#>")


@unittest.skipIf(tool_missing("parallel") and not IN_CI, tool_missing("parallel"))
class LocalEngine(Folder):
    def test_outputs_are_those_of_direct_runs(self):
        sources = write(self.path("sources.txt"), SOURCES)
        out = self.path("out")
        p = run_batch(["--format", "b", "-j", "3", "--stations", STATIONS, sources, PACIFIC,
                       out, "--"] + OPTIONS)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(read(os.path.join(out, "failed.txt")), "")

        tables = {}
        for sid in ("tohoku", "maule", "kuril.1", "rupture"):
            with self.subTest(source=sid):
                grid, table = direct_run(self.dir, sid, OPTIONS)
                self.assertEqual(read(os.path.join(out, sid + ".b"), "rb"), grid)
                self.assertEqual(read(os.path.join(out, sid + ".eta")), table)
                tables[sid] = table_rows(table)

        rows = csv_rows(read(os.path.join(out, "etas.csv")))
        self.assertEqual(len(rows), 4 * station_count())
        self.assertEqual([r[0] for r in rows[::station_count()]],
                         ["tohoku", "maule", "kuril.1", "rupture"])
        for sid, station, lon, lat, hours, arrival, offset, rate in rows:
            with self.subTest(source=sid, station=station):
                words, table_offset = tables[sid][station]
                self.assertEqual("%.3f" % float(offset), table_offset)
                seconds = int(float(hours) * 3600 + 0.5)
                if sid in ("tohoku", "maule"):
                    # The table's instant (UTC) and the CSV's are the same second.
                    instant = calendar.timegm(time.strptime(" ".join(words), "%a %b %d %H:%M:%S %Y"))
                    self.assertEqual(arrival, time.strftime("%Y-%m-%dT%H:%M:%SZ",
                                                            time.gmtime(instant)))
                else:
                    # Without an origin time the table shows h m s, the seconds cut.
                    h, m, s = (int(w[:-1]) for w in words)
                    self.assertEqual(h * 3600 + m * 60 + s, int(float(hours) * 3600))
                    self.assertEqual(arrival, "")
                self.assertLessEqual(abs(seconds - int(float(hours) * 3600)), 1)

    @unittest.skipIf(NO_NETCDF, NO_NETCDF)
    def test_netcdf_grids_by_default(self):
        sources = write(self.path("sources.txt"), SOURCES)
        out = self.path("out")
        p = run_batch(["--stations", STATIONS, sources, PACIFIC, out, "--"] + OPTIONS)
        self.assertEqual(p.returncode, 0, p.stderr)
        for sid in ("tohoku", "maule", "kuril.1", "rupture"):
            with self.subTest(source=sid):
                grid, table = direct_run(self.dir, sid, OPTIONS, suffix="nc")
                self.assertEqual(read(os.path.join(out, sid + ".nc"), "rb"), grid)
                self.assertEqual(read(os.path.join(out, sid + ".eta")), table)

    def test_bad_source_lists_are_refused_before_any_run(self):
        write(self.path("two.txt"), "142 38\n")
        write(self.path("comma.txt"), "142.37, 38.30\n150:30E 10:30S\n")
        write(self.path("noname.txt"), "142.18 Chichijima\n")
        write(self.path("nan.txt"), "142 38\nnan 38\n")
        # The client reads a line in pieces of 511 bytes: the rest is a record.
        write(self.path("long.txt"), "142 38 " + "x" * 504 + " y z\n")
        write(self.path("latin1.txt"), "# C\xf4te\n142 38\n".encode("latin-1"))
        write(self.path("big.txt"), "142 38\n" * 200000)
        os.mkfifo(self.path("fifo"))
        cases = [  # line, what the message says
            ("ok1 142.37 38.30", None),
            ("a/b 142 38", "bad id"),
            ("ok1 150 40", "already used on line 1"),
            ("x1 142", "expected"),
            ("x2 142 95", "bad latitude"),
            ("x3 1e2 38", "bad longitude"),
            ("x4 142 38 2011/13/01/00/00/00", "out of range"),
            ("x5 142 38 2011/03/11", "yyyy/mm/dd/hh/mi/ss"),
            ("x6 142 38 2011/03/11/05/46/24 more", "expected"),
            ("x7 @missing.txt", "cannot read epicentre file"),
            ("x8 @two.txt", None),
            ("ok2 142:22E 38:18N  # comment", None),
            (b"x9 142 38 # \xff", "not UTF-8 text (byte 13)"),
            ("-h 142 38", "may not begin with '-'"),
            ("--help 142 38", "may not begin with '-'"),
            ("i" * 101 + " 142 38", "id of 101 characters (at most 100)"),
            ("i" * 100 + " 142 38", None),
            ("n1 abc 38", "bad longitude 'abc'"),
            ("n2 142 N/A", "bad latitude 'N/A'"),
            ("n3 +142.5 +38", None),
            ("e1 @comma.txt", None),
            ("e2 @noname.txt", "noname.txt:1: bad latitude 'Chichijima'"),
            ("e3 @nan.txt", "nan.txt:2: bad longitude 'nan'"),
            ("e4 @long.txt", "long.txt:1: bad longitude 'y'"),
            ("e5 @latin1.txt", "latin1.txt:1: not UTF-8 text (byte 4)"),
            ("e6 @big.txt", "is larger than 1 MiB"),
            ("e7 @/dev/zero", "epicentre file /dev/zero is not a regular file"),
            ("e8 @fifo", "is not a regular file"),
            ("e9 @.", "is not a regular file"),
            ("e10 @two .txt", "expected 'id @epicentre-file': one word"),
            ("e11 @two.txt 2011/03/11/05/46/24", "expected 'id @epicentre-file': one word"),
        ]
        text = b"".join((c[0] if isinstance(c[0], bytes) else c[0].encode()) + b"\n"
                        for c in cases)
        sources = write(self.path("sources.txt"), text)
        out = self.path("out")
        p = run_batch(["--format", "b", sources, PACIFIC, out], timeout=60)
        self.assertEqual(p.returncode, 2)
        self.assertNotIn("Traceback", p.stderr)
        for number, (line, reason) in enumerate(cases, 1):
            with self.subTest(line=line[:40]):
                where = "sources.txt:%d: " % number
                if reason:
                    self.assertIn(where, p.stderr)
                    self.assertIn(reason, p.stderr.split(where, 1)[1].splitlines()[0])
                else:
                    self.assertNotIn(where, p.stderr)
        self.assertFalse(os.path.exists(out))

        # SOURCES itself: bounded, and read without a traceback.
        p = run_batch(["--format", "b", "/dev/zero", PACIFIC, out], timeout=60)
        self.assertEqual((p.returncode, p.stderr),
                         (2, "qel-batch: /dev/zero is larger than 64 MiB\n"))

        # Forecast points are positions, without times or epicentre files.
        reverse = write(self.path("points.txt"), "p1 142 38 2011/03/11/05/46/24\np2 @two.txt\n")
        p = run_batch(["--reverse", "--format", "b", reverse, PACIFIC, out])
        self.assertEqual(p.returncode, 2)
        self.assertIn("points.txt:1: a forecast point takes no origin time", p.stderr)
        self.assertIn("points.txt:2: a forecast point is one position", p.stderr)

    def test_bad_station_files_are_refused_before_any_run(self):
        sources = write(self.path("sources.txt"), "a 142.37 38.30\n")
        out = self.path("out")
        for content, message in [
            (b"142.18 27.10 Chichijima\n142.18 Chichijima\n", "stations.txt:2: bad latitude"),
            (b"-155.06 19.73 Hilo\nN/A 19.73\n", "stations.txt:2: bad longitude 'N/A'"),
            (b"142.18\n", "stations.txt:1: no 'lon lat'"),
            (b"142.18 27.10 Chichi\xe9\n", "stations.txt:1: not UTF-8 text (byte 20)"),
        ]:
            with self.subTest(content=content):
                stations = write(self.path("stations.txt"), content)
                p = run_batch(["--format", "b", "--stations", stations, sources, PACIFIC, out])
                self.assertEqual(p.returncode, 2, p.stderr)
                self.assertIn("qel-batch: bad station file, no run started:", p.stderr)
                self.assertIn(message, p.stderr)
                self.assertFalse(os.path.exists(out))

    def test_coordinate_words_are_read_as_the_client_reads_them(self):
        # The client's reading of an epicentre file, from the source position
        # that it writes into the grid (%g), against qel-batch's decoding.
        batch = types.ModuleType("qel_batch")
        batch.__file__ = BATCH
        exec(compile(read(BATCH), BATCH, "exec"), batch.__dict__)
        for lon, lat in [("150:30E", "38.30,"), ("+150.25", "45N"), ("170.5,", "10:30S"),
                         ("150", "-10:30"), ("150", "-0:30"), ("150", "+12.5"),
                         ("150", "0x1A"), ("150", "1e1"), ("150", "12.5abc"), ("150", ".5"),
                         ("150", "20:"), ("150", "10::30"), ("150", "-10:30:36")]:
            with self.subTest(lon=lon, lat=lat):
                epicentre = write(self.path("epicentre.txt"), "%s %s\n" % (lon, lat))
                grid = self.path("t.b")
                subprocess.run([os.path.join(BUILD, "qel_client"), PACIFIC, "-e" + epicentre,
                                "-N8", "-T" + grid], check=True, capture_output=True)
                remark = read(grid, "rb")[732:892].split(b"\0")[0].split()  # the header's remark
                self.assertEqual([w.decode() for w in remark[:2]],
                                 ["%g" % batch.client_degrees(lon.encode(), "W"),
                                  "%g" % batch.client_degrees(lat.encode(), "S")])

    def test_bad_arguments(self):
        sources = write(self.path("sources.txt"), "a 142.37 38.30\n")
        out = self.path("out")
        for args, message in [
            (["--", "-E1/2"], "sets -E itself"),
            (["--", "-Tx.b"], "sets -T itself"),
            (["--", "other.i2"], "option expected"),
            (["-j", "0"], "positive"),
            (["--engine", "ssh"], "needs --hosts"),
        ]:
            with self.subTest(args=args):
                cut = args.index("--") if "--" in args else len(args)
                p = run_batch(args[:cut] + [sources, PACIFIC, out] + args[cut:])
                self.assertEqual(p.returncode, 2)
                self.assertIn(message, p.stderr)
        self.assertFalse(os.path.exists(out))
        p = run_batch(["-h"])
        self.assertEqual(p.returncode, 0)
        self.assertIn("usage: qel-batch", p.stdout)

    def test_one_batch_at_a_time_in_a_folder(self):
        sources = write(self.path("sources.txt"), "a 142.37 38.30\n")
        out = self.path("out")
        os.makedirs(os.path.join(out, ".qel-batch"))
        with open(os.path.join(out, ".qel-batch", "lock"), "w") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            p = run_batch(["--format", "b", sources, PACIFIC, out])
        self.assertEqual(p.returncode, 2)
        self.assertIn("another qel-batch is working in", p.stderr)
        self.assertFalse(os.path.exists(os.path.join(out, "a.b")))


@unittest.skipIf(tool_missing("parallel") and not IN_CI, tool_missing("parallel"))
class FailureAndResume(Folder):
    def test_killed_and_failed_runs_are_reported_and_redone(self):
        env = environment(QEL_CLIENT=killing_client(self.dir))
        sources = write(self.path("sources.txt"),
                        "\n".join(SOURCES.splitlines()[:4]) + "\nland -147.73 61.02\n")
        out = self.path("out")
        args = ["--format", "b", "--stations", STATIONS, sources, PACIFIC, out, "--"] + OPTIONS

        p = run_batch(args, env)
        self.assertEqual(p.returncode, 1, p.stderr)
        failed = dict((f[0], f[1:]) for f in
                      (line.split("\t") for line in read(os.path.join(out, "failed.txt")).splitlines()))
        self.assertEqual(sorted(failed), ["land", "maule"])
        self.assertEqual(failed["maule"], ["137", "killed by signal 9"])
        self.assertEqual(failed["land"][0], "1")
        self.assertIn("[err=5] Epicenter lies on land!", failed["land"][1])
        # Nothing of the killed run under a final name; the others are complete.
        self.assertFalse(os.path.exists(os.path.join(out, "maule.b")))
        self.assertFalse(os.path.exists(os.path.join(out, "maule.eta")))
        self.assertEqual(os.listdir(os.path.join(out, ".qel-batch", "work")), [])
        sources_in_csv = {r[0] for r in csv_rows(read(os.path.join(out, "etas.csv")))}
        self.assertEqual(sources_in_csv, {"tohoku", "kuril.1"})
        kept = {sid: os.stat(os.path.join(out, sid + ".b")).st_mtime_ns
                for sid in ("tohoku", "kuril.1")}

        # The second run redoes the two failed sources only.
        p = run_batch(args, env)
        self.assertEqual(p.returncode, 1, p.stderr)
        section = read(os.path.join(out, "batch.log")).split("# ")[-1]
        self.assertIn("2 run, 2 complete before, 1 failed", section)
        self.assertEqual(sorted(l.split("\t")[0] for l in section.splitlines()[1:]
                                if "skipped" not in l), ["land", "maule"])
        self.assertEqual(read(os.path.join(out, "failed.txt")).split("\t")[0], "land")
        for sid, mtime in kept.items():
            self.assertEqual(os.stat(os.path.join(out, sid + ".b")).st_mtime_ns, mtime)
        grid, table = direct_run(self.dir, "maule", OPTIONS)
        self.assertEqual(read(os.path.join(out, "maule.b"), "rb"), grid)
        self.assertEqual(read(os.path.join(out, "maule.eta")), table)
        self.assertEqual({r[0] for r in csv_rows(read(os.path.join(out, "etas.csv")))},
                         {"tohoku", "maule", "kuril.1"})

        # --force, and changed options, recompute the complete ones too.
        last_section = lambda: read(os.path.join(out, "batch.log")).split("# ")[-1]
        run_batch(["--force"] + args, env)
        self.assertIn("4 run, 0 complete before", last_section())
        run_batch(args, env)
        self.assertIn("1 run, 3 complete before", last_section())
        run_batch(args[:-1] + ["-N16"], env)
        self.assertIn("4 run, 0 complete before", last_section())
        grid, _ = direct_run(self.dir, "tohoku", ["-N16"])
        self.assertEqual(read(os.path.join(out, "tohoku.b"), "rb"), grid)


class EtaRows(Folder):
    def test_rows_keep_the_list_order_quote_names_and_leave_no_time_empty(self):
        stations = write(self.path("stations.txt"), "\n".join([
            "-155.06 19.73 Hilo",
            "135 -25 Alice Springs, inland",  # no ocean within the search: no time
            "142.18 27.10 Chichi \"jima\"",
            "-155.06 19.73",  # no name
        ]) + "\n")
        grid = self.path("t.b")
        subprocess.run([os.path.join(BUILD, "qel_client"), PACIFIC, "-E142.37/38.30", "-N8",
                        "-T" + grid], check=True, capture_output=True)
        p = subprocess.run([os.path.join(BUILD, "qel_eta_csv"), "src", "-T" + grid,
                            "-A" + stations, "-O2011/03/11/05/46/24"],
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        rows = p.stdout.splitlines()
        self.assertEqual(len(rows), 4)
        self.assertTrue(rows[0].startswith("src,Hilo,-155.06,19.73,"))
        self.assertEqual(rows[1], 'src,"Alice Springs, inland",135,-25,,,,')
        self.assertTrue(rows[2].startswith('src,"Chichi ""jima""",142.18,27.1,'))
        self.assertEqual(rows[3].split(","), ["src", ""] + rows[0].split(",")[2:])
        self.assertRegex(rows[0], r",\d+\.\d{6},2011-03-11T\d\d:\d\d:\d\dZ,\d+\.\d{3},")

    def test_arrival_is_empty_where_the_table_has_no_instant(self):
        # Years of four digits are written, later ones are not: the last
        # origin's arrivals fall on either side of the year 10000.
        for origin in ("2011/03/11/05/46/24", "99999/03/11/05/46/24", "9999/12/31/20/00/00"):
            with self.subTest(origin=origin):
                options = ["-T" + self.path("t.b"), "-A" + STATIONS, "-O" + origin]
                table = subprocess.run([os.path.join(BUILD, "qel_client"), PACIFIC,
                                        "-E142.37/38.30", "-N8", "-U"] + options,
                                       capture_output=True, text=True)
                csv = subprocess.run([os.path.join(BUILD, "qel_eta_csv"), "src"] + options,
                                     capture_output=True, text=True)
                self.assertEqual((csv.returncode, table.returncode), (0, 0),
                                 csv.stderr + table.stderr)
                instants = table_rows(table.stdout)
                written = set()
                for row in csv.stdout.splitlines():
                    fields = row.split(",")
                    words = instants[fields[1]][0]
                    expected = "" if words == ["N/A"] else time.strftime(
                        "%Y-%m-%dT%H:%M:%SZ",
                        time.strptime(" ".join(words), "%a %b %d %H:%M:%S %Y"))
                    self.assertEqual(fields[5], expected, fields[1])
                    written.add(expected != "")
                year = origin.split("/")[0]
                self.assertEqual(written, {"2011": {True}, "9999": {True, False}}.get(year, {False}))


if __name__ == "__main__":
    unittest.main()
