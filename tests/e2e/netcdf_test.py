"""netCDF grids through the whole program: a computation on a netCDF file and
on the native twin GMT converts it to gives the same travel-time grid and ETA
table to the byte; the netCDF travel-time grids it writes read in GMT as the
native ones do and load again with -P; and an output grid is replaced only
once it is complete, whatever stops the writer."""
import os
import resource
import signal
import unittest

import netcdf_files as nc
import qel_run as q

PACIFIC = q.src("examples", "pacific10m.i2")
GLOBAL1_PIXEL = q.src("tests", "data", "etopo60_global.b")
GLOBAL3_GRIDLINE = q.src("tests", "data", "e2e", "global3deg_gridline.b")
STATIONS = "144.65 13.44 Guam\n-157.87 21.31 Honolulu\n-70.32 -18.48 Arica\n166.44 -22.29 Noumea\n"
# Within every sub-region of the runs below.
NEAR = "166.44 -22.29 Noumea\n-171.76 -13.82 Apia\n"


def gebco_layout(tmp):
    """The 1-degree global grid as GEBCO ships: cell centres from -179.5, north
    first, no attributes, netCDF-4 compressed floats."""
    nx, ny, _, _, v = nc.native_grid(GLOBAL1_PIXEL, False)
    rows = [v[j * nx:(j + 1) * nx] for j in range(ny)]
    values = [x for row in rows for x in row[160:] + row[:160]]
    x = [-179.5 + i for i in range(nx)]
    y = [89.5 - j for j in range(ny)]
    nc.write_nc(os.path.join(tmp, "gebco.nc"), x, y, values, compress=True)
    return "gebco.nc"


def packed_shorts(tmp):
    """The 3-degree gridline grid over 0..360 as 16-bit integers with scale,
    offset and _FillValue, south first, in a classic file."""
    nx, ny, _, (west, _, south, north), v = nc.native_grid(GLOBAL3_GRIDLINE, False)
    rows = [v[j * nx:(j + 1) * nx] for j in range(ny)][::-1]
    raw = [-32768 if z != z else round((z + 1000.0) / 0.5) for row in rows for z in row]
    x = [west + 3.0 * i for i in range(nx)]
    y = [south + 3.0 * j for j in range(ny)]
    nc.write_nc(os.path.join(tmp, "packed.nc"), x, y, raw, kind="classic", value_type="short",
                attributes="z:scale_factor = 0.5 ; z:add_offset = -1000. ; z:_FillValue = -32768s ;")
    return "packed.nc"


def pacific_ints(tmp):
    """The 10-minute Pacific grid as 32-bit integers with missing_value, north
    first, in a 64-bit offset file, with GMT's attributes."""
    nx, ny, _, (west, east, south, north), v = nc.native_grid(PACIFIC, True)
    d = (east - west) / (nx - 1)
    x = [west + d * i for i in range(nx)]
    y = [north - d * j for j in range(ny)]
    values = [-99999 if z == 32767 else z for z in v]
    nc.write_nc(os.path.join(tmp, "pacific.nc"), x, y, values, kind="64-bit offset",
                value_type="int", attributes="z:missing_value = -99999 ;",
                global_attributes=":node_offset = 0 ;",
                coord_attributes=("x:actual_range = %r, %r ;" % (west, east),
                                  "y:actual_range = %r, %r ;" % (south, north)))
    return "pacific.nc"


def pacific_cells(tmp):
    """The Pacific values as regional cell centres (pixel registration that
    only the coordinates tell), south first, plain netCDF-4 floats."""
    nx, ny, _, (west, _, _, north), v = nc.native_grid(PACIFIC, True)
    d = 1.0 / 6.0
    x = [west + d / 2 + d * i for i in range(nx)]
    y = [north - d / 2 - d * j for j in range(ny)][::-1]
    rows = [v[j * nx:(j + 1) * nx] for j in range(ny)][::-1]
    values = [float("nan") if z == 32767 else float(z) for row in rows for z in row]
    nc.write_nc(os.path.join(tmp, "cells.nc"), x, y, values)
    return "cells.nc"


# (what, file maker, runs: arguments after the grid, the output grid last)
TWINS = [
    ("GEBCO layout, global cell centres", gebco_layout, [
        ["-E142.37/38.30", "-N8", "-Ast.txt", "-Tout.b"],
        ["-R150/230/-50/10", "-E190/-20", "-N16", "-Asr.txt", "-Tout.b"],
    ]),
    ("16-bit integers with scale, offset and fill, 0..360", packed_shorts, [
        ["-E10/85", "-N16", "-I", "-Tout.i2"],
        ["-E181/-60", "-N32", "-D-100", "-R90/300/-80/60", "-Tout.b"],
    ]),
    ("32-bit integers, missing_value, north first", pacific_ints, [
        ["-R150/200/-30/10", "-E170/-10", "-N48", "-D-50", "-S2/-200", "-Asr.txt", "-Z-100",
         "-Tout.b"],
    ]),
    ("regional cell centres, south first", pacific_cells, [
        ["-E142.37/38.30", "-N16", "-Ast.txt", "-Tout.b"],
    ]),
]


class NetcdfTwins(unittest.TestCase):
    def setUp(self):
        nc.tools_or_skip(self, "ncgen", "gmt")

    def test_computations_match_the_native_twin(self):
        for what, make, runs in TWINS:
            with self.subTest(what), q.tempdir() as tmp:
                for station_file, text in (("st.txt", STATIONS), ("sr.txt", NEAR)):
                    with open(os.path.join(tmp, station_file), "w") as f:
                        f.write(text)
                name = make(tmp)
                nc.gmt(["grdconvert", name, "twin.b=bf"], tmp)
                for args in runs:
                    out = args[-1][2:]
                    results = []
                    for grid in (name, "twin.b"):
                        code, stdout, stderr = q.run([grid] + args, tmp)
                        with open(os.path.join(tmp, out), "rb") as f:
                            results.append((code, stdout, stderr, f.read()))
                    self.assertEqual(results[0][0], 0, results[0][2])
                    self.assertEqual(results[0], results[1], " ".join(args))


class BeyondTheMemoryLimit(unittest.TestCase):
    def test_a_region_of_a_15_second_global_grid_loads(self):
        # GEBCO's frame, 86400 x 43200 16-bit values (3.7 billion, left
        # unwritten, so the file stays small): the memory limit applies to the
        # region loaded, which is read by itself.
        nc.tools_or_skip(self, "ncgen")
        s = 1.0 / 240.0
        with q.tempdir() as tmp:
            cdl = os.path.join(tmp, "g.cdl")
            with open(cdl, "w") as f:
                f.write("netcdf g { dimensions: lon = 86400 ; lat = 43200 ; variables: "
                        'double lon(lon) ; lon:units = "degrees_east" ; double lat(lat) ; '
                        'lat:units = "degrees_north" ; short elevation(lat, lon) ; '
                        "elevation:_ChunkSizes = 240, 240 ; elevation:_DeflateLevel = 1 ; "
                        "data: lon = %s ; lat = %s ; }" % (
                            ", ".join(repr(-180 + s / 2 + i * s) for i in range(86400)),
                            ", ".join(repr(-90 + s / 2 + j * s) for j in range(43200))))
            import subprocess
            subprocess.run(["ncgen", "-k", "netCDF-4", "-o", os.path.join(tmp, "g.nc"), cdl],
                           check=True)
            with open(os.path.join(tmp, "st.txt"), "w") as f:
                f.write("179 35 A\n")
            code, out, err = q.run(["-P", "-Tg.nc", "-R175/185/30/40", "-Ast.txt"], tmp)
            self.assertEqual((code, err), (0, ""))
            self.assertIn(" A ", out)
            code, out, err = q.run(["-P", "-Tg.nc", "-Ast.txt"], tmp)
            self.assertEqual(code, 31)


def grdinfo(tmp, name):
    return nc.gmt(["grdinfo", "-C", name], tmp).split()[1:]


def grd2xyz(tmp, name):
    return [line.split() for line in nc.gmt(["grd2xyz", name], tmp).splitlines()]


COMPUTE = [PACIFIC, "-R130/200/-20/45", "-E142.37/38.30", "-N32", "-O2011/03/11/05/46/24", "-U"]
# A global pixel grid: GMT reads the registration from node_offset.
PIXEL_COMPUTE = [GLOBAL1_PIXEL, "-E142.37/38.30", "-N8", "-O2011/03/11/05/46/24", "-U"]


class NetcdfOutput(unittest.TestCase):
    def setUp(self):
        nc.tools_or_skip(self, "gmt")

    def test_gmt_reads_our_grids_and_P_loads_them_back(self):
        for compute in (COMPUTE, PIXEL_COMPUTE):
            with self.subTest(compute[0]):
                self.check_outputs(compute)

    def check_outputs(self, compute):
        with q.tempdir() as tmp:
            with open(os.path.join(tmp, "st.txt"), "w") as f:
                f.write("144.65 13.44 Guam\n166.62 19.29 Wake\n")
            for args in (["-Tt.b"], ["-Tt.nc"], ["-I", "-Tt.i2"], ["-I", "-Tt2.nc"]):
                code, _, err = q.run(compute + args, tmp)
                self.assertEqual(code, 0, err)
            native = grdinfo(tmp, "t.b=bf")
            # Region, z range, increments, sizes and registration as the native grid's.
            self.assertEqual(grdinfo(tmp, "t.nc"), native)
            self.assertEqual(grdinfo(tmp, "t2.nc"), native)
            self.assertEqual(grd2xyz(tmp, "t.nc"), grd2xyz(tmp, "t.b=bf"))
            hours = [row[2] for row in grd2xyz(tmp, "t.b=bf")]
            packed = [row[2] for row in grd2xyz(tmp, "t2.nc")]
            for a, b in zip(hours, packed):
                if a == "NaN" or float(a) > 91.0:
                    self.assertEqual(b, "NaN")
                else:
                    self.assertLessEqual(abs(float(a) - float(b)), 1 / 720 + 1e-6)
            title = nc.gmt(["grdinfo", "t.nc"], tmp)
            self.assertIn("Remark: 142.37 38.3 3 11 2011 5 46 24", title)
            # -P: the source description and hours come back as from the native grids.
            for native_args, nc_args in ((["-Tt.b"], ["-Tt.nc"]), (["-I", "-Tt.i2"], ["-I", "-Tt2.nc"])):
                expected = q.run(["-P", "-Ast.txt"] + native_args, tmp)
                got = q.run(["-P", "-Ast.txt"] + nc_args, tmp)
                self.assertEqual(expected[0], 0, expected[2])
                self.assertEqual(got, expected)


def limited_writes(limit, ignore_signal):
    def apply():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN if ignore_signal else signal.SIG_DFL)
    return apply


# Native targets in every build, netCDF ones where the build writes netCDF.
TARGETS = ("g.b", "g.nc") if nc.netcdf_built() else ("g.b",)


class SafeReplacement(unittest.TestCase):
    """A failed or killed writer leaves the earlier grid as it was and no
    temporary file; a link is followed, a directory never replaced."""

    def run_client(self, tmp, target, preexec=None):
        import subprocess
        env = dict(os.environ, TZ="UTC")
        return subprocess.run([q.CLIENT] + COMPUTE + ["-T" + target], cwd=tmp, env=env,
                              capture_output=True, text=True, preexec_fn=preexec, timeout=600)

    def test_failures_keep_the_earlier_grid(self):
        if q.sanitized_build():
            self.skipTest("the sanitizer runtime writes its own files under the limit")
        for target in TARGETS:
            with self.subTest(target), q.tempdir() as tmp:
                first = self.run_client(tmp, target)
                self.assertEqual(first.returncode, 0, first.stderr)
                with open(os.path.join(tmp, target), "rb") as f:
                    good = f.read()
                for what, preexec, killed in (
                        ("full file system", limited_writes(4096, True), False),
                        ("writer killed midway", limited_writes(4096, False), True)):
                    p = self.run_client(tmp, target, preexec)
                    if killed:
                        self.assertEqual(p.returncode, -signal.SIGXFSZ, what)
                    else:
                        self.assertEqual(p.returncode, 1, what)
                        self.assertRegex(p.stderr, r"\[err=2[025]\]", what)
                        self.assertEqual(sorted(os.listdir(tmp)), [target], what)
                    with open(os.path.join(tmp, target), "rb") as f:
                        self.assertEqual(f.read(), good, what)

    def test_targets_that_cannot_be_replaced(self):
        for target in TARGETS:
            with self.subTest(target), q.tempdir() as tmp:
                p = self.run_client(tmp, os.path.join("absent", target))
                self.assertEqual((p.returncode, p.stderr.strip()[-31:]),
                                 (1, "Error opening file for writing!"))
                os.mkdir(os.path.join(tmp, target))
                p = self.run_client(tmp, target)
                self.assertEqual(p.returncode, 1)
                self.assertTrue(os.path.isdir(os.path.join(tmp, target)))
                self.assertEqual(os.listdir(tmp), [target])

    def test_a_link_is_followed(self):
        for target in TARGETS:
            with self.subTest(target), q.tempdir() as tmp:
                os.mkdir(os.path.join(tmp, "real"))
                real = os.path.join(tmp, "real", target)
                with open(real, "wb") as f:
                    f.write(b"old")
                os.chmod(real, 0o640)
                os.symlink(os.path.join("real", target), os.path.join(tmp, "link"))
                p = self.run_client(tmp, "link")
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertTrue(os.path.islink(os.path.join(tmp, "link")))
                with open(real, "rb") as f:
                    self.assertGreater(len(f.read()), 892)
                self.assertEqual(os.stat(real).st_mode & 0o777, 0o640)
                self.assertEqual(os.listdir(os.path.join(tmp, "real")), [target])


if __name__ == "__main__":
    unittest.main()
