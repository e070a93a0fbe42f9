"""scripts/qel-batch when it is told to stop or cannot write: a stopping
signal ends every run it started, batch.log says so and the lock is held
until the runs are gone; a second run cleans what the stopped one left and
ends byte for byte as an uninterrupted batch; a full output folder gives a
message, never a traceback."""
import fcntl
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from batch_fixture import (BATCH, IN_CI, PACIFIC, SOURCES, STATIONS, Folder,  # noqa: E402
                           environment, killing_client, processes_naming, read, run_batch,
                           tool_missing, write)

OPTIONS = ["-N8"]
OUTPUTS = ["tohoku.b", "maule.b", "kuril.1.b", "rupture.b", "tohoku.eta", "maule.eta",
           "kuril.1.eta", "rupture.eta", "etas.csv"]


def batch_arguments(sources, out):
    return ["--format", "b", "-j", "4", "--stations", STATIONS, sources, PACIFIC, out,
            "--"] + OPTIONS


def lock_is_free(out):
    with open(os.path.join(out, ".qel-batch", "lock"), "w") as f:
        try:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return True
        except OSError:
            return False


@unittest.skipIf(tool_missing("parallel") and not IN_CI, tool_missing("parallel"))
class Stopping(Folder):
    def setUp(self):
        super().setUp()
        self.sources = write(self.path("sources.txt"), SOURCES)
        reference = self.path("reference")
        p = run_batch(batch_arguments(self.sources, reference))
        self.assertEqual(p.returncode, 0, p.stderr)
        self.reference = {name: read(os.path.join(reference, name), "rb") for name in OUTPUTS}

    def start_hanging_batch(self, name, shell_prefix=""):
        """A batch whose Maule run hangs, in a session of its own, once that
        run has begun."""
        folder = self.path(name)
        os.mkdir(folder)
        client = killing_client(folder, "hang")
        out = os.path.join(folder, "out")
        command = [BATCH] + batch_arguments(self.sources, out)
        if shell_prefix:
            command = ["sh", "-c", shell_prefix + ' exec "$0" "$@"'] + command
        # Its messages in a file: runs that outlive it must not hold a pipe.
        with open(os.path.join(folder, "stderr"), "w") as err:
            batch = subprocess.Popen(command, env=environment(QEL_CLIENT=client),
                                     stdout=subprocess.DEVNULL, stderr=err,
                                     start_new_session=True)
        self.addCleanup(lambda: batch.poll() is None and os.killpg(batch.pid, signal.SIGKILL))
        self.addCleanup(lambda: [os.kill(p, signal.SIGKILL) for p in processes_naming(folder)])
        while not os.path.exists(os.path.join(folder, "killed-once")):
            self.assertIsNone(batch.poll(), "the batch ended before Maule began")
            time.sleep(0.05)
        return batch, out, client

    def assert_equals_reference(self, out):
        for name in OUTPUTS:
            self.assertEqual(read(os.path.join(out, name), "rb"), self.reference[name], name)

    def test_a_signal_stops_every_run_and_a_resume_completes_the_batch(self):
        for signum in (signal.SIGTERM, signal.SIGINT):
            for target in ("pid", "group"):
                with self.subTest(signal=signum.name, target=target):
                    name = "%s-%s" % (signum.name, target)
                    batch, out, client = self.start_hanging_batch(name)
                    if target == "pid":
                        os.kill(batch.pid, signum)
                    else:
                        os.killpg(batch.pid, signum)
                    batch.wait(timeout=120)
                    err = read(os.path.join(self.path(name), "stderr"))
                    self.assertEqual(batch.returncode, 128 + signum, err)
                    self.assertIn("qel-batch: stopped by %s" % signum.name, err)
                    self.assertNotIn("Traceback", err)
                    # Every run is gone with qel-batch, and only then the lock.
                    self.assertEqual(processes_naming(out), [])
                    self.assertTrue(lock_is_free(out))
                    log = read(os.path.join(out, "batch.log"))
                    self.assertIn("stopped by " + signum.name, log.splitlines()[0])
                    maule = [l for l in log.splitlines() if l.startswith("maule\t")]
                    self.assertEqual(maule, ["maule\t-\t-\t-\texit %d\tno result (stopped by %s)"
                                             % (128 + signum, signum.name)])
                    failed = {l.split("\t")[0]
                              for l in read(os.path.join(out, "failed.txt")).splitlines()}
                    self.assertIn("maule", failed)
                    for sid in ("tohoku", "maule", "kuril.1", "rupture"):
                        grid = os.path.join(out, sid + ".b")
                        if sid in failed:
                            self.assertFalse(os.path.exists(grid))
                        else:
                            self.assertEqual(read(grid, "rb"), self.reference[sid + ".b"])

                    p = run_batch(batch_arguments(self.sources, out),
                                  environment(QEL_CLIENT=client))
                    self.assertEqual(p.returncode, 0, p.stderr)
                    self.assert_equals_reference(out)
                    self.assertEqual(os.listdir(os.path.join(out, ".qel-batch", "work")), [])

    def test_a_group_sigint_that_qel_batch_ignores_leaves_the_batch_running(self):
        # As a script's background job: SIGINT ignored, the group signalled.
        batch, out, _ = self.start_hanging_batch("ignored", "trap '' INT;")
        os.killpg(batch.pid, signal.SIGINT)
        time.sleep(0.5)
        self.assertIsNone(batch.poll())
        self.assertTrue(processes_naming(os.path.join(out, ".qel-batch", "work", "maule.b")))
        # Only the hanging run is ended, by hand: the other three are complete.
        for pid in processes_naming(os.path.join(out, ".qel-batch", "work", "maule.b")):
            os.kill(pid, signal.SIGKILL)
        batch.wait(timeout=120)
        self.assertEqual(batch.returncode, 1, read(self.path("ignored", "stderr")))
        failed = read(os.path.join(out, "failed.txt")).splitlines()
        self.assertEqual([l.split("\t")[:2] for l in failed], [["maule", "137"]])
        self.assertNotIn("never started", read(os.path.join(out, "batch.log")))

    def test_the_runs_keep_the_lock_when_qel_batch_is_killed(self):
        batch, out, client = self.start_hanging_batch("killed")
        os.kill(batch.pid, signal.SIGKILL)
        batch.wait(timeout=120)
        self.assertTrue(processes_naming(out))
        p = run_batch(batch_arguments(self.sources, out), environment(QEL_CLIENT=client))
        self.assertEqual(p.returncode, 2, p.stderr)
        self.assertIn("another qel-batch is working in", p.stderr)
        for pid in processes_naming(out):
            os.kill(pid, signal.SIGKILL)
        end = time.time() + 60
        while processes_naming(out) and time.time() < end:
            time.sleep(0.05)

        # What the killed runs left is cleaned by the next batch, which completes.
        work = os.path.join(out, ".qel-batch", "work")
        for name in ("maule.b", ".maule.b.part-Ab12Cd", "maule.eta", "maule.csv"):
            write(os.path.join(work, name), "partial")
        write(os.path.join(out, ".qel-batch", "jobs.json.part"), "partial")
        p = run_batch(batch_arguments(self.sources, out), environment(QEL_CLIENT=client))
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assert_equals_reference(out)
        self.assertEqual(os.listdir(work), [])
        self.assertFalse(os.path.exists(os.path.join(out, ".qel-batch", "jobs.json.part")))


def fill(path):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT)
    try:
        while os.write(fd, bytes(4096)):
            pass
    except OSError:
        pass
    finally:
        os.close(fd)


def mount_tmpfs(folder, size):
    """A tmpfs of size bytes on folder; why not, or None."""
    os.makedirs(folder)
    if os.geteuid() != 0:
        return "mounting a small file system needs root"
    p = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "qel-full", folder],
                       capture_output=True, text=True)
    return None if p.returncode == 0 else "cannot mount a tmpfs: " + p.stderr.strip()


@unittest.skipIf(tool_missing("parallel") and not IN_CI, tool_missing("parallel"))
class FullDisk(Folder):
    def test_a_full_output_folder_gives_a_message(self):
        sources = write(self.path("sources.txt"), SOURCES)
        for room in ("none", "bookkeeping"):
            with self.subTest(room=room):
                disk = self.path("disk-" + room)
                why = mount_tmpfs(disk, 256 << 10)
                if why:
                    self.skipTest(why)
                self.addCleanup(subprocess.run, ["umount", "-l", disk])
                out = os.path.join(disk, "out")
                if room == "none":
                    fill(os.path.join(disk, "filler"))
                # Else room for the bookkeeping, not for a grid (1.1 MB each).
                p = run_batch(batch_arguments(sources, out))
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertTrue(p.stderr.startswith("qel-batch: "), p.stderr)
                self.assertNotIn("Traceback", p.stderr)
                if room == "none":
                    self.assertIn("jobs.json: No space left on device", p.stderr)
                else:
                    failed = read(os.path.join(out, "failed.txt")).splitlines()
                    self.assertEqual(len(failed), 4)
                    for line in failed:
                        self.assertIn("Error writing grid data", line)
                self.assertFalse(os.path.exists(os.path.join(out, ".qel-batch", "jobs.json.part")))
                self.assertFalse(os.path.exists(os.path.join(out, "tohoku.b")))


if __name__ == "__main__":
    unittest.main()
