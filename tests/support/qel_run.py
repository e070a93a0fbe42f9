"""Helpers the program's black-box tests share: run the client, read and write
grid files, single-float bits, tell a sanitizer build. The tests find this
folder on PYTHONPATH, which ctest sets."""
import hashlib
import os
import re
import struct
import subprocess
import tempfile

SOURCE = os.environ.get("QEL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CLIENT = os.environ.get("QEL_CLIENT", "qel_client")
BITS = int(os.environ.get("QEL_BITS", "64"))
HEADER_BYTES = 892


def src(*parts):
    return os.path.join(SOURCE, *parts)


def run(args, cwd, tz="UTC", stdin=None):
    env = dict(os.environ)
    env["TZ"] = tz
    p = subprocess.run([CLIENT] + args, cwd=cwd, env=env, input=stdin,
                       capture_output=True, timeout=600)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def read_grid(path, short):
    """Header bytes and the list of values (floats or ints) of a native grid."""
    with open(path, "rb") as f:
        data = f.read()
    header = data[:HEADER_BYTES]
    body = data[HEADER_BYTES:]
    fmt = "h" if short else "f"
    n = len(body) // struct.calcsize(fmt)
    return header, list(struct.unpack("<%d%s" % (n, fmt), body))


def float_bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def sanitized_build():
    """True when the build under test (QEL_BUILD_DIR) has the sanitizers in."""
    cache = os.path.join(os.environ.get("QEL_BUILD_DIR", ""), "CMakeCache.txt")
    if not os.path.isfile(cache):
        return False
    with open(cache) as f:
        return re.search(r"^QEL_SANITIZE:BOOL=(ON|1|TRUE)$", f.read(), re.M) is not None


def tempdir():
    return tempfile.TemporaryDirectory(prefix="qel-e2e-")


def f32(x):
    """x rounded to single precision."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def write_grid(path, values, nx, ny, region, gridline=True, short=False, remark=b""):
    """Writes a native grid (little-endian, the machine's own order here);
    values run row by row from the north, NaN (or None) for no value."""
    west, east, south, north = region
    x_inc = (east - west) / (nx - (1 if gridline else 0))
    y_inc = (north - south) / (ny - (1 if gridline else 0))
    head = struct.pack("<3i", nx, ny, 0 if gridline else 1)
    head += struct.pack("<10d", west, east, south, north, 0.0, 0.0, x_inc, y_inc, 1.0, 0.0)
    head += bytes(80 * 4 + 320) + remark.ljust(160, b"\0")[:160]
    assert len(head) == HEADER_BYTES
    with open(path, "wb") as f:
        f.write(head)
        if short:
            f.write(struct.pack("<%dh" % len(values),
                                *[32767 if v is None or v != v else int(v) for v in values]))
        else:
            f.write(struct.pack("<%df" % len(values),
                                *[float("nan") if v is None else v for v in values]))
