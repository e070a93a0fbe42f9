"""netCDF files for the black-box tests, written as CDL and compiled with
ncgen, so that every layout choice (coordinate order, attributes, value type,
file kind, compression) is spelled out in the test."""
import os
import shutil
import struct
import subprocess
import unittest

import qel_run as q

KINDS = {"classic": "classic", "64-bit offset": "64-bit offset", "netCDF-4": "netCDF-4"}
CDL_TYPES = {"byte": "byte", "short": "short", "int": "int", "float": "float", "double": "double"}


def netcdf_built():
    return os.environ.get("QEL_NETCDF", "1") == "1"


def tools_or_skip(test, *tools):
    """Skips the test when a tool is missing, except in CI, where it fails;
    skips it in a build without netCDF, whose answer is tested on its own."""
    if not netcdf_built():
        raise unittest.SkipTest("this build has no netCDF")
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        if os.environ.get("CI") == "true":
            test.fail("CI needs %s" % ", ".join(missing))
        raise unittest.SkipTest("%s not installed" % ", ".join(missing))


def native_grid(path, short):
    """(nx, ny, node_offset, (west, east, south, north), values north first)."""
    header, values = q.read_grid(path, short)
    nx, ny, node_offset = struct.unpack("<3i", header[:12])
    region = struct.unpack("<4d", header[12:44])
    return nx, ny, node_offset, region, values


def _number(v, kind):
    if v != v:
        return "NaN"
    if v in (float("inf"), float("-inf")):
        return "Infinity" if v > 0 else "-Infinity"
    if kind in ("byte", "short", "int"):
        return str(int(v))
    return repr(float(v))


def write_nc(path, x, y, values, kind="netCDF-4", value_type="float", compress=False,
             attributes="", global_attributes="", coord_attributes=("", ""), name="z"):
    """values: len(y) rows of len(x), in the file's row order."""
    x_attrs, y_attrs = coord_attributes
    chunking = ""
    if compress:
        chunking = ('%s:_ChunkSizes = %d, %d ; %s:_DeflateLevel = 1 ; %s:_Shuffle = "true" ;'
                    % (name, min(len(y), 64), min(len(x), 64), name, name))
    cdl = ["netcdf t {", "dimensions: x = %d ; y = %d ;" % (len(x), len(y)), "variables:",
           'double x(x) ; x:units = "degrees_east" ; %s' % x_attrs,
           'double y(y) ; y:units = "degrees_north" ; %s' % y_attrs,
           "%s %s(y, x) ; %s %s" % (CDL_TYPES[value_type], name, attributes, chunking),
           global_attributes, "data:",
           "x = %s ;" % ", ".join(repr(float(v)) for v in x),
           "y = %s ;" % ", ".join(repr(float(v)) for v in y),
           "%s = %s ;" % (name, ", ".join(_number(v, value_type) for v in values)), "}"]
    cdl_path = path + ".cdl"
    with open(cdl_path, "w") as f:
        f.write("\n".join(cdl))
    subprocess.run(["ncgen", "-k", KINDS[kind], "-o", path, cdl_path], check=True)
    os.remove(cdl_path)


def gmt(args, cwd):
    """Runs gmt with its session files kept in cwd."""
    env = dict(os.environ, HOME=cwd, GMT_TMPDIR=cwd, GMT_USERDIR=cwd)
    p = subprocess.run(["gmt"] + args, cwd=cwd, env=env, capture_output=True, text=True, timeout=600)
    if p.returncode != 0:
        raise AssertionError("gmt %s: %s" % (" ".join(args), p.stderr))
    return p.stdout
