"""qel: tsunami travel times from numpy and xarray, in-process.

    import qel
    depth = qel.read_grid("examples/pacific10m.i2")
    tt = qel.travel_times(depth, (142.37, 38.30), origin="2011-03-11T05:46:24")
    table = qel.arrivals(tt, "examples/pacific_stations.txt")
    qel.write_grid(tt, "tohoku.nc")

The computation is qel_client's own library, to the bit; failures raise
QelError (with subclasses that are also OSError, ValueError, MemoryError)."""
from ._errors import QelError, QelMemoryError, QelOSError, QelValueError
from . import _qel
from ._grids import read_grid, write_grid
from ._travel import travel_times
from ._arrivals import arrivals, parse_coord

__version__ = _qel.version.split()[3]
library_version = _qel.version

__all__ = ["read_grid", "write_grid", "travel_times", "arrivals", "parse_coord", "QelError",
           "QelOSError", "QelValueError", "QelMemoryError"]
