#!/usr/bin/python3
"""Fast-marching travel times on a GMT native binary bathymetry grid.

The counterpart of one qel_client run for the benchmark: read the grid, build
the shallow-water speed sqrt(g h) with latitude-dependent gravity, mask land,
run scikit-fmm's travel_time (second order) from the node nearest the
epicentre and write the times in hours as a float grid.

Prints key=value lines on stdout; the phase times are what bench/run records.

scikit-fmm takes one spacing per axis, so the east-west spacing is the mean
over the grid's rows (x_inc * cos(latitude) averaged over rows, in metres);
the times are then only roughly right away from mid-latitudes, which does not
matter for timing: the work per node is the same. A grid that spans the whole
circle of longitude is marched periodically in longitude (the repeated last
column of a gridline grid is dropped for the march and put back on writing).
Nothing crosses the poles.
"""
import argparse
import math
import struct
import sys
import time

t_start = time.perf_counter()

import numpy as np  # noqa: E402
import skfmm  # noqa: E402

t_imported = time.perf_counter()

HEADER = 892
METRES_PER_DEGREE = 111195.05197665232
DEG = 0.017453292519943295


def read_header(raw):
    for order in "<>":
        nx, ny, off = struct.unpack(order + "3i", raw[:12])
        if 0 < nx < 10**7 and 0 < ny < 10**7 and off in (0, 1):
            d = struct.unpack(order + "10d", raw[12:92])
            keys = ("west", "east", "south", "north", "z_min", "z_max",
                    "x_inc", "y_inc", "z_scale", "z_offset")
            h = dict(zip(keys, d))
            h.update(nx=nx, ny=ny, node_offset=off, order=order)
            return h
    sys.exit("fmm.py: not a GMT native binary grid")


def read_grid(path):
    with open(path, "rb") as f:
        raw = f.read()
    h = read_header(raw[:HEADER])
    n = h["nx"] * h["ny"]
    size = (len(raw) - HEADER) // n
    if size not in (2, 4) or HEADER + size * n != len(raw):
        sys.exit("fmm.py: %s: size does not match the header" % path)
    dtype = np.dtype(h["order"] + ("i2" if size == 2 else "f4"))
    z = np.frombuffer(raw, dtype=dtype, count=n, offset=HEADER)
    z = z.reshape(h["ny"], h["nx"]).astype(np.float64)
    if h["z_scale"] not in (0.0, 1.0) or h["z_offset"] != 0.0:
        z = z * (h["z_scale"] or 1.0) + h["z_offset"]
    return raw[:HEADER], h, z


def write_grid(path, header, h, hours):
    valid = hours[~np.isnan(hours)]
    zmin = float(valid.min()) if valid.size else 0.0
    zmax = float(valid.max()) if valid.size else 0.0
    out = bytearray(header)
    struct.pack_into(h["order"] + "2d", out, 12 + 4 * 8, zmin, zmax)
    struct.pack_into(h["order"] + "2d", out, 12 + 8 * 8, 1.0, 0.0)
    with open(path, "wb") as f:
        f.write(bytes(out))
        f.write(hours.astype(h["order"] + "f4").tobytes())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("grid")
    ap.add_argument("lon", type=float)
    ap.add_argument("lat", type=float)
    ap.add_argument("--out", help="travel-time grid to write (hours, floats)")
    ap.add_argument("--order", type=int, default=2)
    a = ap.parse_args()

    t0 = time.perf_counter()
    header, h, z = read_grid(a.grid)
    t1 = time.perf_counter()

    nx, ny, off = h["nx"], h["ny"], h["node_offset"]
    periodic = abs(h["east"] - h["west"] - 360.0) < 1e-8
    # The repeated column at 360 is the same node as the one at 0.
    dup = periodic and off == 0
    zz = z[:, :-1] if dup else z
    ncol = zz.shape[1]

    lat = h["north"] - (np.arange(ny) + 0.5 * off) * h["y_inc"]
    s2 = np.sin(lat * DEG) ** 2
    g = 9.7803267715 * (1 + 0.0052790414 * s2 + 0.0000232718 * s2 * s2)
    land = ~(zz < 0)  # NaN counts as land
    speed = np.sqrt(g[:, None] * np.where(land, 1.0, -zz))
    speed[land] = 1.0  # not used; keeps the array finite

    lon = a.lon
    if periodic:
        lon = h["west"] + (lon - h["west"]) % 360.0
    col = math.floor((lon - h["west"]) / h["x_inc"] - 0.5 * off + 0.5)
    row = math.floor((h["north"] - a.lat) / h["y_inc"] - 0.5 * off + 0.5)
    if periodic:
        col %= ncol
    if not (0 <= col < ncol and 0 <= row < ny):
        sys.exit("fmm.py: epicentre outside the grid")
    if land[row, col]:
        sys.exit("fmm.py: epicentre node %d/%d is on land" % (col, row))

    phi = np.ones(zz.shape)
    phi[row, col] = -1.0
    phi = np.ma.MaskedArray(phi, mask=land)
    dy_m = h["y_inc"] * METRES_PER_DEGREE
    dx_m = h["x_inc"] * METRES_PER_DEGREE * float(np.mean(np.cos(lat * DEG)))
    ocean = int(np.count_nonzero(z < 0))
    t2 = time.perf_counter()

    tt = skfmm.travel_time(phi, speed, dx=[dy_m, dx_m], order=a.order,
                           periodic=(False, periodic))
    t3 = time.perf_counter()

    hours = np.ma.filled(tt.astype(np.float64), np.nan) / 3600.0
    if dup:
        hours = np.hstack([hours, hours[:, :1]])
    if a.out:
        write_grid(a.out, header, h, hours)
    t4 = time.perf_counter()

    reached = int(np.count_nonzero(~np.isnan(hours)))
    print("nx=%d" % nx)
    print("ny=%d" % ny)
    print("nodes=%d" % (nx * ny))
    print("ocean=%d" % ocean)
    print("reached=%d" % reached)
    print("src_col=%d" % col)
    print("src_row=%d" % row)
    print("periodic=%d" % int(periodic))
    print("dx_m=%.3f" % dx_m)
    print("dy_m=%.3f" % dy_m)
    print("max_hours=%.4f" % float(np.nanmax(hours)))
    print("import_s=%.4f" % (t_imported - t_start))
    print("read_s=%.4f" % (t1 - t0))
    print("prep_s=%.4f" % (t2 - t1))
    print("fmm_s=%.4f" % (t3 - t2))
    print("write_s=%.4f" % (t4 - t3))
    print("script_s=%.4f" % (t4 - t_start))


if __name__ == "__main__":
    main()
