"""Arrival times at stations, as qel_client's ETA table gives them."""
import math
import os

import numpy as np
import pandas as pd
import xarray as xr

from . import _qel
from ._errors import QelValueError
from ._grids import Frame, grid_path, north_first_float32, read_grid, seconds_utc

COLUMNS = ["station", "lon", "lat", "travel_time_h", "arrival", "offset_km", "error_s_per_km",
           "node_lon", "node_lat", "depth"]


def parse_coord(text, axis="lon"):
    """A coordinate text as qel_client reads it (decimal degrees, d:m or
    d:m:s, a leading '-', a hemisphere letter: W for axis="lon", S for "lat")."""
    if axis not in ("lon", "lat"):
        raise QelValueError("axis is 'lon' or 'lat', not %r" % (axis,), status=1)
    degrees = _qel.parse_coord(str(text), "W" if axis == "lon" else "S")
    if math.isnan(degrees):
        raise QelValueError("no coordinate: %r" % (text,), status=1)
    return degrees


def _column(frame, names):
    for name in names:
        if name in frame.columns:
            return frame[name]
    return None


def station_list(stations):
    """(lon, lat, names) of a station file (qel_client -A's reader), a
    DataFrame (lon/longitude, lat/latitude, station/name) or (lon, lat[, name]) items."""
    if isinstance(stations, (str, os.PathLike)):
        records = _qel.read_stations(os.fspath(stations))
    elif isinstance(stations, pd.DataFrame):
        lon = _column(stations, ("lon", "longitude"))
        lat = _column(stations, ("lat", "latitude"))
        if lon is None or lat is None:
            raise QelValueError("the stations' DataFrame needs columns lon and lat", status=1)
        names = _column(stations, ("station", "name"))
        names = [None] * len(stations) if names is None else list(names)
        records = list(zip(lon, lat, names))
    else:
        records = [tuple(s) + (None,) * (3 - len(s)) for s in stations]
    lon = np.array([r[0] for r in records], dtype="f8")
    lat = np.array([r[1] for r in records], dtype="f8")
    names = [None if r[2] is None or (isinstance(r[2], float) and math.isnan(r[2])) else str(r[2])
             for r in records]
    return lon, lat, names


def _bathymetry(bathymetry, frame, shape):
    """Depths on the travel-time grid's nodes, rows from the north."""
    if isinstance(bathymetry, (str, os.PathLike)):
        name, value_type = grid_path(bathymetry)
        values, _, _, _ = _qel.load(name, frame.region, value_type, False)
    elif isinstance(bathymetry, xr.DataArray):
        depth_frame = Frame(bathymetry)
        if depth_frame.gridline != frame.gridline or not np.allclose(
                depth_frame.region, frame.region, rtol=0, atol=1e-9):
            raise QelValueError("the bathymetry must cover the travel-time grid's region %s "
                                "with its registration" % (frame.region,), status=29)
        values = north_first_float32(bathymetry, depth_frame)
    else:
        raise TypeError("bathymetry is a DataArray or a grid file name")
    if values is None or values.shape != shape:
        raise QelValueError("the bathymetry must have the travel-time grid's %d x %d nodes"
                            % (shape[1], shape[0]), status=29)
    return values


def arrivals(tt, stations, *, origin=None, bathymetry=None, min_depth=None):
    """Arrival times at stations as a DataFrame, one row per station in the
    order of qel_client's ETA table (by travel time).

    tt: a travel-time grid (DataArray or file). stations: a station file, a
    DataFrame or (lon, lat, name) items. origin: the origin time (default:
    the grid's own, as qel_client -P takes it). bathymetry (DataArray or
    file, the grid's nodes) with min_depth (metres, default 0) takes each
    station's time from the nearest node deeper than min_depth (-Z).

    Columns: station, lon and lat (as listed), travel_time_h, arrival (UTC,
    whole seconds as the table prints it; NaT without an origin), offset_km,
    error_s_per_km, node_lon and node_lat (the node a search chose, else
    NaN), depth (metres at that node, with bathymetry)."""
    if isinstance(tt, (str, os.PathLike)):
        tt = read_grid(tt)
    frame = Frame(tt)
    values = north_first_float32(tt, frame)
    if origin is None:
        origin = tt.attrs.get("origin")
    origin_time = seconds_utc(origin)
    lon, lat, names = station_list(stations)
    depths = None if bathymetry is None else _bathymetry(bathymetry, frame, values.shape)
    threshold = 0.0 if min_depth is None else float(min_depth)
    if threshold > 0 or math.isnan(threshold):
        raise QelValueError("min_depth must be 0 or below (metres), not %r" % (min_depth,),
                            status=11)
    rows = _qel.etas(values, frame.region, frame.gridline, depths, threshold, lon, lat, names)

    hours = rows["travel_time"]
    searched = (rows["node_lon"] != 0) | (rows["node_lat"] != 0)
    if origin_time != 0:
        seconds = np.floor(hours * 3600 + 0.5)
        arrival = pd.to_datetime(origin_time + seconds, unit="s", utc=True)
    else:
        arrival = pd.to_datetime(np.full(len(hours), np.nan), unit="s", utc=True)
    return pd.DataFrame({
        "station": rows["name"],
        "lon": rows["lon"],
        "lat": rows["lat"],
        "travel_time_h": hours,
        "arrival": arrival,
        "offset_km": rows["offset_km"],
        "error_s_per_km": rows["error_rate"],
        "node_lon": np.where(searched, rows["node_lon"], np.nan),
        "node_lat": np.where(searched, rows["node_lat"], np.nan),
        "depth": rows["depth"] if depths is not None else np.full(len(hours), np.nan),
    }, columns=COLUMNS)
