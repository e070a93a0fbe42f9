"""The module's travel times, grids and arrival tables are the client's, to
the bit and to the character, for the same computation."""
import subprocess

import numpy as np
import pytest
import xarray as xr

import qel
from conftest import (GLOBAL, PACIFIC, RUPTURE, STATIONS, TOHOKU, TOHOKU_O, TOHOKU_ORIGIN,
                      float_body, needs, netcdf_built, same_bits)

# (client options, module keywords); every case runs on the grid file and on
# the DataArray read_grid gives, on the Pacific grid and the global 1-degree
# pixel grid (whose front crosses its seam).
CASES = [
    (["-E142.37/38.30", TOHOKU_O], dict(source=TOHOKU, origin=TOHOKU_ORIGIN)),
    (["-E142.37/38.30", "-N16", "-B", "-D-20"],
     dict(source=TOHOKU, nodes=16, normalise=False, min_depth=-20)),
    (["-e" + RUPTURE, "-N32"], dict(source=RUPTURE, nodes=32)),
    (["-E140.0/36.0", "-N8", "-S"], dict(source=(140.0, 36.0), nodes=8, relocate=True)),
    (["-E140.0/36.0", "-N48", "-S2/-1000"], dict(source=(140.0, 36.0), nodes=48,
                                                relocate=(2, -1000))),
]


@pytest.mark.parametrize("grid", [PACIFIC, GLOBAL], ids=["pacific", "global"])
@pytest.mark.parametrize("options,keywords", CASES, ids=[" ".join(c[0][1:]) or "tohoku"
                                                         for c in CASES])
def test_travel_times_are_the_clients(client, grid, options, keywords):
    expected = client.grid(grid, *options)
    keywords = dict(keywords)
    source = keywords.pop("source")
    for depth in (grid, qel.read_grid(grid)):
        tt = qel.travel_times(depth, source, **keywords)
        assert same_bits(tt.values.ravel(), float_body(expected))
        out = client.path("module.b")
        qel.write_grid(tt, out)
        with open(out, "rb") as f:
            assert f.read() == expected


@pytest.mark.parametrize("name,integer", [("t.b", False), ("t.i2", True), ("t.nc", False),
                                          ("t10s.nc", True)])
def test_written_grids_are_the_clients(client, name, integer):
    if name.endswith(".nc") and not netcdf_built():
        pytest.skip("this build has no netCDF")
    options = ["-E142.37/38.30", TOHOKU_O] + (["-I"] if integer else [])
    expected = client.grid(PACIFIC, *options, name=name)
    tt = qel.travel_times(qel.read_grid(PACIFIC), TOHOKU, origin=TOHOKU_ORIGIN)
    qel.write_grid(tt, client.path("module-" + name), integer=integer)
    with open(client.path("module-" + name), "rb") as f:
        assert f.read() == expected
    if integer:
        return
    # A float grid read back writes the same bytes again.
    again = qel.read_grid(client.path(name))
    qel.write_grid(again, client.path("again-" + name), integer=integer)
    with open(client.path("again-" + name), "rb") as f:
        assert f.read() == expected


def table(frame, relative=None):
    """The client's ETA table printed from an arrivals DataFrame: instants in
    UTC, or with relative="h" travel times in hours."""
    with_depth = frame["depth"].notna().any()
    if relative:
        head = "---LAT---||---LON---||-------STATION-------||--ARRIVAL--||--OFF-km-||-ERR-s/km-"
    else:
        head = ("---LAT---||---LON---||-------STATION-------||------UTC-ARRIVAL-------"
                "||--OFF-km-||-ERR-s/km-")
    lines = [head + ("||-DEPTH-m-" if with_depth else "")]
    for r in frame.itertuples():
        searched = not np.isnan(r.node_lon)
        lat = r.node_lat if searched else r.lat
        lon = r.node_lon if searched else r.lon
        if relative:
            arrival = "%g" % r.travel_time_h
        else:
            arrival = " " + r.arrival.strftime("%a %b %d %H:%M:%S %Y")
        line = "%9.4f  %9.4f  %20s  %s  %9.3f   %9.2f" % (lat, lon, r.station, arrival,
                                                        r.offset_km, r.error_s_per_km)
        if with_depth:
            line += " %9.1f" % r.depth
        lines.append(line)
    return "\n".join(lines) + "\n"


@pytest.mark.parametrize("options", [[TOHOKU_O, "-U"], ["-h"], [TOHOKU_O, "-U", "-Z-50"]],
                         ids=["utc", "hours", "depth-search"])
def test_arrivals_hold_the_clients_table(client, options):
    expected = client.run(PACIFIC, "-E142.37/38.30", "-N64", "-A" + STATIONS, *options,
                          "-Tclient.b").stdout
    depth = qel.read_grid(PACIFIC)
    origin = TOHOKU_ORIGIN if TOHOKU_O in options else None
    tt = qel.travel_times(depth, TOHOKU, origin=origin)
    keywords = {}
    if "-Z-50" in options:
        keywords = dict(bathymetry=depth, min_depth=-50)
    frame = qel.arrivals(tt, STATIONS, **keywords)
    assert table(frame, relative="h" if "-h" in options else None) == expected
    # The same from the grid file, with the bathymetry as a file too.
    if keywords:
        keywords["bathymetry"] = PACIFIC
    again = qel.arrivals(client.path("client.b"), STATIONS, **keywords)
    assert again.equals(frame)


def test_netcdf_in_and_out(client, tmp_path):
    """A GEBCO-style netCDF bathymetry (latitudes from the south, longitudes
    -180..180 reaching west of -180) gives the client's times by path and
    opened in xarray; the result, written by xarray, opens in GMT."""
    if not netcdf_built():
        pytest.skip("this build has no netCDF")
    needs("gmt")
    depth = qel.read_grid(PACIFIC)
    gebco = depth.isel(lat=slice(None, None, -1)).rename("elevation")
    gebco = gebco.assign_coords(lon=("lon", depth.lon.values - 360.0, depth.lon.attrs))
    gebco.attrs = {}
    nc = str(tmp_path / "gebco_like.nc")
    gebco.to_netcdf(nc)
    expected = float_body(client.grid(nc, "-E142.37/38.30", TOHOKU_O))
    opened = xr.open_dataarray(nc)
    for bathymetry in (nc, opened):
        tt = qel.travel_times(bathymetry, TOHOKU, origin=TOHOKU_ORIGIN)
        north_first = tt if tt.lat[0] > tt.lat[-1] else tt.isel(lat=slice(None, None, -1))
        assert same_bits(north_first.values.ravel(), expected)
    # The result keeps the input's order and coordinates.
    assert tt.dims == ("lat", "lon") and tt.lat.equals(opened.lat) and tt.lon.equals(opened.lon)

    out = str(tmp_path / "tt.nc")
    tt.to_netcdf(out)
    info = subprocess.run(["gmt", "grdinfo", "-C", out], capture_output=True, text=True,
                          cwd=str(tmp_path))
    assert info.returncode == 0, info.stderr
    shown = [float(v) for v in info.stdout.split()[1:5]]
    assert shown == pytest.approx(list(tt.attrs["region"]), rel=1e-10)
    values = subprocess.run(["gmt", "grd2xyz", out, "-ZTLf"], capture_output=True,
                            cwd=str(tmp_path))
    assert values.returncode == 0
    assert np.array_equal(np.frombuffer(values.stdout, dtype="<f4"), expected, equal_nan=True)
