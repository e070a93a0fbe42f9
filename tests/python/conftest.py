"""Fixtures of the Python package's tests: the client to compare with, its
runs cached per command line, and the bundled grids."""
import os
import shutil
import subprocess

import numpy as np
import pytest

SOURCE = os.environ.get("QEL_SOURCE_DIR",
                        os.path.join(os.path.dirname(__file__), "..", ".."))
CLIENT = os.environ.get("QEL_CLIENT", "qel_client")
PACIFIC = os.path.join(SOURCE, "examples", "pacific10m.i2")
STATIONS = os.path.join(SOURCE, "examples", "pacific_stations.txt")
GLOBAL = os.path.join(SOURCE, "tests", "data", "etopo60_global.b")
RUPTURE = os.path.join(SOURCE, "tests", "data", "e2e", "tohoku_rupture.txt")
TOHOKU = (142.37, 38.30)
TOHOKU_ORIGIN = "2011-03-11T05:46:24"
TOHOKU_O = "-O2011/03/11/05/46/24"
HEADER_BYTES = 892


def netcdf_built():
    return os.environ.get("QEL_NETCDF", "1") == "1"


def needs(*tools):
    """Skips where a tool is missing, except in CI, where that fails."""
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        if os.environ.get("CI") == "true":
            pytest.fail("CI needs %s" % ", ".join(missing))
        pytest.skip("%s not installed" % ", ".join(missing))


class Client:
    """qel_client runs in a scratch folder: exit code, stdout, stderr."""

    def __init__(self, folder):
        self.folder = folder

    def run(self, *args, check=True):
        env = dict(os.environ, TZ="UTC")
        p = subprocess.run([CLIENT] + list(args), cwd=self.folder, env=env,
                           capture_output=True, text=True, timeout=600)
        if check:
            assert p.returncode == 0, p.stderr
        return p

    def grid(self, *args, name="client.b"):
        """The bytes of the travel-time grid the client writes for args."""
        self.run(*args, "-T" + name)
        with open(os.path.join(self.folder, name), "rb") as f:
            return f.read()

    def path(self, name):
        return os.path.join(self.folder, name)


@pytest.fixture
def client(tmp_path):
    return Client(str(tmp_path))


def float_body(grid_bytes):
    """The values of a native float grid, rows from the north."""
    return np.frombuffer(grid_bytes[HEADER_BYTES:], dtype="<f4")


def same_bits(a, b):
    """Equal arrays to the bit, NaN included."""
    a = np.ascontiguousarray(a, dtype=np.float32)
    b = np.ascontiguousarray(b, dtype=np.float32)
    return a.shape == b.shape and np.array_equal(a.view(np.uint32), b.view(np.uint32))
