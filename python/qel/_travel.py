"""Travel times of one source, point or extended, computed in-process."""
import operator
import os

import numpy as np
import xarray as xr

from . import _qel
from ._errors import QelValueError
from ._grids import (Frame, grid_path, iso_utc, make_grid, north_first_float32, seconds_utc,
                     _region_tuple, _registration_name)

# -S without a radius: the client's search radius, degrees.
DEFAULT_SEARCH_RADIUS_DEG = 5.0


def source_points(source):
    """(lon, lat) arrays of a source: one (lon, lat), an array of points
    (one row each) or the name of an epicentre file (as qel_client -e reads it)."""
    if isinstance(source, (str, os.PathLike)):
        lon, lat = _qel.read_epicentres(os.fspath(source))
        return np.array(lon, dtype="f8"), np.array(lat, dtype="f8")
    points = np.asarray(source, dtype="f8")
    if points.shape == (2,):
        points = points.reshape(1, 2)
    if points.ndim != 2 or points.shape[1] != 2 or points.shape[0] == 0:
        raise QelValueError("a source is one (lon, lat) or an array of (lon, lat) rows, not an "
                            "array of shape %s" % (points.shape,), status=6)
    return np.ascontiguousarray(points[:, 0]), np.ascontiguousarray(points[:, 1])


def _mean(values):
    # Summed in order, as the library sums them for the grid's remark.
    total = 0.0
    for v in values:
        total += float(v)
    return total / len(values)


def _search(relocate):
    """(substitute, radius, depth) of relocate: None or False, True (the
    client's -S), a radius in degrees, or (radius, depth in metres)."""
    if relocate is None or relocate is False:
        return False, DEFAULT_SEARCH_RADIUS_DEG, 0.0
    if relocate is True:
        return True, DEFAULT_SEARCH_RADIUS_DEG, 0.0
    if np.ndim(relocate) == 0:
        return True, float(relocate), 0.0
    radius, depth = relocate
    return True, float(radius), float(depth)


def _threads(threads):
    if threads is None:
        return 0
    count = operator.index(threads)
    if count < 1:
        raise QelValueError("threads must be a positive integer, not %r" % (threads,), status=1)
    return count


def _cut(frame, wanted):
    """Where the sub-region wanted lies in a grid of that frame, by the
    library's rule (as qel_client -R reads it from a file; all four 0: the
    whole grid, held to the same memory limit): its region, and the rows
    (north first) and columns of the grid it takes."""
    region, first_row, rows, columns = _qel.cut(frame.region, frame.nx, frame.ny,
                                                frame.gridline, wanted or (0.0, 0.0, 0.0, 0.0))
    return region, np.arange(first_row, first_row + rows), columns


def _part(da, frame, wanted):
    """The sub-region of a DataArray as a new float32 array, rows north
    first; only that part of a lazily loaded array is read."""
    region, rows, columns = _cut(frame, wanted)
    if not frame.north_first:
        rows = frame.ny - 1 - rows
    part = da.isel({frame.lat_dim: rows, frame.lon_dim: columns})
    part = part.transpose(frame.lat_dim, frame.lon_dim)
    return np.ascontiguousarray(part.values, dtype=np.float32), region


def _with_extent(values, extent, registration):
    """A numpy array of depths, rows north first, as a DataArray on extent."""
    if extent is None:
        raise QelValueError("a numpy array of depths needs extent=(w, e, s, n)", status=1)
    if values.ndim != 2:
        raise QelValueError("the depths must be a 2-dimensional array", status=1)
    if registration not in ("gridline", "pixel"):
        raise QelValueError("registration is 'gridline' or 'pixel', not %r" % (registration,),
                            status=1)
    ny, nx = values.shape
    region = _region_tuple(extent)
    gridline = 1 if registration == "gridline" else 0
    lon, lat = _qel.node_positions(region, nx, ny, gridline)
    return xr.DataArray(values, dims=("lat", "lon"), coords={"lat": lat, "lon": lon},
                        attrs={"registration": registration, "region": np.array(region)})


def _as_it_lies(view):
    """A float32 view of depths, (rows north to south, columns west to east),
    as the library reads it without a copy: (array, layout), None where its
    memory fits no layout. Layouts 0 and 1 hold rows from the north or the
    south; 2 and 3, as a (columns, rows) array, columns likewise."""
    if view.dtype != np.float32 or not view.flags.aligned or view.ndim != 2:
        return None
    size = view.itemsize
    rows, columns = view.strides
    if columns == size:
        lines, layout = (view, 0) if rows > 0 else (view[::-1], 1)
    elif abs(rows) == size:
        lines, layout = (view.T, 2) if rows > 0 else (view.T[:, ::-1], 3)
    else:
        return None
    if lines.strides[0] < size * lines.shape[1]:
        return None
    return lines, layout


def travel_times(depth, source, *, nodes=64, origin=None, region=None, min_depth=None,
                 relocate=None, normalise=True, threads=None, extent=None,
                 registration="gridline", verbose=False):
    """Tsunami travel times in hours (float32, NaN where no wave arrives).

    depth: bathymetry in metres, negative below sea level: a DataArray with
    longitude and latitude coordinates (lon/longitude/x, lat/latitude/y) in
    either latitude order and either longitude convention; a grid file name
    (read_grid's forms); or a 2-dimensional numpy array, rows from north to
    south, with extent=(w, e, s, n) and registration ("gridline" or "pixel").
    The depths are not changed; float32 depths are read where they lie, others
    from one converted copy.

    source: one (lon, lat), an array of (lon, lat) rows (an extended source)
    or an epicentre file. nodes: Huygens nodes, 8, 16, 32, 48 or 64.
    origin: the origin time (datetime, numpy.datetime64 or ISO 8601; naive
    means UTC). region=(w, e, s, n): compute on that part of the grid.
    min_depth: z0 of qel_client -D (metres, <= 0). relocate: move an
    epicentre on land to water: True (radius 5 degrees), a radius, or
    (radius, depth). normalise=False: no bias correction (-B).
    threads: the computation's threads (default QEL_THREADS, else the
    processors available less those busy at the start). verbose: the library's progress lines on stderr.

    The result has the input's dimensions and row order; its attrs hold the
    source (source_lon, source_lat: the mean epicentre, as relocated; source_count),
    origin, uncertainty_s_per_km (0 for an extended source, as in the file),
    nodes, registration and region."""
    lon, lat = source_points(source)
    substitute, radius, search_depth = _search(relocate)
    nodes = operator.index(nodes)
    settings = dict(nodes=nodes, substitute=substitute, search_radius=radius,
                    search_depth=search_depth, no_bias=not normalise,
                    min_depth=0.0 if min_depth is None else float(min_depth),
                    verbose=bool(verbose), threads=_threads(threads))
    origin_time = seconds_utc(origin)
    wanted = _region_tuple(region)

    frame = None
    coords = None
    out = None
    if isinstance(depth, (str, os.PathLike)):
        name, value_type = grid_path(depth)
        values, grid_region, gridline, _ = _qel.load(name, wanted, value_type, False)
        if values is None:
            raise QelValueError("%s: the region holds no nodes" % name, status=29, filename=name)
        layout = 0
    elif isinstance(depth, (xr.DataArray, np.ndarray)):
        if isinstance(depth, np.ndarray):
            depth = _with_extent(depth, extent, registration)
        frame = Frame(depth)
        grid_region, gridline = frame.region, frame.gridline
        if wanted is not None:
            values, grid_region = _part(depth, frame, wanted)
            layout = 0
        else:
            _cut(frame, None)
            view = frame.north_first_view(np.asarray(depth.values))
            as_is = _as_it_lies(view)
            if as_is is None:
                # One copy, which takes the times in place.
                values = np.array(view, dtype=np.float32, order="C", copy=True)
                layout = 0
            else:
                # The depths as they lie, the times into an array of their own,
                # which holds no pages before the library writes them.
                values, layout = as_is
                out = np.empty(view.shape, dtype=np.float32)
            coords = {d: depth[d] for d in depth.dims}
    else:
        raise TypeError("depth is a DataArray, a grid file name or a numpy array, not %s"
                        % type(depth).__name__)

    uncertainty, lon, lat = _qel.compute(values, layout, grid_region, gridline, lon, lat,
                                         out=out, **settings)
    # The library wrote the times in rows from north to south.
    times = values if out is None else out

    attrs = {"long_name": "travel time", "units": "hours",
             "source_lon": _mean(lon), "source_lat": _mean(lat), "source_count": len(lon),
             "uncertainty_s_per_km": float(uncertainty), "nodes": nodes}
    if origin_time != 0:
        attrs["origin"] = iso_utc(origin_time)
        attrs["origin_utc"] = 1
    if coords is None:
        result = make_grid(times, grid_region, gridline, "travel_time", attrs)
        if frame is not None:
            result = _in_order_of(result, frame)
        return result
    if extent is not None:
        return make_grid(times, grid_region, gridline, "travel_time", attrs)
    attrs["registration"] = _registration_name(gridline)
    attrs["region"] = np.array(grid_region, dtype="f8")
    return xr.DataArray(frame.from_north_first(times), dims=depth.dims, coords=coords,
                        name="travel_time", attrs=attrs)


def _in_order_of(result, frame):
    """A north-first result in the row order and dimension names of the input."""
    if not frame.north_first:
        result = result.isel(lat=slice(None, None, -1))
    names = {old: new for old, new in (("lat", frame.lat_dim), ("lon", frame.lon_dim))
             if old != new}
    if names:
        result = result.rename(names)
    if frame.layout >= 2:
        result = result.transpose(frame.lon_dim, frame.lat_dim)
    return result
