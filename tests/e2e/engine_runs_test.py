"""Whole-program runs on small grids whose answer is known without the program."""
import math
import os
import unittest

import qel_run as q

NAN = float("nan")


class UniformOcean(unittest.TestCase):
    """Along the equator row of a uniform ocean every step east costs the same
    ray time, accumulated in single precision, as the slowness formula says."""

    def test_times_along_the_equator(self):
        nx, ny, depth = 21, 3, -4000.0
        region = (0.0, 2.0, -0.1, 0.1)
        with q.tempdir() as tmp:
            q.write_grid(os.path.join(tmp, "ocean.b"), [depth] * (nx * ny), nx, ny, region)
            code, out, err = q.run(["ocean.b", "-E0/0", "-N8", "-B", "-Tt.b"], tmp)
            self.assertEqual((code, err), (0, ""))
            _, times = q.read_grid(os.path.join(tmp, "t.b"), short=False)
        g = 9.7803267715
        s = q.f32(-1.0 / math.sqrt(g * -depth))
        half_dx = 0.1 * 0.5 * 111195.05197665232
        step = q.f32(q.f32(s + s) * half_dx)
        t = 0.0
        row = times[nx:2 * nx]
        for k in range(nx):
            if k:
                t = q.f32(t - step)
            hours = q.f32(t * 0.0002777777777777778)
            self.assertEqual(q.float_bits(row[k]), q.float_bits(hours), "column %d" % k)


class Basins(unittest.TestCase):
    """An enclosed lake is never reached: its nodes are counted in the warning
    and come out as NaN; land stays NaN; the open sea gets times."""

    def test_landlocked_lake(self):
        rows = [
            "~~~~~~~~~~",
            "~~~~~~~~~~",
            "~~#####~~~",
            "~~#ooo#~~~",
            "~~#ooo#~~~",
            "~~#####~~~",
            "~~~~~~~~~~",
        ]
        nx, ny = len(rows[0]), len(rows)
        cells = "".join(rows)
        values = [1.0 if c == "#" else -100.0 for c in cells]
        with q.tempdir() as tmp:
            q.write_grid(os.path.join(tmp, "lake.b"), values, nx, ny, (0, 9, 0, 6))
            code, out, err = q.run(["lake.b", "-E0/6", "-N16", "-Tt.b"], tmp)
            self.assertEqual(code, 0, err)
            self.assertEqual(err, "\nqelAPI: Warning: 6 Landlocked nodes not reached\n")
            _, times = q.read_grid(os.path.join(tmp, "t.b"), short=False)
        for c, t in zip(cells, times):
            if c == "~":
                self.assertFalse(math.isnan(t))
            else:
                self.assertTrue(math.isnan(t))


class PeriodicGrid(unittest.TestCase):
    """A global gridline grid repeats its first column as its last: the two
    come out equal, and the front crosses the date line."""

    def test_last_column_equals_first(self):
        nx, ny = 37, 19  # 10 degrees, -90..90
        values = []
        for j in range(ny):
            lat = 90 - 10 * j
            values += [1.0 if abs(lat) >= 80 else -3000.0] * nx
        with q.tempdir() as tmp:
            q.write_grid(os.path.join(tmp, "globe.b"), values, nx, ny, (0, 360, -90, 90))
            code, out, err = q.run(["globe.b", "-E350/0", "-N32", "-Tt.b"], tmp)
            self.assertEqual((code, err), (0, ""))
            _, times = q.read_grid(os.path.join(tmp, "t.b"), short=False)
        for j in range(ny):
            first, last = times[j * nx], times[j * nx + nx - 1]
            self.assertEqual(q.float_bits(first), q.float_bits(last), "row %d" % j)
        equator = times[9 * nx:10 * nx]
        # 20 degrees east of the source across the date line equals 20 degrees west.
        self.assertEqual(equator[1], equator[33])


if __name__ == "__main__":
    unittest.main()
