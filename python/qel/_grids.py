"""Grids between the library and xarray: files read and written by the
library's own readers and writers, and the frame (region, registration, row
order) of a DataArray taken by the rules the library applies to a netCDF file
with the same coordinates."""
import math
import os

import numpy as np
import xarray as xr

from . import _qel
from ._errors import QelValueError

LON_NAMES = ("lon", "longitude", "x")
LAT_NAMES = ("lat", "latitude", "y")

# Attributes of the coordinates the package writes, which GMT and CF readers know.
LON_ATTRS = {"long_name": "longitude", "units": "degrees_east"}
LAT_ATTRS = {"long_name": "latitude", "units": "degrees_north"}

# A region in attrs is taken as the exact form of the coordinates' frame when
# each bound lies this close to the frame's (in increments).
_SAME_BOUND = 1e-6


def grid_path(path, variable=None):
    """The library's name of a grid file and its value type."""
    name = os.fspath(path)
    if variable:
        name = "%s?%s" % (name, variable)
    if name.endswith(".i2"):
        return name, _qel.TYPE_SHORT
    if name.endswith(".b"):
        return name, _qel.TYPE_FLOAT
    head = name.rsplit("?", 1)[0] if "?" in name else name
    if name.endswith((".nc", ".grd")) or head.endswith((".nc", ".grd")):
        return name, _qel.TYPE_FLOAT
    raise QelValueError("a grid file name ends in .b (floats), .i2 (2-byte integers), "
                        ".nc or .grd (netCDF, optionally ?variable), not %r" % name, status=1)


def _region_tuple(region):
    if region is None:
        return None
    w, e, s, n = (float(v) for v in region)
    return (w, e, s, n)


def _registration_name(gridline):
    return "gridline" if gridline == 1 else "pixel"


def make_grid(values, region, gridline, name, attrs):
    """A DataArray over a (ny, nx) north-first array, with the library's node positions."""
    ny, nx = values.shape
    lon, lat = _qel.node_positions(region, nx, ny, gridline)
    attrs = dict(attrs)
    attrs["registration"] = _registration_name(gridline)
    attrs["region"] = np.array(region, dtype="f8")
    lon_attrs, lat_attrs = dict(LON_ATTRS), dict(LAT_ATTRS)
    if gridline == 1:
        # Without it GMT guesses the registration of a written file from the
        # first coordinate alone, and may guess pixel; a pixel grid's cell
        # centres lie half a step off, which it tells right.
        lon_attrs["actual_range"] = np.array([lon[0], lon[-1]])
        lat_attrs["actual_range"] = np.array([lat[-1], lat[0]])
    return xr.DataArray(values, dims=("lat", "lon"), name=name, attrs=attrs,
                        coords={"lat": ("lat", lat, lat_attrs), "lon": ("lon", lon, lon_attrs)})


def source_attrs(description):
    """Attributes of a travel-time grid's source description (from the library)."""
    attrs = {"source_lon": float(description["lon"]), "source_lat": float(description["lat"]),
             "uncertainty_s_per_km": float(description["uncertainty"])}
    if description["origin_time"] != 0:
        attrs["origin"] = iso_utc(description["origin_time"])
        attrs["origin_utc"] = int(description["origin_utc"])
    return attrs


def iso_utc(seconds):
    return str(np.datetime64(int(seconds), "s")) + "Z"


def read_grid(path, region=None, variable=None):
    """A grid file as a DataArray: GMT native (.b floats, .i2 2-byte
    integers) or netCDF (.nc, .grd, with variable= or "file.nc?variable"),
    read by the library's own readers.

    region=(w, e, s, n) reads a sub-region, as qel_client -R does. The result
    has coordinates lon and lat (rows from north to south, the library's
    order) and attrs registration, region (the exact bounds), title and
    remark; a travel-time grid (hours) adds its source description:
    source_lon, source_lat, uncertainty_s_per_km and, when it has one, origin
    (ISO 8601, UTC) and origin_utc (0 when the origin was given in local time)."""
    name, value_type = grid_path(path, variable)
    texts = _qel.grid_texts(name)
    travel_time = texts["source"]
    values, loaded_region, gridline, description = _qel.load(
        name, _region_tuple(region), value_type, travel_time)
    if values is None:
        raise QelValueError("%s: the region holds no nodes" % name, status=29, filename=name)
    attrs = {"title": texts["title"], "remark": texts["remark"]}
    if travel_time and description["count"] == 1:
        attrs.update(source_attrs(description))
        attrs["units"] = "hours"
        attrs["long_name"] = "travel time"
    grid_name = variable or ("travel_time" if travel_time else "z")
    return make_grid(values, loaded_region, gridline, grid_name, attrs)


def _dim(da, names, what):
    for d in da.dims:
        if str(d).lower() in names:
            return d
    raise QelValueError("the grid needs a %s dimension named one of %s, not dims %s"
                        % (what, "/".join(names), tuple(da.dims)), status=1)


def _units(attrs):
    """The units text the library composes for a netCDF coordinate: "long_name [units]"."""
    long_name = str(attrs.get("long_name", ""))
    units = str(attrs.get("units", ""))
    if not long_name:
        return units.lower()
    if not units:
        return long_name.lower()
    return ("%s [%s]" % (long_name, units)).lower()


def _range(attrs):
    for key in ("actual_range", "valid_range"):
        if key in attrs and np.size(attrs[key]) == 2:
            lo, hi = np.asarray(attrs[key], dtype="f8")
            return (float(lo), float(hi))
    if "valid_min" in attrs and "valid_max" in attrs:
        return (float(attrs["valid_min"]), float(attrs["valid_max"]))
    return None


def _node_offset(attrs):
    registration = attrs.get("registration")
    if registration in ("gridline", "pixel"):
        return 0 if registration == "gridline" else 1
    if "node_offset" in attrs:
        return 1 if int(attrs["node_offset"]) == 1 else 0
    return -1


class Frame:
    """Where a DataArray's values lie: the lon and lat dimensions, the region
    and registration the library gives its coordinates, and how its array
    holds the rows (the library's layout 0 to 3)."""

    def __init__(self, da):
        if da.ndim != 2:
            raise QelValueError("the grid must be 2-dimensional, not dims %s" % (tuple(da.dims),),
                                status=1)
        self.lon_dim = _dim(da, LON_NAMES, "longitude")
        self.lat_dim = _dim(da, LAT_NAMES, "latitude")
        x_coord = da[self.lon_dim]
        y_coord = da[self.lat_dim]
        x = np.asarray(x_coord.values, dtype="f8")
        y = np.asarray(y_coord.values, dtype="f8")
        # Named as longitude and latitude, coordinates without attributes count as geographic.
        x_units = _units(x_coord.attrs) or "longitude [degrees_east]"
        y_units = _units(y_coord.attrs) or "latitude [degrees_north]"
        region, gridline, north_first = _qel.frame(
            x, y, x_units, y_units, _range(x_coord.attrs), _range(y_coord.attrs),
            _node_offset(da.attrs))
        self.nx, self.ny = x.size, y.size
        self.region = self._exact(region, gridline, da.attrs.get("region"))
        self.gridline = gridline
        self.north_first = bool(north_first)
        rows_are_lat = da.dims[0] == self.lat_dim
        self.layout = (0 if north_first else 1) if rows_are_lat else (2 if north_first else 3)

    def _exact(self, region, gridline, stated):
        """The region as attrs state it, when it is the same frame to within
        roundoff (a grid read or computed here), else the coordinates' own."""
        if stated is None or np.size(stated) != 4:
            return region
        stated = tuple(float(v) for v in np.asarray(stated, dtype="f8"))
        x_inc = (region[1] - region[0]) / (self.nx - gridline)
        y_inc = (region[3] - region[2]) / (self.ny - gridline)
        steps = (x_inc, x_inc, y_inc, y_inc)
        if all(math.isfinite(s) and abs(s - r) <= _SAME_BOUND * inc
               for s, r, inc in zip(stated, region, steps)):
            return stated
        return region

    def north_first_view(self, values):
        """values as (rows north to south, columns west to east), a view."""
        if self.layout >= 2:
            values = values.T
        if not self.north_first:
            values = values[::-1]
        return values

    def from_north_first(self, values):
        """The inverse of north_first_view: a view in the DataArray's own order."""
        if not self.north_first:
            values = values[::-1]
        if self.layout >= 2:
            values = values.T
        return values


def north_first_float32(da, frame):
    """da's values as a C-ordered float32 array, rows north to south; a copy
    only where the values are not already so."""
    view = frame.north_first_view(np.asarray(da.values))
    return np.ascontiguousarray(view, dtype=np.float32)


def write_grid(tt, path, integer=False):
    """Writes a travel-time grid (a DataArray from travel_times or read_grid)
    with the library's writer, by the name's form: GMT native, or netCDF-4
    for .nc and .grd. integer=True writes 2-byte integers in units of 10 s
    (qel_client -I). The same bytes as qel_client -T for the same computation."""
    frame = Frame(tt)
    attrs = tt.attrs
    if "source_lon" not in attrs or "source_lat" not in attrs:
        raise QelValueError("a travel-time grid carries its source in attrs source_lon and "
                            "source_lat (as travel_times and read_grid give them)", status=1)
    origin_time = 0
    if "origin" in attrs:
        origin_time = seconds_utc(attrs["origin"])
    values = north_first_float32(tt, frame)
    lon = np.array([float(attrs["source_lon"])])
    lat = np.array([float(attrs["source_lat"])])
    _qel.save(os.fspath(path), values, frame.region, frame.gridline,
              _qel.TYPE_SHORT if integer else _qel.TYPE_FLOAT, lon, lat,
              float(attrs.get("uncertainty_s_per_km", 0.0)), origin_time,
              int(attrs.get("origin_utc", 1)))


def seconds_utc(origin):
    """Whole seconds since 1970 UTC of a datetime (naive: UTC), a
    numpy.datetime64 or an ISO 8601 text; 0 for None."""
    if origin is None:
        return 0
    import pandas as pd
    stamp = pd.Timestamp(origin)
    if stamp.tzinfo is not None:
        stamp = stamp.tz_convert("UTC").tz_localize(None)
    nanoseconds = stamp.value
    if nanoseconds % 1_000_000_000 != 0:
        raise QelValueError("the origin time must be whole seconds, not %s" % origin, status=18)
    return nanoseconds // 1_000_000_000
