"""Every form of the depths gives the client's travel times on the same
nodes: paths, DataArrays in either latitude order, dimension order and
longitude convention, numpy arrays with an extent, and sub-regions of each."""
import numpy as np
import pytest
import xarray as xr

import qel
from conftest import GLOBAL, PACIFIC, float_body, netcdf_built, same_bits


def south_first(da):
    return da.isel(lat=slice(None, None, -1))


def laid_out(da, *dims):
    """da in that order of dimensions, and so in memory (rows of the last one)."""
    t = da.transpose(*dims)
    return t.copy(data=np.ascontiguousarray(t.values))


def read_only(da):
    values = da.values.copy()
    values.flags.writeable = False
    return da.copy(data=values)


def shifted(da, degrees):
    """The same nodes under longitudes turned by degrees, rolled so that they increase."""
    lon = da.lon.values + degrees
    lon = np.where(lon >= 180.0, lon - 360.0, lon)
    order = np.argsort(lon, kind="stable")
    out = da.isel(lon=order).assign_coords(lon=("lon", lon[order], {"units": "degrees_east"}))
    out.attrs = {"registration": da.attrs["registration"]}
    return out


def north_first(tt):
    """A result as the client's rows: latitude from the north, then longitude."""
    tt = tt.transpose(*[d for d in tt.dims if d.startswith("lat")],
                      *[d for d in tt.dims if d.startswith("lon")])
    lat = tt[tt.dims[0]]
    return tt.values if lat[0] > lat[-1] else tt.values[::-1]


def as_netcdf(da, path):
    """The depths as a netCDF file (for the client), without attributes of
    ours; gridline coordinates state their range, as GMT writes it."""
    da = da.copy()
    if da.attrs["registration"] == "gridline":
        for d in ("lon", "lat"):
            da[d].attrs["actual_range"] = [float(da[d].min()), float(da[d].max())]
    da.attrs = {}
    da.rename("z").to_netcdf(path)
    return path


PACIFIC_CUT = (140.0, 200.0, 0.0, 50.0)
# Across the global grid's seam (20/380), and across the date line of -180..180.
SEAM_CUT = (100.0, 400.0, -60.0, 60.0)
DATE_LINE_CUT = (120.0, 220.0, -40.0, 60.0)

# id: (the module's depth argument and keywords, the client's grid and options).
FORMS = {
    "path": (lambda: (PACIFIC, {}), PACIFIC, []),
    "path, region": (lambda: (PACIFIC, {"region": PACIFIC_CUT}), PACIFIC, ["-R140/200/0/50"]),
    "south first": (lambda: (south_first(qel.read_grid(PACIFIC)), {}), PACIFIC, []),
    "lon, lat dims": (lambda: (qel.read_grid(PACIFIC).transpose("lon", "lat"), {}), PACIFIC, []),
    # Memory in each order that the library reads as it lies.
    "rows from the south": (lambda: (laid_out(south_first(qel.read_grid(PACIFIC)), "lat", "lon"),
                                     {}), PACIFIC, []),
    "columns": (lambda: (laid_out(qel.read_grid(PACIFIC), "lon", "lat"), {}), PACIFIC, []),
    "columns from the south": (
        lambda: (laid_out(south_first(qel.read_grid(PACIFIC)), "lon", "lat"), {}), PACIFIC, []),
    "read-only": (lambda: (read_only(qel.read_grid(PACIFIC)), {}), PACIFIC, []),
    "float64": (lambda: (qel.read_grid(PACIFIC).astype("f8"), {}), PACIFIC, []),
    "south first, region": (lambda: (south_first(qel.read_grid(PACIFIC)), {"region": PACIFIC_CUT}),
                            PACIFIC, ["-R140/200/0/50"]),
    "names latitude, longitude": (
        lambda: (qel.read_grid(PACIFIC).rename(lat="latitude", lon="longitude"), {}), PACIFIC, []),
    "numpy, gridline": (lambda: (qel.read_grid(PACIFIC).values, {"extent": (120, 300, -65, 65)}),
                        PACIFIC, []),
    "numpy, pixel": (lambda: (qel.read_grid(GLOBAL).values,
                              {"extent": (20, 380, -90, 90), "registration": "pixel"}), GLOBAL, []),
    "numpy, pixel, region across the seam": (
        lambda: (qel.read_grid(GLOBAL).values, {"extent": (20, 380, -90, 90),
                                                "registration": "pixel", "region": SEAM_CUT}),
        GLOBAL, ["-R100/400/-60/60"]),
    "global, region across the seam": (lambda: (qel.read_grid(GLOBAL), {"region": SEAM_CUT}),
                                       GLOBAL, ["-R100/400/-60/60"]),
}

# Forms the client reads from netCDF files made of the same DataArray.
NETCDF_FORMS = {
    "-180..180, pixel": lambda: shifted(qel.read_grid(GLOBAL), 0.0),
    "-180..180, pixel, south first": lambda: south_first(shifted(qel.read_grid(GLOBAL), 0.0)),
    "-240..-60, gridline": lambda: shifted(qel.read_grid(PACIFIC), -360.0),
}


@pytest.mark.parametrize("form", FORMS)
def test_input_form(client, form):
    make, grid, options = FORMS[form]
    depth, keywords = make()
    expected = float_body(client.grid(grid, "-E142.37/38.30", "-N16", *options))
    tt = qel.travel_times(depth, (142.37, 38.30), nodes=16, **keywords)
    assert same_bits(north_first(tt).ravel(), expected)
    if isinstance(depth, xr.DataArray) and "region" not in keywords:
        # The input's dimensions, order and coordinates.
        assert tt.dims == depth.dims
        for d in depth.dims:
            assert tt[d].equals(depth[d])


@pytest.mark.parametrize("form", NETCDF_FORMS)
@pytest.mark.parametrize("region", [None, DATE_LINE_CUT], ids=["whole", "across the date line"])
def test_input_form_against_netcdf(client, tmp_path, form, region):
    if not netcdf_built():
        pytest.skip("this build has no netCDF")
    depth = NETCDF_FORMS[form]()
    nc = as_netcdf(depth, str(tmp_path / "depth.nc"))
    options = ["-R%g/%g/%g/%g" % region] if region else []
    expected = float_body(client.grid(nc, "-E142.37/38.30", "-N16", *options))
    tt = qel.travel_times(depth, (142.37, 38.30), nodes=16, region=region)
    assert same_bits(north_first(tt).ravel(), expected)
    # Opened from that file, without the attributes of ours.
    tt = qel.travel_times(xr.open_dataarray(nc), (142.37, 38.30), nodes=16, region=region)
    assert same_bits(north_first(tt).ravel(), expected)


def test_depths_stay_as_they_were():
    depth = qel.read_grid(PACIFIC)
    before = depth.values.copy()
    qel.travel_times(depth, (142.37, 38.30), nodes=8)
    qel.travel_times(depth.values, (142.37, 38.30), nodes=8, extent=(120, 300, -65, 65))
    qel.travel_times(south_first(depth), (142.37, 38.30), nodes=8)
    assert same_bits(depth.values, before)
    for dims in (("lat", "lon"), ("lon", "lat")):
        laid = laid_out(south_first(depth), *dims)
        kept = laid.values.copy()
        qel.travel_times(laid, (142.37, 38.30), nodes=8)
        assert same_bits(laid.values, kept)


# Coordinate words as the client reads them; a word with no number is an error, never 0.
@pytest.mark.parametrize("word, axis, degrees", [
    ("142.37", "lon", 142.37), ("38.30,", "lat", 38.3), ("45N", "lat", 45.0),
    ("10:30W", "lon", -10.5), (".5", "lat", 0.5), (" 12", "lat", 12.0),
    ("abc", "lat", None), ("N/A", "lon", None), ("", "lat", None), ("-", "lon", None),
    ("nan", "lat", None),
])
def test_parse_coord(word, axis, degrees):
    if degrees is None:
        with pytest.raises(qel.QelValueError):
            qel.parse_coord(word, axis)
    else:
        assert qel.parse_coord(word, axis) == degrees
