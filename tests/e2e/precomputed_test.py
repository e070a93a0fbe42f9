"""A travel-time grid written by one run and loaded by a later one (-P) reports
the same arrivals: its origin time survives in UTC and in local time (a zone
with daylight-saving time on a summer date), and an integer grid comes back in
hours."""
import os
import re
import unittest

import qel_run as q

PACIFIC = q.src("examples", "pacific10m.i2")
STATIONS = "144.65 13.44 Guam\n142.18 27.10 Chichijima\n141.50 38.30 Onagawa\n"
COMPUTE = [PACIFIC, "-R130/160/10/45", "-E142.37/38.30", "-N32", "-Ast.txt"]


def arrival_seconds(line):
    """Seconds since midnight of the arrival instant in a table line."""
    hh, mm, ss = re.search(r" (\d\d):(\d\d):(\d\d) ", line).groups()
    return int(hh) * 3600 + int(mm) * 60 + int(ss)


class Precomputed(unittest.TestCase):
    def setUp(self):
        self._tmp = q.tempdir()
        self.tmp = self._tmp.name
        with open(os.path.join(self.tmp, "st.txt"), "w") as f:
            f.write(STATIONS)

    def tearDown(self):
        self._tmp.cleanup()

    def run_ok(self, args, tz="UTC"):
        code, out, err = q.run(args, self.tmp, tz=tz)
        self.assertEqual((code, err), (0, ""), args)
        return out

    def test_origin_time_survives(self):
        for tz, origin, extra in [
            ("UTC", "-O2011/03/11/05/46/24", ["-U"]),
            ("America/Los_Angeles", "-o2011/07/01/12/00/00", []),
        ]:
            with self.subTest(tz=tz):
                computed = self.run_ok(COMPUTE + [origin, "-Tg.b"] + extra, tz)
                loaded = self.run_ok(["-P", "-Tg.b", "-Ast.txt"] + extra, tz)
                self.assertEqual(loaded, computed)
                self.assertIn(" Fri Jul 01 12:45:59 2011 " if tz != "UTC"
                              else " Fri Mar 11 06:32:23 2011 ", computed)

    def test_integer_grid_comes_back_in_hours(self):
        floats = self.run_ok(COMPUTE + ["-O2011/03/11/05/46/24", "-U", "-Tg.b"]).splitlines()
        self.run_ok(COMPUTE + ["-O2011/03/11/05/46/24", "-I", "-Tg.i2"])
        shorts = self.run_ok(["-P", "-I", "-Tg.i2", "-Ast.txt", "-U"]).splitlines()
        self.assertEqual(len(shorts), len(floats))
        self.assertEqual(shorts[0], floats[0])
        for a, b in zip(floats[1:], shorts[1:]):
            self.assertEqual(a[:40], b[:40])  # position and name
            # Integer grids hold units of 10 s.
            self.assertLessEqual(abs(arrival_seconds(a) - arrival_seconds(b)), 5)

    def test_tidetool_and_depth_search(self):
        self.run_ok(COMPUTE + ["-Tg.b"])
        tide = self.run_ok(["-PT", "-Tg.b", "-Ast.txt"]).splitlines()
        self.assertEqual(tide[0], "141.5\t38.3\tOnagawa\t0.766269")
        deep = self.run_ok([PACIFIC, "-P", "-Tg.b", "-Ast.txt", "-Z-100"]).splitlines()
        self.assertTrue(deep[0].endswith("||-DEPTH-m-"))
        # The coastal gauge moves to the nearest node at least 100 m deep.
        self.assertEqual(deep[1].split()[:2], ["38.3333", "141.8333"])
        self.assertTrue(deep[1].endswith("-205.0"))


if __name__ == "__main__":
    unittest.main()
