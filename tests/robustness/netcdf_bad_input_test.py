"""Bad netCDF input through the whole program: each file ends the run with a
message that names the file and the reason, the status that fits, and exit
code 1 (31 for a variable beyond the memory limit); never a crash, a hang or
an absurd allocation."""
import os
import shutil
import subprocess
import unittest

import netcdf_files as nc
import qel_run as q

X = [140.0 + 0.5 * i for i in range(9)]
Y = [30.0 + 0.5 * j for j in range(5)]
VALUES = [-1000.0 - i for i in range(45)]
MEMORY_LIMIT = ("qelAPI: File %s requires more memory than is available in 32-bit mode.\n"
                "qelAPI: Recompile and run in 64-bit mode.\n")


def cdl_file(path, text, kind="netCDF-4"):
    with open(path + ".cdl", "w") as f:
        f.write(text)
    subprocess.run(["ncgen", "-k", kind, "-o", path, path + ".cdl"], check=True)


def truncated_classic(tmp):
    path = os.path.join(tmp, "cut.nc")
    nc.write_nc(path, X, Y, VALUES, kind="classic")
    size = os.path.getsize(path)
    with open(path, "r+b") as f:
        f.truncate(size - 40)
    return "cut.nc"


def truncated_netcdf4(tmp):
    path = os.path.join(tmp, "cut4.nc")
    nc.write_nc(path, X, Y, VALUES, compress=True)
    with open(path, "r+b") as f:
        f.truncate(os.path.getsize(path) // 2)
    return "cut4.nc"


def junk(tmp):
    with open(os.path.join(tmp, "junk.grd"), "wb") as f:
        f.write(bytes(range(256)) * 8)
    return "junk.grd"


def plain_hdf5(tmp):
    # An HDF5 file that netCDF did not write: a 2-D dataset without dimension scales.
    shutil.copy(os.path.join(q.SOURCE, "tests", "data", "grid", "hdf5_dataset.h5"),
                os.path.join(tmp, "plain.nc"))
    return "plain.nc"


def one_dimensional(tmp):
    cdl_file(os.path.join(tmp, "flat.nc"),
             "netcdf f { dimensions: x = 3 ; variables: double x(x) ; float depth(x) ; "
             "data: x = 1, 2, 3 ; depth = -1, -2, -3 ; }")
    return "flat.nc"


def no_coordinates(tmp):
    cdl_file(os.path.join(tmp, "bare.nc"),
             "netcdf b { dimensions: x = 3 ; y = 2 ; variables: float z(y, x) ; "
             "data: z = -1, -2, -3, -4, -5, -6 ; }")
    return "bare.nc"


def uneven(tmp):
    x = list(X)
    x[4] += 0.2
    nc.write_nc(os.path.join(tmp, "uneven.nc"), x, Y, VALUES)
    return "uneven.nc"


def beyond_memory(tmp):
    n = 40000
    x = ", ".join(repr(i / 256) for i in range(n))
    y = ", ".join(repr((i - n // 2) / 256) for i in range(n))
    cdl_file(os.path.join(tmp, "huge.nc"),
             "netcdf h { dimensions: x = %d ; y = %d ; variables: double x(x) ; double y(y) ; "
             "float z(y, x) ; z:_ChunkSizes = 1024, 1024 ; data: x = %s ; y = %s ; }"
             % (n, n, x, y))
    return "huge.nc"


def floats(count):
    return ", ".join("%d.f" % (-5000 - k) for k in range(count))


def grid(name, x=X, y=Y, values=VALUES, kind="netCDF-4", **kw):
    """A maker of the small grid with some of its parts changed."""
    def make(tmp):
        nc.write_nc(os.path.join(tmp, name), x, y, values, kind=kind, **kw)
        return name
    return make


def several_fills(count):
    # ncgen writes a single _FillValue only: the values go under a name of the
    # same length, renamed in the classic file's header.
    def make(tmp):
        path = os.path.join(tmp, "fills.nc")
        nc.write_nc(path, X, Y, VALUES, kind="classic",
                    attributes="z:_FillValuX = %s ;" % floats(count))
        with open(path, "rb") as f:
            data = f.read()
        with open(path, "wb") as f:
            f.write(data.replace(b"_FillValuX", b"_FillValue", 1))
        return "fills.nc"
    return make


def swapped_dimensions(tmp):
    # Depth stored as z(lon, lat): the reader takes the last dimension as x.
    cdl_file(os.path.join(tmp, "swapped.nc"),
             'netcdf s { dimensions: lon = 9 ; lat = 5 ; variables: double lon(lon) ; '
             'lon:units = "degrees_east" ; double lat(lat) ; lat:units = "degrees_north" ; '
             "float z(lon, lat) ; data: lon = %s ; lat = %s ; z = %s ; }"
             % (", ".join(map(repr, X)), ", ".join(map(repr, Y)),
                ", ".join(repr(v) for v in VALUES)))
    return "swapped.nc"


ONE_INFINITE = VALUES[:2] + [float("-inf")] + VALUES[3:]
SHORTS = [-1 - (i % 7) for i in range(45)]


# (what, file maker, name suffix, status or exit code 31, words of the reason)
CASES = [
    ("a classic file cut short", truncated_classic, "", 24, "cut short"),
    ("a netCDF-4 file cut short", truncated_netcdf4, "", 21, "cannot be read as netCDF"),
    ("junk bytes", junk, "", 21, "cannot be read as netCDF"),
    ("HDF5 that netCDF did not write", plain_hdf5, "", 21, "no coordinate variable"),
    ("only one-dimensional variables", one_dimensional, "", 21, "no two-dimensional variable"),
    ("no coordinate variables", no_coordinates, "", 21, "no coordinate variable"),
    ("uneven coordinates", uneven, "", 21, "not evenly spaced"),
    ("a variable that does not exist", uneven, "?depth", 21, "no variable 'depth'"),
    ("values of bytes", grid("bytes.nc", value_type="byte", values=[-1] * 45), "", 1,
     "holds values other than"),
    ("a file that does not exist", lambda tmp: "absent.nc", "", 19, "No such file"),
    ("a variable beyond the memory limit", beyond_memory, "", 31, None),
    ("_FillValue of 2 values", several_fills(2), "", 21, "z:_FillValue holds 2 values, not one"),
    ("_FillValue of 4000 values", several_fills(4000), "", 21,
     "z:_FillValue holds 4000 values, not one"),
    ("node_offset of 2 values", grid("no2.nc", global_attributes=":node_offset = 1, 1 ;"), "",
     21, "attribute :node_offset holds 2 values, not one"),
    ("node_offset of 4000 values",
     grid("no4k.nc", global_attributes=":node_offset = %s ;" % ", ".join(["1"] * 4000)), "",
     21, "attribute :node_offset holds 4000 values, not one"),
    ("scale_factor of 2 values", grid("sf2.nc", attributes="z:scale_factor = 1., 2. ;"), "",
     21, "z:scale_factor holds 2 values, not one"),
    ("scale_factor of 4000 values", grid("sf4k.nc", attributes="z:scale_factor = %s ;"
                                         % floats(4000)), "",
     21, "z:scale_factor holds 4000 values, not one"),
    ("add_offset of 2 values", grid("ao2.nc", attributes="z:add_offset = 0., 1. ;"), "", 21,
     "z:add_offset holds 2 values, not one"),
    ("missing_value as text", grid("ft.nc", kind="classic", attributes='z:missing_value = "-1" ;'),
     "", 21, "z:missing_value is not a number"),
    ("scale_factor NaN", grid("sfn.nc", attributes="z:scale_factor = NaN ;"), "", 21,
     "z:scale_factor is not a finite single-precision number"),
    ("-Inf stored", grid("inf.nc", values=ONE_INFINITE), "", 24,
     "holds an infinite value, at 141/30"),
    ("-Inf from scale_factor 1e38 on shorts",
     grid("sf38.nc", values=SHORTS, value_type="short", attributes="z:scale_factor = 1e38 ;"),
     "", 24, "holds an infinite value, at 141.5/30"),
    ("latitudes 80 to 100", grid("polar.nc", y=[80.0 + 5 * j for j in range(5)]), "", 21,
     "its latitudes run from 80 to 100, beyond a pole"),
    ("dimensions swapped: latitudes 140 to 144", swapped_dimensions, "", 21,
     "its latitudes run from 140 to 144, beyond a pole"),
    ("x step 1e300", grid("wide.nc", x=[0.0, 1e300], values=VALUES[:10]), "", 21,
     "its x increment 1e+300 is not a step between 0 and 360 degrees"),
]

MESSAGES = {1: "Grid format not recognized!", 19: "Error opening file for reading!",
            21: "Error reading grid header", 24: "Error reading grid data"}


class BadNetcdf(unittest.TestCase):
    def setUp(self):
        nc.tools_or_skip(self, "ncgen")

    def test_each_file_ends_with_its_reason(self):
        for what, make, suffix, status, reason in CASES:
            with self.subTest(what), q.tempdir() as tmp:
                name = make(tmp) + suffix
                p = subprocess.run([q.CLIENT, name, "-E142/31", "-Tout.b"], cwd=tmp,
                                   capture_output=True, text=True, timeout=120,
                                   env=dict(os.environ, QEL_DIR=os.path.join(tmp, "nowhere")))
                if status == 31:
                    self.assertEqual((p.returncode, p.stderr), (31, MEMORY_LIMIT % name))
                    continue
                file = name.split("?")[0]
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertEqual(p.stderr, "qelAPI: netCDF file %s: %s\n%s: [err=%d] %s\n" % (
                    file, p.stderr.split(": ", 2)[2].split("\n")[0], q.CLIENT, status,
                    MESSAGES[status]))
                self.assertIn(reason, p.stderr)
                self.assertFalse(os.path.exists(os.path.join(tmp, "out.b")))


class SeveralMissingValues(unittest.TestCase):
    def setUp(self):
        nc.tools_or_skip(self, "ncgen")

    def test_every_value_of_missing_value_marks_no_data(self):
        # The same travel times as from the grid with NaN at those nodes.
        for count in (2, 4000):
            with self.subTest(count=count), q.tempdir() as tmp:
                marked = list(VALUES)
                marked[5], marked[30] = -5000.0, -5000.0 - (count - 1)
                nc.write_nc(os.path.join(tmp, "marked.nc"), X, Y, marked,
                            attributes="z:missing_value = %s ;" % floats(count))
                nc.write_nc(os.path.join(tmp, "nan.nc"), X, Y,
                            [float("nan") if v <= -5000 else v for v in marked])
                times = []
                for name in ("marked.nc", "nan.nc"):
                    rc, out, err = q.run([name, "-E142/31", "-N8", "-Tout.b"], tmp)
                    self.assertEqual((rc, err), (0, ""))
                    times.append([None if v != v else q.float_bits(v) for v in q.read_grid(
                        os.path.join(tmp, "out.b"), False)[1]])
                self.assertEqual(times[0], times[1])
                # Output rows run from the north; both marked nodes are land.
                self.assertEqual([times[0][(4 - 0) * 9 + 5], times[0][(4 - 3) * 9 + 3]],
                                 [None, None])


class WithoutNetcdf(unittest.TestCase):
    def test_a_build_without_netcdf_says_how_to_convert(self):
        if nc.netcdf_built():
            self.skipTest("this build reads netCDF")
        with q.tempdir() as tmp:
            p = subprocess.run([q.CLIENT, "bathy.nc", "-E142/31"], cwd=tmp, capture_output=True,
                               text=True, timeout=60)
            self.assertEqual(p.returncode, 1)
            self.assertIn("qelAPI: netCDF file bathy.nc: this build was made without netCDF; "
                          "convert the file to a native grid first: gmt grdconvert bathy.nc "
                          "grid.b=bf\n", p.stderr)


if __name__ == "__main__":
    unittest.main()
