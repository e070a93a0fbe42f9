"""The Pacific example run stays within its memory budget: 14 bytes per grid
node and 64 MiB besides, measured as the peak resident size of the process."""
import os
import subprocess
import unittest

from qel_run import CLIENT, sanitized_build, src, tempdir

BYTES_PER_NODE = 14
FIXED_BYTES = 64 << 20


def peak_resident_bytes(args, cwd):
    p = subprocess.Popen([CLIENT] + args, cwd=cwd, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, env=dict(os.environ, TZ="UTC"))
    # Read standard error before waiting, so a chatty run cannot block.
    err = p.stderr.read().decode(errors="replace")
    p.stderr.close()
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    return p.returncode, err, usage.ru_maxrss * 1024


@unittest.skipIf(sanitized_build(), "the sanitizers' shadow memory is no part of the budget")
class MemoryPeak(unittest.TestCase):
    def test_pacific_runs_within_budget(self):
        grid = src("examples", "pacific10m.i2")
        nodes = 1081 * 781
        budget = BYTES_PER_NODE * nodes + FIXED_BYTES
        with tempdir() as d:
            runs = [[grid, "-E142.37/38.30", "-N64", "-A" + src("examples", "pacific_stations.txt"),
                     "-Ttohoku.b"],
                    ["-P", "-Ttohoku.b", "-A" + src("examples", "pacific_stations.txt"), "-Z-100",
                     grid]]
            for args in runs:
                with self.subTest(args=args[:2]):
                    rc, err, peak = peak_resident_bytes(args, d)
                    self.assertEqual(rc, 0, err)
                    self.assertLess(peak, budget, "peak %.1f MB over %.1f MB"
                                    % (peak / 1e6, budget / 1e6))


if __name__ == "__main__":
    unittest.main(verbosity=2)
