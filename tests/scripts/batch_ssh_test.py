"""scripts/qel-batch --engine ssh: GNU parallel runs the sources over ssh on an
sshd of the test's own (localhost, a free port, a temporary host key and an
authorized key), the folder shared as on a cluster; the outputs are those of
direct runs, a failed source is reported and the rest kept, and a stopped
batch ends its runs on the hosts."""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from batch_fixture import (BATCH, IN_CI, PACIFIC, SOURCES, STATIONS, direct_run,  # noqa: E402
                           environment, killing_client, processes_naming, read, run_batch,
                           write)


def why_not():
    missing = [t for t in ("sshd", "ssh", "ssh-keygen", "parallel")
               if not shutil.which(t) and not os.path.exists("/usr/sbin/" + t)]
    if missing:
        return "not installed: " + " ".join(missing)
    if os.geteuid() != 0:
        # sshd as another user can only log in as that user, and wants root's
        # privilege-separation folder all the same.
        return "an sshd of our own needs root"
    return None


class SshServer:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="qel-sshd-")
        self.process = None

    def path(self, name):
        return os.path.join(self.dir, name)

    def up(self):
        for key in ("host_key", "user_key"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", self.path(key)],
                           check=True)
        shutil.copy(self.path("user_key.pub"), self.path("authorized_keys"))
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        write(self.path("sshd_config"), "\n".join([
            "Port %d" % self.port, "ListenAddress 127.0.0.1", "HostKey " + self.path("host_key"),
            "AuthorizedKeysFile " + self.path("authorized_keys"), "PidFile " + self.path("sshd.pid"),
            "PermitRootLogin prohibit-password", "PasswordAuthentication no",
            "KbdInteractiveAuthentication no", "UsePAM no", "StrictModes no", ""]))
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        sshd = shutil.which("sshd") or "/usr/sbin/sshd"
        log = open(self.path("sshd.log"), "w")
        self.process = subprocess.Popen([sshd, "-D", "-e", "-f", self.path("sshd_config")],
                                        stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        log.close()
        self.ssh = ("/usr/bin/ssh -p %d -i %s -o BatchMode=yes -o StrictHostKeyChecking=no "
                    "-o UserKnownHostsFile=/dev/null -o LogLevel=ERROR"
                    % (self.port, self.path("user_key")))
        end = time.time() + 20
        while subprocess.run(self.ssh.split() + ["root@127.0.0.1", "true"],
                             capture_output=True).returncode != 0:
            if time.time() > end or self.process.poll() is not None:
                raise AssertionError("sshd did not come up:\n" + read(self.path("sshd.log")))
            time.sleep(0.1)

    def down(self):
        if self.process:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.dir, True)


@unittest.skipIf(why_not() and not IN_CI, why_not())
class SshEngine(unittest.TestCase):
    def setUp(self):
        self.server = SshServer()
        self.addCleanup(self.server.down)
        self.server.up()
        self.dir = tempfile.mkdtemp(prefix="qel-batch-ssh-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def test_outputs_are_those_of_direct_runs(self):
        hosts = write(os.path.join(self.dir, "hosts"), "2/%s root@127.0.0.1\n" % self.server.ssh)
        sources = write(os.path.join(self.dir, "sources.txt"), SOURCES + "land -147.73 61.02\n")
        out = os.path.join(self.dir, "out")
        p = run_batch(["--engine", "ssh", "--hosts", hosts, "--format", "b", "--stations",
                       STATIONS, sources, PACIFIC, out, "--", "-N8"])
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertEqual(read(os.path.join(out, "failed.txt")).split("\t")[:2], ["land", "1"])
        for sid in ("tohoku", "maule", "kuril.1", "rupture"):
            with self.subTest(source=sid):
                grid, table = direct_run(self.dir, sid, ["-N8"])
                self.assertEqual(read(os.path.join(out, sid + ".b"), "rb"), grid)
                self.assertEqual(read(os.path.join(out, sid + ".eta")), table)
        # The runs went through ssh: GNU parallel's log names the login.
        self.assertIn("root@127.0.0.1", read(os.path.join(out, ".qel-batch", "joblog")))


    def test_a_stopped_batch_ends_its_runs_on_the_hosts(self):
        client = killing_client(self.dir, "hang")
        hosts = write(os.path.join(self.dir, "hosts"), "2/%s root@127.0.0.1\n" % self.server.ssh)
        sources = write(os.path.join(self.dir, "sources.txt"), SOURCES)
        out = os.path.join(self.dir, "out")
        args = ["--engine", "ssh", "--hosts", hosts, "--format", "b", sources, PACIFIC, out,
                "--", "-N8"]
        with open(os.path.join(self.dir, "stderr"), "w") as err:
            batch = subprocess.Popen([BATCH] + args, env=environment(QEL_CLIENT=client),
                                     stdout=subprocess.DEVNULL, stderr=err)
        self.addCleanup(batch.kill)
        while not os.path.exists(os.path.join(self.dir, "killed-once")):
            self.assertIsNone(batch.poll(), "the batch ended before Maule began")
            time.sleep(0.05)
        batch.send_signal(signal.SIGTERM)
        batch.wait(timeout=120)
        self.assertEqual(batch.returncode, 128 + signal.SIGTERM,
                         read(os.path.join(self.dir, "stderr")))
        # The remote end of a run goes when its ssh does: allow it a moment.
        end = time.time() + 30
        while processes_naming(out) and time.time() < end:
            time.sleep(0.1)
        self.assertEqual(processes_naming(out), [])
        p = run_batch(args, environment(QEL_CLIENT=client))
        self.assertEqual(p.returncode, 0, p.stderr)
        grid, _ = direct_run(self.dir, "maule", ["-N8"], stations=False)
        self.assertEqual(read(os.path.join(out, "maule.b"), "rb"), grid)

if __name__ == "__main__":
    unittest.main()
