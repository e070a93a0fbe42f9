"""scripts/qel-batch --engine slurm against a real single-node Slurm cluster
that the test brings up on localhost and tears down: the outputs are those of
direct runs, a killed and a failed task are reported per task, a rerun
completes only what is missing, and a stopped batch cancels its array, waits
for it to leave the queue and is completed by the next run. How fast Slurm
starts the tasks is measured by bench/many-sources --slurm."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from batch_fixture import (BATCH, IN_CI, PACIFIC, SOURCES, STATIONS, direct_run,  # noqa: E402
                           environment, killing_client, read, run_batch, write)
from batch_slurm_cluster import SlurmCluster, why_not  # noqa: E402


@unittest.skipIf(why_not() and not IN_CI, why_not())
class SlurmEngine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cluster = SlurmCluster()
        try:
            cls.cluster.up()
        except BaseException:
            cls.cluster.down()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.cluster.down()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qel-batch-slurm-")
        os.chmod(self.dir, 0o755)
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def env(self, **extra):
        return environment(SLURM_CONF=self.cluster.conf, **extra)

    def test_outputs_failures_and_resume(self):
        client = killing_client(self.dir)
        sources = write(self.path("sources.txt"), SOURCES + "land -147.73 61.02\n")
        out = self.path("out")
        args = ["--engine", "slurm", "--slurm", "--time=10", "--format", "b",
                "--stations", STATIONS, sources, PACIFIC, out, "--", "-N8"]

        p = run_batch(args, self.env(QEL_CLIENT=client))
        self.assertEqual(p.returncode, 1, p.stderr)
        failed = {l.split("\t")[0]: l.split("\t")[1:]
                  for l in read(os.path.join(out, "failed.txt")).splitlines()}
        self.assertEqual(sorted(failed), ["land", "maule"])
        self.assertEqual(failed["maule"][0], "137")
        self.assertIn("Epicenter lies on land", failed["land"][1])
        self.assertFalse(os.path.exists(os.path.join(out, "maule.b")))

        p = run_batch(args, self.env(QEL_CLIENT=client))
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertIn("2 run, 3 complete before, 1 failed",
                      read(os.path.join(out, "batch.log")).split("# ")[-1])
        for sid in ("tohoku", "maule", "kuril.1", "rupture"):
            with self.subTest(source=sid):
                grid, table = direct_run(self.dir, sid, ["-N8"])
                self.assertEqual(read(os.path.join(out, sid + ".b"), "rb"), grid)
                self.assertEqual(read(os.path.join(out, sid + ".eta")), table)

    def test_a_task_cancelled_by_slurm_is_reported_with_its_state(self):
        client = killing_client(self.dir, "hang")
        sources = write(self.path("sources.txt"), SOURCES)
        out = self.path("out")
        batch = subprocess.Popen(
            [BATCH, "--engine", "slurm", "--format", "b", sources, PACIFIC, out, "--", "-N8"],
            env=self.env(QEL_CLIENT=client), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            text=True)
        self.addCleanup(batch.kill)
        maule = 1  # its place in the list: the array index of its task
        end = time.time() + 60
        while not os.path.exists(self.path("killed-once")):
            self.assertLess(time.time(), end, "the Maule task never started")
            time.sleep(0.1)
        tasks = subprocess.run(["squeue", "-h", "-o", "%i %T"], capture_output=True, text=True,
                               env=self.cluster.env).stdout.split()
        task = next(t for t in tasks if t.endswith("_%d" % maule))
        subprocess.run(["scancel", task], check=True, env=self.cluster.env)
        _, err = batch.communicate(timeout=120)
        self.assertEqual(batch.returncode, 1, err)
        failed = read(os.path.join(out, "failed.txt")).splitlines()
        self.assertEqual(len(failed), 1)
        sid, code, message = failed[0].split("\t")
        self.assertEqual(sid, "maule")
        self.assertIn("no result (Slurm state CANCELLED", message)
        self.assertNotEqual(code, "0")
        self.assertFalse(os.path.exists(os.path.join(out, "maule.b")))
        for other in ("tohoku", "kuril.1", "rupture"):
            self.assertTrue(os.path.exists(os.path.join(out, other + ".b")))

    def test_a_stopped_batch_cancels_its_array_and_a_resume_completes_it(self):
        client = killing_client(self.dir, "hang")
        sources = write(self.path("sources.txt"), SOURCES)
        out = self.path("out")
        args = ["--engine", "slurm", "--format", "b", "--stations", STATIONS, sources, PACIFIC,
                out, "--", "-N8"]
        with open(self.path("stderr"), "w") as err:
            batch = subprocess.Popen([BATCH] + args, env=self.env(QEL_CLIENT=client),
                                     stdout=subprocess.DEVNULL, stderr=err)
        self.addCleanup(batch.kill)
        end = time.time() + 60
        while not os.path.exists(self.path("killed-once")):
            self.assertLess(time.time(), end, "the Maule task never started")
            time.sleep(0.1)
        batch.send_signal(signal.SIGTERM)
        batch.wait(timeout=120)
        err = read(self.path("stderr"))
        self.assertEqual(batch.returncode, 128 + signal.SIGTERM, err)
        self.assertIn("qel-batch: stopped by SIGTERM", err)
        # The array has left the queue before qel-batch ends.
        queue = subprocess.run(["squeue", "-h", "-o", "%i"], capture_output=True, text=True,
                               env=self.cluster.env).stdout
        self.assertEqual(queue.strip(), "")
        log = read(os.path.join(out, "batch.log"))
        self.assertIn("stopped by SIGTERM", log.splitlines()[0])
        self.assertIn("maule", read(os.path.join(out, "failed.txt")))
        self.assertFalse(os.path.exists(os.path.join(out, "maule.b")))

        p = run_batch(args, self.env(QEL_CLIENT=client))
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(os.listdir(os.path.join(out, ".qel-batch", "work")), [])
        rows = []
        for sid in ("tohoku", "maule", "kuril.1", "rupture"):
            with self.subTest(source=sid):
                grid, table = direct_run(self.dir, sid, ["-N8"])
                self.assertEqual(read(os.path.join(out, sid + ".b"), "rb"), grid)
                self.assertEqual(read(os.path.join(out, sid + ".eta")), table)
                rows.append(read(os.path.join(out, ".qel-batch", "rows", sid + ".csv")))
        self.assertEqual(read(os.path.join(out, "etas.csv")).split("\n", 1)[1], "".join(rows))


    def test_an_array_whose_batch_was_killed_keeps_the_folder(self):
        client = killing_client(self.dir, "hang")
        sources = write(self.path("sources.txt"), SOURCES)
        out = self.path("out")
        args = ["--engine", "slurm", "--format", "b", sources, PACIFIC, out, "--", "-N8"]
        batch = subprocess.Popen([BATCH] + args, env=self.env(QEL_CLIENT=client),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(batch.kill)
        end = time.time() + 60
        while not os.path.exists(self.path("killed-once")):
            self.assertLess(time.time(), end, "the Maule task never started")
            time.sleep(0.1)
        batch.kill()
        batch.wait()
        p = run_batch(args, self.env(QEL_CLIENT=client))
        self.assertEqual(p.returncode, 2, p.stderr)
        self.assertRegex(p.stderr, "qel-batch: Slurm job array (\\d+) of an earlier batch is "
                         "still queued or running in .*: wait for it, or scancel \\1\n")
        job = p.stderr.split("scancel ")[1].strip()
        subprocess.run(["scancel", job], check=True, env=self.cluster.env)
        end = time.time() + 60
        while time.time() < end and subprocess.run(["squeue", "-h", "-j", job],
                                                   capture_output=True, text=True,
                                                   env=self.cluster.env).stdout.strip():
            time.sleep(0.1)
        p = run_batch(args, self.env(QEL_CLIENT=client))
        self.assertEqual(p.returncode, 0, p.stderr)
        grid, _ = direct_run(self.dir, "maule", ["-N8"], stations=False)
        self.assertEqual(read(os.path.join(out, "maule.b"), "rb"), grid)


if __name__ == "__main__":
    unittest.main()
