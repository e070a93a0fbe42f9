"""Golden checksums of whole travel-time grids, so that no change to the engine
(an optimisation above all) alters a single bit unnoticed. The checksum covers
the whole file but the title, which names the build; the 32-bit build, with SSE2
arithmetic, yields the same bits. Run with --print to show the current sums."""
import hashlib
import os
import sys
import unittest

import qel_run as q

PACIFIC = q.src("examples", "pacific10m.i2")
GLOBAL1_PIXEL = q.src("tests", "data", "etopo60_global.b")
GLOBAL3_GRIDLINE = q.src("tests", "data", "e2e", "global3deg_gridline.b")
RUPTURE = q.src("tests", "data", "e2e", "tohoku_rupture.txt")

# (what it covers, arguments, output grid, expected standard error, checksum)
CASES = [
    ("real bathymetry, sub-region, minimum depth, relocation by depth, 48 nodes",
     [PACIFIC, "-R150/200/-30/10", "-E170/-10", "-N48", "-D-50", "-S2/-200", "-Tg.b", "-V"], "g.b",
     "qel_client: Initialize qelAPI.\nqel_client: Calculate qel grid.\n\n"
     "qelAPI: Warning: 1 Landlocked nodes not reached\n"
     "qel_client: source position uncertainty factor: 4.803 sec/km\n"
     "qel_client: Write qel grid.\nqel_client: Done.\n",
     "83498b58e9a8236a02c01392e6bcf662789864c8f4a285a8e7d9a9f6e7d35110"),
    ("global pixel grid, both poles, an extended source of five epicentres, 8 nodes",
     [GLOBAL1_PIXEL, "-e" + RUPTURE, "-N8", "-Tg.b", "-V"], "g.b",
     "qel_client: Initialize qelAPI.\nqel_client: Calculate qel grid.\n\n"
     "qelAPI: Warning: 483 Landlocked nodes not reached\n"
     "qel_client: Write qel grid.\nqel_client: Done.\n",
     "6a3222eff2684db591f42dde5bde030584edce34d4e2aeb60cbbc751701c53b0"),
    ("global gridline grid, a source near the North Pole, integer output, 16 nodes",
     [GLOBAL3_GRIDLINE, "-E10/85", "-N16", "-I", "-Tg.i2", "-V"], "g.i2",
     "qel_client: Initialize qelAPI.\nqel_client: Calculate qel grid.\n\n"
     "qelAPI: Warning: 46 Landlocked nodes not reached\n"
     "qel_client: source position uncertainty factor: 0 sec/km\n"
     "qel_client: Write qel grid.\nqel_client: Done.\n",
     "ddadaa4f33005856746045d35ba28b3eb48856b966e431c5a49b78bd99ce669b"),
    ("sub-region across the west edge of a global grid, no bias correction, 64 nodes",
     [GLOBAL1_PIXEL, "-R-30/30/-60/60", "-E0/-40", "-N64", "-B", "-Tg.b"], "g.b",
     "\nqelAPI: Warning: 280 Landlocked nodes not reached\n",
     "0f827fc05d3b8c8cb9b150d0a274831b13113f218c000b1501b65926f37322e4"),
    ("epicentre on land moved to the sea, near the South Pole, 64 nodes",
     [GLOBAL1_PIXEL, "-E200/-70", "-S", "-N64", "-Tg.b", "-V"], "g.b",
     "qel_client: Initialize qelAPI.\nqel_client: Calculate qel grid.\n\n"
     "qelAPI: Warning: 483 Landlocked nodes not reached\n"
     "qel_client: source position uncertainty factor: 0 sec/km\n"
     "qel_client: Write qel grid.\nqel_client: Done.\n",
     "ba026580dd1646c6d08e991b3aca109d8426ba3b3ae0258ad9eaa95d040cd5f6"),
    ("global gridline grid across the date line, minimum depth, 32 nodes",
     [GLOBAL3_GRIDLINE, "-E181/-60", "-N32", "-D-100", "-Tg.b"], "g.b",
     "\nqelAPI: Warning: 46 Landlocked nodes not reached\n",
     "e029e8d32baa95dd622026329b9104f702af7d0bf464d76e6078b30b049c30ff"),
]


def grid_sum(path):
    with open(path, "rb") as f:
        data = f.read()
    return hashlib.sha256(data[:332] + bytes(80) + data[412:]).hexdigest()


class GoldenGrids(unittest.TestCase):
    def test_cases(self):
        for what, args, grid, err_expected, expected in CASES:
            with self.subTest(what), q.tempdir() as tmp:
                code, out, err = q.run(args, tmp)
                self.assertEqual((code, out, err), (0, "", err_expected))
                self.assertEqual(grid_sum(os.path.join(tmp, grid)), expected)


if __name__ == "__main__":
    if "--print" in sys.argv:
        for what, args, grid, _, _ in CASES:
            with q.tempdir() as tmp:
                q.run(args, tmp)
                print(grid_sum(os.path.join(tmp, grid)), what)
    else:
        unittest.main()
