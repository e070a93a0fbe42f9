"""What the qel scripts share: travel-time grids read into hours (native in
either byte order and value type, or netCDF through GMT), the source remark,
the program's station estimate, and GMT run in a private folder."""
import array
import calendar
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HEADER_BYTES = 892
REMARK_OFFSET = 732
SHORT_NAN = (32767, -32768)
UNITS_PER_HOUR = 360.0      # integer travel-time grids hold units of 10 s
SEARCH_FLOOR_DEG = 1.12415  # the program's smallest wet-node search radius
NETCDF_SUFFIXES = (".nc", ".grd")
# A bathymetry grid is netCDF by these endings too, in any case.
BATHYMETRY_NETCDF_SUFFIXES = (".cdf", ".nc4", ".netcdf")


class Failure(Exception):
    """A message for the user; the script prints it and exits non-zero."""


class Grid:
    pass


def is_netcdf(path):
    return path.split("?")[0].endswith(NETCDF_SUFFIXES)


def is_netcdf_bathymetry(path):
    """A bathymetry name that qel_client reads as netCDF: the whole name, or
    the part before its last ?, ends in one of the suffixes."""
    def ends(name):
        return name.endswith(NETCDF_SUFFIXES) or name.lower().endswith(BATHYMETRY_NETCDF_SUFFIXES)
    return ends(path) or ("?" in path and ends(path.rsplit("?", 1)[0]))


class Gmt:
    """GMT with its session files, defaults and history in workdir."""

    def __init__(self, workdir, session):
        self.dir = workdir
        self.env = dict(os.environ, HOME=workdir, GMT_TMPDIR=workdir,
                        GMT_USERDIR=os.path.join(workdir, "user"),
                        GMT_SESSION_NAME=session)

    def __call__(self, *args, stdin=None):
        p = subprocess.run(["gmt"] + [str(a) for a in args], cwd=self.dir, env=self.env,
                           input=stdin, capture_output=True, text=True)
        if p.returncode != 0:
            raise Failure("gmt %s failed:\n%s" % (args[0], p.stderr.strip()))
        return p.stdout


def read_grid(path, work=None):
    """A travel-time grid in hours (NaN for none). Native grids are read here;
    netCDF ones (name.nc, name.grd, name.nc?variable) by GMT, which applies
    their scale factor, into a float grid in work (a folder of its own if None)."""
    if is_netcdf(path) and work is None:
        with tempfile.TemporaryDirectory(prefix="qelgrid-") as tmp:
            return read_grid(path, tmp)
    if is_netcdf(path):
        if not os.path.isfile(path.split("?")[0]):
            raise Failure("cannot read %s: no such file" % path.split("?")[0])
        native = os.path.join(work, "netcdf.b")
        try:
            Gmt(work, "qelgrid")("grdconvert", os.path.abspath(path), "-G%s=bf" % native)
        except Failure as e:
            raise Failure("%s is not a grid GMT can read: %s" % (path, str(e).split("\n", 1)[-1]))
        g = read_native(native, short=False)
    else:
        g = read_native(path, short=path.endswith(".i2"))
    g.path = path
    return g


def read_native(path, short):
    """Header fields and values of a native grid in either byte order; short
    grids hold units of 10 s, converted to hours."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise Failure("cannot read %s: %s" % (path, e.strerror))
    if len(data) < HEADER_BYTES:
        raise Failure("%s is too short for a grid header" % path)
    for order in "<>":
        nx, ny, node_offset = struct.unpack(order + "3i", data[:12])
        west, east, south, north, _, _, x_inc, y_inc = struct.unpack(order + "8d", data[12:76])
        columns, rows = (east - west) / x_inc, (north - south) / y_inc
        if not (x_inc > 0 and y_inc > 0 and 0 < columns < 2 ** 31 and 0 < rows < 2 ** 31):
            continue
        gridline = 1 if node_offset == 0 else 0
        if int(math.floor(columns + 0.5)) + gridline == nx:
            break
    else:
        raise Failure("%s is not a GMT native grid" % path)
    g = Grid()
    g.nx, g.gridline = nx, gridline
    g.ny = int(math.floor(rows + 0.5)) + gridline
    g.west, g.east, g.south, g.north = west, east, south, north
    g.x_inc, g.y_inc = x_inc, y_inc
    g.half = 0.5 * (1 - gridline)
    g.remark = data[REMARK_OFFSET:HEADER_BYTES].split(b"\0")[0].decode("latin-1")
    raw = array.array("h" if short else "f")
    count = g.nx * g.ny
    body = data[HEADER_BYTES:HEADER_BYTES + count * raw.itemsize]
    if len(body) < count * raw.itemsize:
        raise Failure("%s ends before its %d x %d values" % (path, g.nx, g.ny))
    raw.frombytes(body)
    if (order == "<") != (sys.byteorder == "little"):
        raw.byteswap()
    if short:
        nan = float("nan")
        g.values = array.array("f", [nan if v in SHORT_NAN else v / UNITS_PER_HOUR for v in raw])
    else:
        g.values = raw
    return g


def write_float_grid(g, path):
    """The grid in hours as a native float grid, the one form GMT reads
    without a scale factor or byte-order surprise. Returns its finite values."""
    finite = [v for v in g.values if v == v] or [0.0]
    write_hours_grid(g, path, (min(finite), max(finite)))
    return finite


def write_hours_grid(g, path, z_range):
    """write_float_grid with the values' (min, max) known already."""
    head = struct.pack("=3i", g.nx, g.ny, 1 - g.gridline)
    head += struct.pack("=10d", g.west, g.east, g.south, g.north, z_range[0], z_range[1],
                        g.x_inc, g.y_inc, 1.0, 0.0)
    texts = [(b"longitude [degrees_east]", 80), (b"latitude [degrees_north]", 80),
             (b"hours", 80), (b"travel time", 80), (b"", 320), (g.remark.encode("latin-1"), 160)]
    for text, size in texts:
        head += text[:size - 1].ljust(size, b"\0")
    with open(path, "wb") as f:
        f.write(head)
        f.write(g.values.tobytes())


def station_text(raw):
    """The text of a station file or ETA table, its names as they are
    written: UTF-8, else Latin-1."""
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("latin-1")


def parse_coord(text, letter):
    """Degrees from d, d:m or d:m:s with an optional sign and hemisphere letter."""
    t = text.strip()
    negate = t[-1:].upper() == letter
    if t[-1:].upper() in "NSEW":
        t = t[:-1]
    sign = -1.0 if t.startswith("-") else 1.0
    parts = [abs(float(p)) for p in t.lstrip("+-").split(":")]
    value = sum(p / 60.0 ** k for k, p in enumerate(parts[:3]))
    return -sign * value if negate else sign * value


def gc_distance(lon1, lat1, lon2, lat2):
    """Great-circle distance in degrees."""
    r = math.radians
    h = (math.sin(r(lat2 - lat1) / 2) ** 2
         + math.cos(r(lat1)) * math.cos(r(lat2)) * math.sin(r(lon2 - lon1) / 2) ** 2)
    return math.degrees(2 * math.asin(min(1.0, math.sqrt(h))))


def shift_lon(g, lon):
    """The longitude moved by whole turns to the grid's west edge or east of it."""
    while lon > g.west:
        lon -= 360.0
    while lon < g.west:
        lon += 360.0
    return lon


def inside(g, lon, lat):
    return g.south <= lat <= g.north and shift_lon(g, lon) <= g.east


def station_time(g, lon, lat):
    """Travel time in hours at a station, the way the program estimates it:
    the nearest node, or the nearest node with a time within the search
    radius, then weighted with its eastern and northern neighbours."""
    L = shift_lon(g, lon)
    node_lon = lambda c: g.west + (c + g.half) * g.x_inc
    node_lat = lambda r: g.north - (r + g.half) * g.y_inc
    col = min(g.nx - 1, int(math.floor((L - g.west) / g.x_inc - g.half + 0.5)))
    row = max(0, g.ny - 1 - int(math.floor((lat - g.south) / g.y_inc - g.half + 0.5)))
    at = lambda c, r: g.values[c + r * g.nx]
    if at(col, row) != at(col, row):
        radius = max(2 * g.x_inc, SEARCH_FLOOR_DEG)
        u = int(math.ceil(radius / (max(math.cos(math.radians(lat)), 1e-3) * g.x_inc)))
        v = int(math.ceil(radius / g.y_inc))
        best = None
        for r in range(max(0, row - v), min(g.ny - 1, row + v) + 1):
            for c in range(max(0, col - u), min(g.nx - 1, col + u) + 1):
                if at(c, r) == at(c, r):
                    d = gc_distance(L, lat, node_lon(c), node_lat(r))
                    if best is None or d < best[0]:
                        best = (d, c, r)
        if best is None:
            return float("nan")
        _, col, row = best
    v = (L - node_lon(col)) / g.x_inc
    w = (lat - node_lat(row)) / g.y_inc
    nodes = [(col, row, (1 - w) * (1 - v))]
    east, north = col < g.nx - 1, row > 0
    if east:
        nodes.append((col + 1, row, (1 - w) * v))
    if north:
        nodes.append((col, row - 1, w * (1 - v)))
    if east and north:
        nodes.append((col + 1, row - 1, w * v))
    used = [(at(c, r), weight) for c, r, weight in nodes if at(c, r) == at(c, r)]
    total = sum(weight for _, weight in used)
    return sum(t * weight for t, weight in used) / total if total != 0 else float("nan")


def hours_text(t):
    """Hours as h:mm."""
    if t != t:
        return "n/a"
    minutes = int(math.floor(t * 60 + 0.5))
    return "%d:%02d" % divmod(minutes, 60)


class Source:
    """What a travel-time grid's remark says of its source: the mean
    epicentre, and the origin time with its time base ('UTC', 'local' or '')."""

    def __init__(self, remark):
        self.epicentre, self.origin, self.zone = None, None, ""
        words = remark.split()
        try:
            self.epicentre = (float(words[0]), float(words[1]))
        except (IndexError, ValueError):
            return
        try:
            month, day, year, hh, mm, ss = (int(w) for w in words[2:8])
        except ValueError:
            return
        if year:
            self.origin = (year, month, day, hh, mm, ss)
            self.zone = "UTC" if "UTC" in remark else ("local" if "local" in remark else "")

    def origin_text(self):
        if not self.origin:
            return ""
        zone = {"UTC": "UTC", "local": "local time"}.get(self.zone, "")
        return ("%04d-%02d-%02d %02d:%02d:%02d " % self.origin + zone).strip()

    def origin_seconds(self):
        """The origin as seconds since 1970 UTC (local times in $TZ), or None."""
        return instant_seconds(self.origin, self.zone == "local") if self.origin else None


def instant_seconds(fields, local):
    """Seconds since 1970 UTC of (Y, M, D, h, m, s), a local time in $TZ or UTC."""
    if local:
        return int(time.mktime(tuple(fields) + (0, 0, -1)))
    return calendar.timegm(tuple(fields) + (0, 0, 0))


def iso_utc(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


def publish(made, output):
    """Puts the finished file made at output: copied beside the target, then
    renamed over it, so that the name never holds half a file and a failure
    leaves an earlier file as it was. A link stays; the file it names is
    replaced."""
    publish_all([(made, output)])


def publish_all(pairs):
    """publish for several (made, output) pairs: every copy is made before
    the first rename, so that a failed copy leaves all earlier files as they
    were."""
    mask = os.umask(0)
    os.umask(mask)
    staged = []
    try:
        for made, output in pairs:
            target = os.path.realpath(output)
            fd, partial = tempfile.mkstemp(prefix="." + os.path.basename(target) + ".",
                                           dir=os.path.dirname(target))
            os.close(fd)
            staged.append((partial, target))
            shutil.copyfile(made, partial)
            os.chmod(partial, 0o666 & ~mask)
        while staged:
            os.replace(*staged[0])
            staged.pop(0)
    except BaseException:
        for partial, _ in staged:
            os.unlink(partial)
        raise
