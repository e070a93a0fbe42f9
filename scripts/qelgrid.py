"""What the qel scripts share: travel-time grids read into hours by the qel
package (the program's own readers), the source remark, the program's
station estimate, and GMT run in a private folder."""
import array
import calendar
import contextlib
import functools
import importlib
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

HEADER_BYTES = 892          # a native grid's header
READ_DATA_STATUS = 24       # the library's status for values missing from a file
NETCDF_SUFFIXES = (".nc", ".grd")
# A bathymetry grid is netCDF by these endings too, in any case.
BATHYMETRY_NETCDF_SUFFIXES = (".cdf", ".nc4", ".netcdf")
# What the qel package needs besides itself; Debian installs them for its own
# python3, whose folders another interpreter of the same version can use.
PACKAGE_NEEDS = ("numpy", "pandas", "xarray")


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


def package_folders():
    """Where the qel package lies when it is not on the path: in a build
    folder (python/ beside the program $QEL_CLIENT names, or in
    $QEL_BUILD_DIR), or under the prefix this file is installed in
    (PREFIX/share/qel), where cmake --install puts it."""
    builds = [os.path.dirname(os.path.realpath(os.environ["QEL_CLIENT"]))
              if os.environ.get("QEL_CLIENT") else None, os.environ.get("QEL_BUILD_DIR")]
    folders = [os.path.join(b, "python") for b in builds if b]
    prefix = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    version = "python%d.%d" % sys.version_info[:2]
    folders += [os.path.join(prefix, "lib", version, "site-packages"),
                os.path.join(prefix, "lib", version, "dist-packages"),
                os.path.join(prefix, "lib", "python3", "dist-packages")]
    return [f for f in folders if os.path.isfile(os.path.join(f, "qel", "__init__.py"))]


def debian_folders():
    version = "python%d.%d" % sys.version_info[:2]
    return [f for f in ("/usr/local/lib/%s/dist-packages" % version, "/usr/lib/python3/dist-packages",
                        "/usr/lib/%s/dist-packages" % version) if os.path.isdir(f)]


def package():
    """The qel package, imported on first use; Failure in one line when it
    cannot be (the 32-bit and sanitizer builds have none)."""
    if "qel" in sys.modules:
        return sys.modules["qel"]
    # Last on the path: a package given by PYTHONPATH or installed comes first.
    for folder in package_folders():
        if folder not in sys.path:
            sys.path.append(folder)
    try:
        return importlib.import_module("qel")
    except ImportError as e:
        missing = getattr(e, "name", None)
        if missing not in PACKAGE_NEEDS:
            raise Failure(package_message(e))
    for folder in debian_folders():
        if folder not in sys.path:
            sys.path.append(folder)
    try:
        return importlib.import_module("qel")
    except ImportError as e:
        raise Failure(package_message(e))


def package_message(e):
    return ("cannot import the qel Python package (%s): build it (the 64-bit build, with "
            "Debian's python3-dev, pybind11-dev, python3-numpy, python3-pandas, "
            "python3-xarray) and set QEL_CLIENT to the qel_client beside it, or install it"
            % str(e).splitlines()[0])


class Gmt:
    """GMT with its session files, defaults and history in workdir."""

    run = staticmethod(subprocess.run)  # how its programs are started

    def __init__(self, workdir, session):
        self.dir = workdir
        self.env = dict(os.environ, HOME=workdir, GMT_TMPDIR=workdir,
                        GMT_USERDIR=os.path.join(workdir, "user"),
                        GMT_SESSION_NAME=session)

    def __call__(self, *args, stdin=None):
        p = self.run(["gmt"] + [str(a) for a in args], cwd=self.dir, env=self.env,
                     input=stdin, capture_output=True, text=True)
        if p.returncode != 0:
            raise Failure("gmt %s failed:\n%s" % (args[0], p.stderr.strip()))
        return p.stdout


class Figure:
    """A GMT picture drawn by a Gmt whose drawing steps between begin and
    end are GMT's modules called through its library in this process: a
    step then costs milliseconds instead of a program's start. begin and set
    stay programs, as the library reads the defaults they write only when its
    session starts, and so does end, which writes the picture where the
    process runs. The same bytes as the programs throughout; the programs
    alone where the library cannot be loaded."""

    # Steps that only draw: every other one's output is the call's result.
    DRAWING = frozenset(("basemap", "colorbar", "grdcontour", "grdimage", "plot", "text"))
    # The library's sessions share its state: one step at a time. Reentrant,
    # as a picture given up may be collected during another's step.
    lock = threading.RLock()

    def __init__(self, gmt):
        self.gmt, self.dir, self.env = gmt, gmt.dir, gmt.env
        self.begun, self.api, self.library, self.calls = False, None, None, 0

    def __call__(self, *args, stdin=None):
        module = str(args[0])
        if not self.begun or module in ("begin", "set"):
            self.begun = self.begun or module == "begin"
            return self.gmt(*args, stdin=stdin)
        if module == "end":
            self.close()
            self.begun = False
            return self.gmt(*args, stdin=stdin)
        library = gmt_library()
        # HDF5 under a netCDF file prints its messages in any thread but the
        # one that opened such a file first: GMT's own program reads it.
        if library is None or any(is_netcdf_bathymetry(str(a)) for a in args[1:]):
            # The session keeps the history it read when it started: a new one
            # after the program reads what the program left.
            self.close()
            return self.gmt(*args, stdin=stdin)
        return self.step(library, module, [str(a) for a in args[1:]], stdin)

    def step(self, library, module, args, stdin):
        """A module through the library: text input from a file, output
        to one, both gone afterwards."""
        self.calls += 1
        files = []
        if stdin is not None:
            files.append(os.path.join(self.dir, "in%d.txt" % self.calls))
            with open(files[-1], "w") as f:
                f.write(stdin)
            args.append(files[-1])
        out = None
        if module not in self.DRAWING:
            out = os.path.join(self.dir, "out%d.txt" % self.calls)
            files.append(out)
            args.append("->" + out)
        messages = []
        try:
            with self.lock:
                if self.api is None:
                    self.api, self.library = library.open(self.env, messages), library
                status = library.call(self.api, module, args, messages)
            if status != 0:
                raise Failure("gmt %s failed:\n%s" % (module, "".join(messages).strip()))
            if out is None:
                return ""
            with open(out) as f:
                return f.read()
        finally:
            for path in files:
                if os.path.exists(path):
                    os.unlink(path)

    def close(self):
        if self.api is None:
            return
        with self.lock:
            if self.api is not None:
                self.library.close(self.api)
                self.api = None

    def __del__(self):  # a picture given up between begin and end
        self.close()


class GmtLibrary:
    """libgmt through ctypes: sessions that keep a modern-mode picture's
    state in the folders a Gmt's environment names, and module calls with
    their messages gathered."""

    NOEXIT = 1  # a failed module returns its status instead of ending the process

    def __init__(self, lib):
        import ctypes
        self.ctypes, self.lib = ctypes, lib
        printer = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p)
        lib.GMT_Create_Session.restype = ctypes.c_void_p
        lib.GMT_Create_Session.argtypes = [ctypes.c_char_p, ctypes.c_uint, ctypes.c_uint, printer]
        lib.GMT_Call_Module.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p]
        lib.GMT_Destroy_Session.argtypes = [ctypes.c_void_p]
        self.messages = None  # where the current call's messages go
        self.callback = printer(self.collect)

    def collect(self, stream, text):
        if self.messages is not None:
            self.messages.append(text.decode(errors="replace"))
        return 0

    def open(self, env, messages):
        """A session in the picture's folders: GMT reads them from the
        environment as the session starts, which is set for that moment only."""
        names = ("HOME", "GMT_TMPDIR", "GMT_USERDIR", "GMT_SESSION_NAME")
        saved = {k: os.environ.get(k) for k in names}
        self.messages = messages
        try:
            os.environ.update({k: env[k] for k in names})
            api = self.lib.GMT_Create_Session(b"qel", 2, self.NOEXIT, self.callback)
        finally:
            for k, v in saved.items():
                if v is None:
                    os.environ.pop(k, None)
                else:
                    os.environ[k] = v
            self.messages = None
        if not api:
            raise Failure("cannot start a GMT session:\n" + "".join(messages).strip())
        return api

    def call(self, api, module, args, messages):
        argv = (self.ctypes.c_char_p * len(args))(*[a.encode() for a in args])
        self.messages = messages
        try:
            return self.lib.GMT_Call_Module(api, module.encode(), len(args), argv)
        finally:
            self.messages = None

    def close(self, api):
        self.lib.GMT_Destroy_Session(api)


@functools.lru_cache(maxsize=None)
def gmt_library():
    """The GMT library of the gmt program, loaded once; None where it cannot be."""
    import ctypes
    try:
        return GmtLibrary(ctypes.CDLL("libgmt.so.6"))
    except (OSError, AttributeError):
        return None


def read_grid(path, work=None):
    """A travel-time grid in hours (NaN for none), read by the program's own
    readers: native in either byte order (.i2: 2-byte integers in units of
    10 s), or netCDF (name.nc, name.grd, name.nc?variable) with its scale
    factor. Rows run from the north; work is kept for the callers of old."""
    qel = package()
    if is_netcdf(path):
        if not os.path.isfile(path.split("?")[0]):
            raise Failure("cannot read %s: no such file" % path.split("?")[0])
    else:
        try:
            with open(path, "rb") as f:
                short = len(f.read(HEADER_BYTES)) < HEADER_BYTES
        except OSError as e:
            raise Failure("cannot read %s: %s" % (path, e.strerror))
        if short:
            raise Failure("%s is too short for a grid header" % path)
    try:
        with quiet_stderr():
            da = qel.read_grid(path)
    except qel.QelError as e:
        if is_netcdf(path):
            raise Failure("%s is not a grid GMT can read: %s" % (path, e))
        if e.status == READ_DATA_STATUS:
            raise Failure("%s ends before its values" % path)
        raise Failure("%s is not a GMT native grid" % path)
    g = Grid()
    g.ny, g.nx = da.shape
    g.gridline = 1 if da.attrs["registration"] == "gridline" else 0
    g.west, g.east, g.south, g.north = (float(v) for v in da.attrs["region"])
    g.x_inc = (g.east - g.west) / (g.nx - g.gridline)
    g.y_inc = (g.north - g.south) / (g.ny - g.gridline)
    g.half = 0.5 * (1 - g.gridline)
    g.remark = da.attrs["remark"]
    import numpy
    g.values = array.array("f")  # one copy of the values, not two: they are on the event's path
    g.values.frombytes(memoryview(numpy.ascontiguousarray(da.values, dtype=numpy.float32)).cast("B"))
    g.path = path
    return g


def write_float_grid(g, path):
    """The grid in hours as a native float grid, the one form GMT reads
    without a scale factor or byte-order surprise, its remark as it came
    (the library's writer would compose it anew from a source). Returns its
    finite values."""
    import numpy
    z = numpy.frombuffer(g.values, dtype=numpy.float32)
    finite = z[z == z].tolist() or [0.0]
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
    """Degrees of a coordinate word as qel_client reads it (d, d:m or d:m:s,
    a leading '-', the hemisphere letter that makes it negative: 'W' or 'S');
    ValueError for a word without a number, which the program refuses."""
    return package().parse_coord(text.strip(" \t\n\v\f\r"), "lon" if letter == "W" else "lat")


def shift_lon(g, lon):
    """The longitude moved by whole turns to the grid's west edge or east of it."""
    while lon > g.west:
        lon -= 360.0
    while lon < g.west:
        lon += 360.0
    return lon


def inside(g, lon, lat):
    return g.south <= lat <= g.north and shift_lon(g, lon) <= g.east


@contextlib.contextmanager
def quiet_stderr():
    """The library's warnings off standard error: a NaN here is the answer."""
    sys.stderr.flush()
    saved = os.dup(2)
    try:
        with open(os.devnull, "w") as null:
            os.dup2(null.fileno(), 2)
        yield
    finally:
        os.dup2(saved, 2)
        os.close(saved)


def station_time(g, lon, lat):
    """Travel time in hours at a station, the program's estimate (its ETA
    table's); NaN outside the grid or where no wave arrives."""
    qel = package()
    import numpy
    times = numpy.frombuffer(g.values, dtype=numpy.float32).reshape(g.ny, g.nx)
    region = (g.west, g.east, g.south, g.north)
    try:
        with quiet_stderr():
            rows = qel._qel.etas(times, region, g.gridline, None, 0.0, numpy.array([float(lon)]),
                                 numpy.array([float(lat)]), [None])
    except qel.QelError:
        return float("nan")
    return float(rows["travel_time"][0])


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
