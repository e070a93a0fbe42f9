#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into a directory, one
subdirectory per target, from the repository's grids and fixtures:

    seeds.py <directory>
"""
import math
import os
import shutil
import struct
import sys

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
HEADER = 892


def header(nx, ny, node_offset, region, inc, remark=b"", z_units=b"", scale=1.0, order="<"):
    west, east, south, north = region
    h = struct.pack(order + "3i", nx, ny, node_offset)
    h += struct.pack(order + "10d", west, east, south, north, -1.0, 1.0, inc[0], inc[1], scale, 0.0)
    h += bytes(160) + z_units.ljust(80, b"\0") + bytes(80 + 320) + remark.ljust(160, b"\0")[:160]
    assert len(h) == HEADER
    return h


def grid(nx, ny, node_offset, region, values, short=False, order="<", **kw):
    west, east, south, north = region
    cells = (nx - 1 + node_offset, ny - 1 + node_offset)
    inc = ((east - west) / cells[0], (north - south) / cells[1])
    body = struct.pack(order + "%d%s" % (len(values), "h" if short else "f"), *values)
    return header(nx, ny, node_offset, region, inc, order=order, **kw) + body


def truncated(path, rows):
    """The file's header and its first rows."""
    with open(path, "rb") as f:
        head = f.read(HEADER)
        nx = struct.unpack("<i", head[:4])[0]
        size = 2 if path.endswith(".i2") else 4
        return head + f.read(rows * nx * size)


def grid_seeds():
    seeds = {
        "etopo60-rows.b": truncated(os.path.join(TOP, "tests", "data", "etopo60_global.b"), 4),
        "pacific10m-rows.i2": truncated(os.path.join(TOP, "examples", "pacific10m.i2"), 2),
        "empty": b"",
        "header-only.b": header(4, 3, 0, (0, 3, 0, 2), (1, 1)),
    }
    depth = [-4000.0 + 250.0 * k if k % 7 else math.nan for k in range(12 * 6)]
    seeds["pixel-12x6.b"] = grid(12, 6, 1, (20, 380, -90, 90), depth)
    seeds["pixel-12x6-big-endian.b"] = grid(12, 6, 1, (20, 380, -90, 90), depth, order=">")
    shorts = [32767 if v != v else int(v) for v in depth]
    seeds["pixel-12x6.i2"] = grid(12, 6, 1, (20, 380, -90, 90), shorts, short=True)
    seeds["pixel-12x6-big-endian.i2"] = grid(12, 6, 1, (20, 380, -90, 90), shorts, short=True,
                                             order=">")
    seeds["global-gridline-13x7.b"] = grid(13, 7, 0, (0, 360, -90, 90), depth[:13 * 7] + [0.0] * 19)
    seeds["one-node.b"] = grid(1, 1, 1, (10, 11, 10, 11), [-5.0])
    utc = b"142.5 38.25 3 11 2011 5 46 24 0.0125 [x, y, M, D, Y, hh, mm, ss (UTC), rate (s/km)]"
    local = b"-70.5 -33 2 27 2010 3 34 8 0.01 [x, y, M, D, Y, hh, mm, ss (local), rate (s/km)]"
    none = b"10 20 0 0 0 0 0 0 0.02 [x, y, M, D, Y, hh, mm, ss, rate (s/km)]"
    hours = [0.1 * k if k % 5 else math.nan for k in range(6 * 4)]
    seeds["traveltimes-utc.b"] = grid(6, 4, 0, (140, 145, 36, 39), hours, remark=utc)
    seeds["traveltimes-local.i2"] = grid(6, 4, 0, (140, 145, 36, 39),
                                         [32767 if v != v else int(v * 360 + 0.5) for v in hours],
                                         short=True, remark=local, z_units=b"sec * 10", scale=360.0)
    seeds["traveltimes-none.b"] = grid(6, 4, 0, (140, 145, 36, 39), hours, remark=none)
    return seeds


COORDS = ["10", "10:30", "1:30:36", "-0:30", "-1:30:36", "70:30W", "70:30w", "45N", "5S",
          "-10W", "142.37/38.30", "40:30/10S", "157:52W/21:18:36N", "140/160/-10/10",
          "170:30E/190W/-45:30/45:30N", "1e308/-1e308", "nan/inf", "-inf:nan:1e308",
          "/5", "5/", "1/2/3", "0x1p4/ 7"]

REMARKS = [
    b"142.5 38.25 3 11 2011 5 46 24 0.0125 [x, y, M, D, Y, hh, mm, ss (UTC), rate (s/km)]",
    b"-70.5 -33 2 27 2010 3 34 8 0.01 [x, y, M, D, Y, hh, mm, ss (local), rate (s/km)]",
    b"10 20 0 0 0 0 0 0 0.02 [x, y, M, D, Y, hh, mm, ss, rate (s/km)]",
    b"nan inf 13 32 99999999999 24 60 60 -0 UTC local",
    b"x" * 160,
]


def traveltimes_seeds():
    """Grid sizes, flags, parameters and epicentre as the target reads them,
    then the depths and the station positions."""
    seeds = {}

    def seed(name, nx, ny, flags, depth, strip=None, params=(80, 0, 0), at=(120, 120)):
        head = bytes([nx - 1, ny - 1, flags]) + (bytes([strip]) if strip is not None else b"")
        values = [depth(i, j) for j in range(ny) for i in range(nx)]
        seeds[name] = (head + bytes(params) + bytes(at) + struct.pack("<%df" % len(values), *values)
                       + bytes([30, 200, 128, 128, 250, 10, 5, 60]))

    seed("sea-gridline", 12, 8, 0b0010_0001, lambda i, j: -1000.0 - 100 * i)
    seed("sea-pixel-16", 12, 8, 0b0000_1000, lambda i, j: -4000.0 + 300 * j)
    seed("globe-gridline", 13, 7, 0b0010_0011, lambda i, j: -3000.0 if (i + j) % 5 else 50.0)
    seed("globe-pixel-48", 12, 6, 0b0001_1010, lambda i, j: -2000.0 if j else math.nan)
    seed("strip-land-substitute", 10, 3, 0b0101_0101, lambda i, j: -50.0 if i > 6 else 10.0,
         strip=40, params=(200, 3, 20), at=(20, 100))
    seed("one-node", 1, 1, 0b0010_0000, lambda i, j: -100.0)
    return seeds


def netcdf_seeds():
    """Descriptions of small netCDF grids in the layout netcdf_reader_fuzz reads:
    sizes, each axis as mode, start and step, flags, attributes, values, region."""
    def axis(start, step):
        return bytes([0]) + struct.pack("<hb", int(start * 8), int(step * 16))
    out = {}
    # Nodes over a quarter of a degree, then cell centres with the
    # registration attribute and a range, then a region across the grid.
    out["nodes"] = bytes([8, 6]) + axis(140, 0.25) + axis(30, 0.25) + bytes([2 | 4, 0, 0]) + \
        struct.pack("<40h", *range(-40, 0))
    out["cells"] = bytes([12, 5]) + axis(-179.875, 0.25) + axis(10.125, -0.25) + \
        bytes([2 | 4 | 8 | 32 | 64 | 128]) + struct.pack("<b", 1) + bytes([0, 1]) + \
        struct.pack("<2d", -180, -177) + bytes([0]) + struct.pack("<2d", 0, 0) + \
        struct.pack("<h", -32768) + bytes([0]) + struct.pack("<60h", *range(-60, 0)) + \
        struct.pack("<4d", -179, -178, 9.5, 10)
    # A missing_value of four values; then a scale that takes shorts beyond
    # single precision.
    no_range = bytes([0]) + struct.pack("<2d", 0, 0)
    out["several-values"] = bytes([8, 6]) + axis(140, 0.25) + axis(30, 0.25) + \
        bytes([2 | 4 | 8 | 32]) + struct.pack("<b", 1) + bytes([0]) + no_range * 2 + \
        struct.pack("<h", -40) + bytes([192]) + struct.pack("<48h", *range(-48, 0))
    out["overflowing-scale"] = bytes([8, 6]) + axis(140, 0.25) + axis(30, 0.25) + \
        bytes([4 | 16]) + no_range * 2 + struct.pack("<f", 1e38) + bytes([0]) + \
        struct.pack("<f", 0) + bytes([0]) + struct.pack("<48h", *range(-48, 0))
    return out


def main():
    out = sys.argv[1]
    for target in ("grid_reader", "coord", "locations", "remark", "traveltimes", "netcdf_reader"):
        os.makedirs(os.path.join(out, target), exist_ok=True)
    for name, data in grid_seeds().items():
        with open(os.path.join(out, "grid_reader", name), "wb") as f:
            f.write(data)
    for name, data in traveltimes_seeds().items():
        with open(os.path.join(out, "traveltimes", name), "wb") as f:
            f.write(data)
    for name, data in netcdf_seeds().items():
        with open(os.path.join(out, "netcdf_reader", name), "wb") as f:
            f.write(data)
    for k, text in enumerate(COORDS):
        with open(os.path.join(out, "coord", "coord-%02d" % k), "w") as f:
            f.write(text)
    for k, text in enumerate(REMARKS):
        with open(os.path.join(out, "remark", "remark-%02d" % k), "wb") as f:
            f.write(text)
    lists = [os.path.join(TOP, "examples", "pacific_stations.txt"),
             os.path.join(TOP, "tests", "data", "reference", "stations.txt")]
    fixtures = os.path.join(TOP, "tests", "data", "client")
    lists += [os.path.join(fixtures, n) for n in sorted(os.listdir(fixtures)) if n.endswith(".txt")]
    for path in lists:
        if os.path.isfile(path):
            name = os.path.basename(os.path.dirname(path)) + "-" + os.path.basename(path)
            shutil.copy(path, os.path.join(out, "locations", name))


if __name__ == "__main__":
    main()
