"""scripts/plot-map: the travel times it labels agree with the program's table,
for float grids and for integer grids in the other byte order, and it draws a
PNG with GMT, or a PDF from isochrone layers, without leaving files behind."""
import concurrent.futures
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import types
import unittest
import zlib

SOURCE = os.environ.get("QEL_SOURCE_DIR",
                        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPT = os.path.join(SOURCE, "scripts", "plot-map")
DATA = os.path.join(SOURCE, "tests", "data")
GRID = os.path.join(DATA, "reference", "case2.b")
BATHYMETRY = os.path.join(DATA, "etopo60_global.b")
STATIONS = os.path.join(DATA, "reference", "stations.txt")
HEADER_BYTES = 892


def load_script():
    """The script's functions, without running its main."""
    module = types.ModuleType("plot_map")
    module.__file__ = SCRIPT
    with open(SCRIPT) as f:
        exec(compile(f.read(), SCRIPT, "exec"), module.__dict__)
    return module


def reference_hours():
    """Station name -> travel time in hours, from the reference run's table (-h)."""
    times = {}
    with open(os.path.join(DATA, "reference", "case2.stdout")) as f:
        for line in f.read().splitlines()[1:]:
            words = line.split()
            times[" ".join(words[2:-3])] = float(words[-3])
    return times


def write_swapped_short_grid(source, path):
    """The float grid as the program writes an integer one (hours x 360,
    32767 for no value, scale factor 360), but in the other byte order."""
    with open(source, "rb") as f:
        data = f.read()
    native = "<" if sys.byteorder == "little" else ">"
    other = ">" if native == "<" else "<"
    nx, ny, node_offset = struct.unpack(native + "3i", data[:12])
    doubles = list(struct.unpack(native + "10d", data[12:92]))
    doubles[8] = 360.0
    values = struct.unpack(native + "%df" % (nx * ny), data[HEADER_BYTES:])
    units = [32767 if v != v else int(math.floor(v * 360 + 0.5)) for v in values]
    with open(path, "wb") as f:
        f.write(struct.pack(other + "3i", nx, ny, node_offset))
        f.write(struct.pack(other + "10d", *doubles))
        f.write(data[92:HEADER_BYTES])
        f.write(struct.pack(other + "%dh" % len(units), *units))


class StationTimes(unittest.TestCase):
    def setUp(self):
        self.pm = load_script()
        self.expected = reference_hours()
        self.stations = self.pm.read_stations(STATIONS)
        self.assertEqual(len(self.stations), len(self.expected))

    def check(self, grid, tolerance_h):
        for lon, lat, name in self.stations:
            with self.subTest(station=name):
                t = self.pm.station_time(grid, lon, lat)
                self.assertLessEqual(abs(t - self.expected[name]), tolerance_h)

    def test_float_grid(self):
        grid = self.pm.read_grid(GRID)
        self.assertEqual(grid.remark.split()[:2], ["142.37", "38.3"])
        # The table prints six digits.
        self.check(grid, 6e-5)

    def test_integer_grid_in_the_other_byte_order(self):
        with tempfile.TemporaryDirectory(prefix="qel-plot-map-") as tmp:
            path = os.path.join(tmp, "case2.i2")
            write_swapped_short_grid(GRID, path)
            grid = self.pm.read_grid(path)
        # Rounding to units of 10 s, amplified where a searched node's weights extrapolate.
        self.check(grid, 1 / 180)

    def test_netcdf_grid_through_gmt(self):
        message = missing(("gmt",), "gmt")
        if message:
            self.skipTest(message)
        with tempfile.TemporaryDirectory(prefix="qel-plot-map-") as tmp:
            path = os.path.join(tmp, "case2.nc")
            subprocess.run(["gmt", "grdconvert", GRID + "=bf", "-G" + path + "=ns+s0.0027777777777777779"],
                           check=True, capture_output=True, env=dict(os.environ, HOME=tmp))
            grid = self.pm.read_grid(path)
        self.assertEqual(grid.remark.split()[:2], ["142.37", "38.3"])
        # Packed in 16 bits of 10 s each, as our integer grids are.
        self.check(grid, 1 / 180)

    def test_texts(self):
        self.assertEqual(self.pm.parse_coord("70:30W", "W"), -70.5)
        self.assertEqual(self.pm.parse_coord("-10:30", "W"), -10.5)
        self.assertEqual(self.pm.parse_coord("5S", "S"), -5.0)
        self.assertEqual(self.pm.parse_coord("1:30:36", "S"), 1.51)
        self.assertEqual(self.pm.hours_text(7.29636), "7:18")
        self.assertEqual(self.pm.hours_text(22.094), "22:06")
        self.assertEqual(self.pm.hours_text(0.9999), "1:00")

    def test_netcdf_names(self):
        # Bathymetry goes to GMT as netCDF by the client's endings; a travel-time
        # grid only by .nc and .grd, as the client writes it.
        for name, bathymetry, travel_times in [
                ("etopo20.cdf", "etopo20.cdf", "etopo20.cdf=bf"),
                ("E.CDF?ROSE", "E.CDF?ROSE", "E.CDF?ROSE=bf"),
                ("g.Nc4", "g.Nc4", "g.Nc4=bf"),
                ("g.netcdf", "g.netcdf", "g.netcdf=bf"),
                ("g.nc?z", "g.nc?z", "g.nc?z"),
                ("g.i2", "g.i2=bs", "g.i2=bs"),
                ("g.cdf.b", "g.cdf.b=bf", "g.cdf.b=bf")]:
            with self.subTest(name):
                self.assertEqual(self.pm.gmt_name(name, self.pm.is_netcdf_bathymetry), bathymetry)
                self.assertEqual(self.pm.gmt_name(name), travel_times)


def missing(tools, packages):
    """None, or why the test cannot run: a failure in CI, a skip elsewhere."""
    absent = [tool for tool in tools if shutil.which(tool) is None]
    if not absent:
        return None
    message = "plot-map test needs %s (Debian: %s)" % (" and ".join(absent), packages)
    if os.environ.get("CI") == "true":
        raise AssertionError(message)
    return message


class Picture(unittest.TestCase):
    def test_png_from_the_global_pixel_grid(self):
        message = missing(("gmt", "gs"), "gmt, ghostscript")
        if message:
            print("SKIP: " + message)
            return
        with tempfile.TemporaryDirectory(prefix="qel-plot-map-") as tmp:
            work = os.path.join(tmp, "work")
            home = os.path.join(tmp, "home")
            os.mkdir(work)
            os.mkdir(home)
            env = dict(os.environ, HOME=home)
            p = subprocess.run([sys.executable, SCRIPT, "-g", GRID, "-b", BATHYMETRY,
                                "-s", STATIONS, "-o", "map.png"],
                               cwd=work, env=env, capture_output=True, text=True, timeout=300)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(os.listdir(work), ["map.png"])
            self.assertEqual(os.listdir(home), [])
            with open(os.path.join(work, "map.png"), "rb") as f:
                png = f.read()
            self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
            width, height = struct.unpack(">2I", png[16:24])
            self.assertTrue(1000 <= width <= 1400, width)
            self.assertGreater(height, 500)
            self.assertGreater(len(png), 20000)

    def test_png_of_a_grid_a_column_wider_than_the_circle(self):
        # Cells from 20 to 380.33 (a repeated column kept as a cell) over
        # bathymetry named .CDF: drawn over the circle, not refused by GMT.
        message = missing(("gmt", "gs"), "gmt, ghostscript")
        if message:
            self.skipTest(message)
        with tempfile.TemporaryDirectory(prefix="qel-plot-map-") as tmp:
            env = dict(os.environ, HOME=tmp)
            for args in (["grdmath", "-R20/380.3333333333333/-90/90", "-I0.3333333333333333", "-r",
                          "X", "30", "DIV", "=", "wide.nc"],
                         ["grdconvert", BATHYMETRY + "=bf", "-Gbath.CDF=nf"]):
                subprocess.run(["gmt"] + args, cwd=tmp, env=env, check=True, capture_output=True)
            p = subprocess.run([sys.executable, SCRIPT, "-g", "wide.nc", "-b", "bath.CDF",
                                "-s", STATIONS, "-o", "map.png"],
                               cwd=tmp, env=env, capture_output=True, text=True, timeout=300)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(tmp, "map.png"), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_pdf_from_isochrone_layers(self):
        message = missing(("gmt", "gs", "ogr2ogr"), "gmt, ghostscript, gdal-bin")
        if message:
            self.skipTest(message)
        pm = load_script()
        grid = pm.read_grid(GRID)
        with tempfile.TemporaryDirectory(prefix="qel-plot-map-") as tmp:
            read = {}
            for suffix in ("gpkg", "kml", "geojson"):
                layers = os.path.join(tmp, "layers." + suffix)
                p = subprocess.run([sys.executable, os.path.join(SOURCE, "scripts", "qel-isochrones"),
                                    GRID, "-o", layers, "--interval", "2", "--stations",
                                    os.path.join(DATA, "reference", "case2.stdout")],
                                   capture_output=True, text=True, timeout=300)
                self.assertEqual(p.returncode, 0, p.stderr)
                read[suffix] = pm.read_layers(grid, layers)
            # Each format holds the same lines and labels.
            self.assertEqual(read["kml"], read["gpkg"])
            self.assertEqual(read["geojson"], read["gpkg"])
            lines, stations = read["gpkg"]
            layers = os.path.join(tmp, "layers.kml")
            # Lines come back in the grid's longitudes, 20..380, whole across the date line.
            hours = sorted({h for h, _ in lines})
            self.assertEqual(hours[:3], [2.0, 4.0, 6.0])
            points = [p for _, line in lines for p in line]
            self.assertTrue(all(grid.west <= x <= grid.east for x, _ in points))
            self.assertTrue(any(x > 180 for x, _ in points) and any(x < 180 for x, _ in points))
            guam = next(s for s in stations if s[2].startswith("Guam "))
            self.assertEqual(guam, (144.65, 13.44, "Guam 3:46", True))
            self.assertEqual(len(stations), len(reference_hours()))

            work = os.path.join(tmp, "work")
            os.mkdir(work)
            p = subprocess.run([sys.executable, SCRIPT, "-g", GRID, "-b", BATHYMETRY,
                                "-i", layers, "-o", "map.pdf"],
                               cwd=work, capture_output=True, text=True, timeout=300)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(os.listdir(work), ["map.pdf"])
            with open(os.path.join(work, "map.pdf"), "rb") as f:
                self.assertEqual(f.read(5), b"%PDF-")


def png_rows(data):
    """The RGB rows of an 8-bit truecolour PNG, as lists of bytes."""
    width, height, depth, colour = struct.unpack(">2I2B", data[16:26])
    assert (depth, colour) == (8, 2), "not 8-bit RGB"
    pos, packed = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"IDAT":
            packed += data[pos + 8:pos + 8 + length]
        pos += 12 + length
    raw, stride, rows, prior = zlib.decompress(packed), 3 * width, [], bytearray(3 * width)
    for r in range(height):
        kind, line = raw[r * (stride + 1)], bytearray(raw[r * (stride + 1) + 1:(r + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b, c = prior[i], prior[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prior = line
    return width, height, rows


class Rendering(unittest.TestCase):
    """The PNG drawn from the cropped EPS in one pass has the size and the
    pixels of GMT's own picture, and blends what GMT draws semi-transparent."""

    def test_png_from_the_eps(self):
        message = missing(("gmt", "gs"), "gmt, ghostscript")
        if message:
            self.skipTest(message)
        plot_map = load_script()
        with tempfile.TemporaryDirectory(prefix="qel-render-") as tmp:
            pictures = {}
            for kind in ("png", "eps"):
                work = os.path.join(tmp, kind)
                os.mkdir(work)
                gmt = plot_map.Gmt(work, "render")
                gmt("begin", "map", kind, "A+m0.1c" + (",E100" if kind == "png" else ""))
                gmt("basemap", "-R0/10/0/10", "-JX2.3i/1.7i", "-Baf", "-B+tRendering")
                gmt("plot", "-Gred", "-W1p,blue", stdin="2 2\n8 2\n8 8\n2 8\n")
                gmt("plot", "-W12p,black@50", stdin="0 5\n10 5\n")
                gmt("end")
                path = os.path.join(work, "map.png")
                if kind == "eps":
                    path = plot_map.render_png(os.path.join(work, "map.eps"), 100)
                with open(path, "rb") as f:
                    pictures[kind] = png_rows(f.read())
            (w, h, ours), (gw, gh, gmts) = pictures["eps"], pictures["png"]
            self.assertEqual((w, h), (gw, gh))
            middle = 3 * (w // 2)
            column = [tuple(row[middle:middle + 3]) for row in ours]
            # Half of the red square shows through the line.
            line = [r for r, (red, green, blue) in enumerate(column)
                    if 117 <= red <= 137 and green < 10 and blue < 10]
            self.assertGreater(len(line), 10, "the line over the square is not half red")
            # Elsewhere (rows clear of the line) the pixels are GMT's; thin
            # lines may fall a pixel row apart.
            rows = [r for r in range(h) if r < line[0] - 3 or r > line[-1] + 3]
            apart = sum(1 for r in rows for i in range(0, 3 * w, 3)
                        if max(abs(ours[r][i + k] - gmts[r][i + k]) for k in range(3)) > 8)
            self.assertLess(apart, len(rows) * w * 3 // 100,
                            "%d of %d pixels differ" % (apart, len(rows) * w))


class CropGuess(unittest.TestCase):
    """The PNG drawn beside GMT's crop from a sketch's box is kept only where
    the crop writes the EPS it was drawn from: the pixels are those of the
    crop's own EPS, whatever the sketch found."""

    def test_kept_only_when_the_crop_agrees(self):
        message = missing(("gmt", "gs"), "gmt, ghostscript")
        if message:
            self.skipTest(message)
        plot_map = load_script()
        with tempfile.TemporaryDirectory(prefix="qel-crop-") as tmp:
            g = plot_map.read_grid(GRID, tmp)
            tt = os.path.join(tmp, "tt.b")
            z_top, z_max = plot_map.colour_range(plot_map.write_float_grid(g, tt))
            source = plot_map.Source(g.remark)
            stations = [(lon, lat, name, True) for lon, lat, name in plot_map.read_stations(STATIONS)]

            def options(title):
                return types.SimpleNamespace(bathymetry=BATHYMETRY, width=900, title=title,
                                             output="map.png")

            def sketch(title, name):
                work = os.path.join(tmp, name)
                os.mkdir(work)
                return plot_map.Frame(options(title), g, z_top).crop(z_max, source, work)

            right = sketch("Crop", "right")
            self.assertIsNotNone(right, "the sketch's crop is not of the form expected")
            wider = sketch("Crop, a much longer title than the picture's own, wider than its frame",
                           "wider")
            self.assertNotEqual(right[0], wider[0])
            cases = [  # name, box, the picture kept
                ("no sketch", None, "map.png"),
                ("the sketch's box", right, "guess.png"),
                ("another box", wider, "map.png"),
            ]
            made = {}
            for k, (name, crop, kept) in enumerate(cases):
                with self.subTest(name):
                    work = os.path.join(tmp, "case%d" % k)
                    os.mkdir(work)
                    box = None
                    if crop is not None:
                        box = concurrent.futures.Future()
                        box.set_result(crop)
                    m = plot_map.Map(options("Crop"), g, tt, z_top, work)
                    path = m.finish(z_max, source, stations, None, box=box)
                    self.assertEqual(os.path.basename(path), kept)
                    with open(path, "rb") as f:
                        made[name] = f.read()
            self.assertEqual(len(set(made.values())), 1, "the pictures differ")


class LibrarySteps(unittest.TestCase):
    """A picture whose steps run through GMT's library is the one GMT's
    programs draw: the defaults set, the region a program's step leaves in
    the history, input given as text, output read back, the picture where
    the folder is; a failing step says GMT's message."""

    def setUp(self):
        message = missing(("gmt", "gs"), "gmt, ghostscript")
        if message:
            self.skipTest(message)
        sys.path.insert(0, os.path.join(SOURCE, "scripts"))
        import qelgrid
        self.qelgrid = qelgrid
        if qelgrid.gmt_library() is None:
            self.skipTest("GMT's library cannot be loaded")
        self.tmp = tempfile.TemporaryDirectory(prefix="qel-figure-")
        self.addCleanup(self.tmp.cleanup)
        for args in (["-R0/30/0/10", "-I0.5", "X", "Y", "ADD", "=", "z.b=bf"],
                     ["-R0/20/0/10", "-I1", "-r", "X", "10", "SUB", "=", "bath.nc"]):
            subprocess.run(["gmt", "grdmath"] + args, cwd=self.tmp.name, check=True,
                           capture_output=True, env=dict(os.environ, HOME=self.tmp.name))

    def draw(self, name, through_library):
        work = os.path.join(self.tmp.name, name)
        os.mkdir(work)
        gmt = self.qelgrid.Gmt(work, "figure")
        figure = self.qelgrid.Figure(gmt) if through_library else gmt
        data = self.tmp.name
        size = figure("mapproject", "-R0/20/0/10", "-JM3i", "-W")
        figure("begin", "map", "png", "A+m0.1c,E100")
        figure("set", "FONT_ANNOT_PRIMARY=7p", "FORMAT_GEO_MAP=dddF", "MAP_FRAME_TYPE=plain")
        cpt = os.path.join(work, "z.cpt")
        with open(cpt, "w") as f:
            f.write(figure("makecpt", "-Cviridis", "-T0/30/5", "-H"))
        figure("grdimage", os.path.join(data, "bath.nc"), "-R0/20/0/10", "-JM3i", "-C" + cpt)
        figure("grdimage", os.path.join(data, "z.b") + "=bf", "-C" + cpt, "-Q", "-nn")
        paper = figure("mapproject", "-R0/20/0/10", "-JM3i", stdin="5 5\n15 8\n")
        figure("plot", "-W1p,black@30", stdin="> -L1\n2 2\n18 9\n")
        figure("basemap", "-Baf", "-B+tSteps")
        figure("end")
        with open(os.path.join(work, "map.png"), "rb") as f:
            return size, paper, sorted(os.listdir(work)), f.read()

    def test_the_programs_picture(self):
        programs = self.draw("programs", False)
        library = self.draw("library", True)
        self.assertEqual(programs[:3], library[:3])
        self.assertTrue(programs[3] == library[3], "the pictures differ")
        self.assertEqual(programs[3][:8], b"\x89PNG\r\n\x1a\n")

    def test_failing_steps(self):
        work = os.path.join(self.tmp.name, "failing")
        os.mkdir(work)
        figure = self.qelgrid.Figure(self.qelgrid.Gmt(work, "failing"))
        figure("begin", "map", "png")
        cases = [("plot", ["-R0/10/0/10", "-JX3i", os.path.join(work, "none.txt")], "none.txt"),
                 ("grdimage", ["-JX3i", os.path.join(work, "none.b") + "=bf"], "none.b"),
                 ("mapproject", ["-R0/10/0/10", "-Jnonsense"], "-J")]
        for module, args, word in cases:
            with self.subTest(module):
                with self.assertRaises(self.qelgrid.Failure) as caught:
                    figure(module, *args)
                self.assertTrue(str(caught.exception).startswith("gmt %s failed:\n" % module))
                self.assertIn(word, str(caught.exception))
        figure.close()


if __name__ == "__main__":
    unittest.main()
