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
    cdl_file(os.path.join(tmp, "huge.nc"),
             "netcdf h { dimensions: x = %d ; y = %d ; variables: double x(x) ; double y(y) ; "
             "float z(y, x) ; z:_ChunkSizes = 1024, 1024 ; data: x = %s ; y = %s ; }"
             % (n, n, ", ".join("%d" % i for i in range(n)), ", ".join("%d" % i for i in range(n))))
    return "huge.nc"


# (what, file maker, name suffix, status or exit code 31, words of the reason)
CASES = [
    ("a classic file cut short", truncated_classic, "", 24, "cut short"),
    ("a netCDF-4 file cut short", truncated_netcdf4, "", 21, "cannot be read as netCDF"),
    ("junk bytes", junk, "", 21, "cannot be read as netCDF"),
    ("HDF5 that netCDF did not write", plain_hdf5, "", 23, "no coordinate variable"),
    ("only one-dimensional variables", one_dimensional, "", 23, "no two-dimensional variable"),
    ("no coordinate variables", no_coordinates, "", 23, "no coordinate variable"),
    ("uneven coordinates", uneven, "", 23, "not evenly spaced"),
    ("a variable that does not exist", uneven, "?depth", 23, "no variable 'depth'"),
    ("a file that does not exist", lambda tmp: "absent.nc", "", 19, "No such file"),
    ("a variable beyond the memory limit", beyond_memory, "", 31, None),
]

MESSAGES = {19: "Error opening file for reading!", 21: "Error reading grid header",
            23: "Error trying to byte-swab header", 24: "Error reading grid data"}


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
