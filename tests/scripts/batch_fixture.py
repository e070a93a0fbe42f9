"""Shared pieces of the batch and lookup tests: where the programs are, direct
client runs to compare against, and source lists on the bundled Pacific grid."""
import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("QEL_SOURCE_DIR",
                        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CLIENT = os.path.abspath(os.environ.get(
    "QEL_CLIENT", os.path.join(SOURCE, "build", "64", "qel_client")))
BUILD = os.path.dirname(CLIENT)
BATCH = os.path.join(SOURCE, "scripts", "qel-batch")
LOOKUP = os.path.join(SOURCE, "scripts", "qel-lookup")
PACIFIC = os.path.join(SOURCE, "examples", "pacific10m.i2")
STATIONS = os.path.join(SOURCE, "examples", "pacific_stations.txt")
RUPTURE = os.path.join(SOURCE, "tests", "data", "e2e", "tohoku_rupture.txt")
IN_CI = os.environ.get("CI") == "true"

# Sources of the tests: a point with an origin time, one without, an extended one.
SOURCES = ("# scenario list\n"
           "tohoku 142.37 38.30 2011/03/11/05/46/24\n"
           "maule -72.73 -35.85 2010/02/27/06/34/14\n"
           "kuril.1 153.2 46.6   # no origin time\n"
           "rupture @%s\n" % RUPTURE)
SOURCE_ARGS = {
    "tohoku": ["-E142.37/38.30", "-O2011/03/11/05/46/24", "-U"],
    "maule": ["-E-72.73/-35.85", "-O2010/02/27/06/34/14", "-U"],
    "kuril.1": ["-E153.2/46.6"],
    "rupture": ["-e" + RUPTURE],
}


def environment(**extra):
    env = dict(os.environ, QEL_CLIENT=CLIENT, TZ="UTC")
    env.update(extra)
    return env


def run_batch(args, env=None, timeout=600):
    return subprocess.run([BATCH] + args, env=env or environment(), capture_output=True,
                          text=True, timeout=timeout)


def direct_run(folder, sid, options, suffix="b", stations=True):
    """qel_client itself for one source: (grid bytes, table text)."""
    grid = os.path.join(folder, "direct-%s.%s" % (sid, suffix))
    args = [CLIENT, PACIFIC] + SOURCE_ARGS[sid] + (["-A" + STATIONS] if stations else [])
    p = subprocess.run(args + options + ["-T" + grid], capture_output=True, text=True,
                       env=environment(), timeout=600)
    if p.returncode != 0:
        raise AssertionError("direct run failed: " + p.stderr)
    with open(grid, "rb") as f:
        return f.read(), p.stdout


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def write(path, text):
    with open(path, "wb" if isinstance(text, bytes) else "w") as f:
        f.write(text)
    return path


class Folder(unittest.TestCase):
    """A test case with a temporary folder of its own."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qel-batch-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)


KILLER = """#!/bin/sh
# Stands in for qel_client: the first Maule run writes a partial grid under
# the name it was given, then {what}.
case "$*" in
*-E-72.73/*)
  if [ ! -e "{mark}" ]; then
    touch "{mark}"
    for a; do case "$a" in -T*) head -c 1000 /dev/zero > "${{a#-T}}";; esac; done
    {action}
  fi;;
esac
exec "{client}" "$@"
"""
ACTIONS = {"kill": ("kills itself", "kill -KILL $$"),
           "hang": ("hangs until it is killed", "while :; do sleep 1; done")}


def killing_client(folder, action="kill"):
    """A qel_client in folder whose first Maule run is killed (or hangs), with
    the helper programs beside it."""
    bin_dir = os.path.join(folder, "bin")
    os.mkdir(bin_dir)
    what, command = ACTIONS[action]
    client = write(os.path.join(bin_dir, "qel_client"),
                   KILLER.format(mark=os.path.join(folder, "killed-once"), what=what,
                                 action=command, client=os.path.join(BUILD, "qel_client")))
    os.chmod(client, 0o755)
    os.symlink(os.path.join(BUILD, "qel_eta_csv"), os.path.join(bin_dir, "qel_eta_csv"))
    return client


def processes_naming(text):
    """Pids of the processes whose command line holds text."""
    pids = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if text.encode() in f.read():
                    pids.append(int(pid))
        except OSError:
            pass
    return pids


def netcdf_missing():
    """Why qel_client cannot write the netCDF grids of the default format, or None."""
    with tempfile.TemporaryDirectory(prefix="qel-probe-") as folder:
        grid = os.path.join(folder, "probe.nc")
        p = subprocess.run([CLIENT, os.path.join(SOURCE, "tests", "data", "etopo60_global.b"),
                            "-E142/38", "-N8", "-T" + grid], capture_output=True, text=True)
        if p.returncode != 0:
            return "qel_client -T probe.nc fails: " + p.stderr.strip().splitlines()[-1]
        with open(grid, "rb") as f:
            magic = f.read(8)
    if magic[:3] == b"CDF" or magic == b"\x89HDF\r\n\x1a\n":
        return None
    return "this qel_client writes no netCDF (-T probe.nc wrote a native grid)"


def tool_missing(name):
    """Why a test of an optional engine cannot run here, or None."""
    if shutil.which(name):
        return None
    return "%s is not installed" % name
