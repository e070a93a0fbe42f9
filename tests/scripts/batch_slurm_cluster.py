"""A real single-node Slurm cluster on localhost for the batch tests and the
bench: munged, slurmctld and slurmd with their configuration in a temporary
folder, on ports of their own, torn down by their pids."""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from batch_fixture import read, write


DAEMONS = ("munged", "mungekey", "slurmctld", "slurmd", "sbatch", "squeue", "sinfo", "scontrol")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def why_not():
    missing = [d for d in DAEMONS if not shutil.which(d)]
    if missing:
        return "not installed: " + " ".join(missing)
    if os.geteuid() != 0:
        return "a Slurm cluster of our own needs root (SlurmUser=root)"
    return None


class SlurmCluster:
    """munged, slurmctld and slurmd in a temporary folder, on ports of their own."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="qel-slurm-")
        os.chmod(self.dir, 0o755)  # munged wants its socket folder reachable
        self.processes = []
        self.conf = os.path.join(self.dir, "slurm.conf")
        self.env = dict(os.environ, SLURM_CONF=self.conf)

    def path(self, name):
        return os.path.join(self.dir, name)

    def start(self, *command):
        log = open(self.path(os.path.basename(command[0]) + ".log"), "w")
        self.processes.append(subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log,
                                               stderr=log, env=self.env))
        log.close()

    def up(self):
        key, sock = self.path("munge.key"), self.path("munge.socket")
        subprocess.run(["mungekey", "-c", "-k", key], check=True, capture_output=True)
        self.start("munged", "-F", "-S", sock, "--key-file=" + key,
                   "--pid-file=" + self.path("munged.pid"), "--seed-file=" + self.path("munge.seed"),
                   "--log-file=" + self.path("munged-file.log"), "--force")
        self.wait_for(lambda: os.path.exists(sock), "munged")
        node = subprocess.run(["slurmd", "-C"], capture_output=True, text=True).stdout.split()
        node = " ".join(w for w in node if w.split("=")[0] in
                        ("CPUs", "Boards", "SocketsPerBoard", "CoresPerSocket", "ThreadsPerCore"))
        for folder in ("state", "spool"):
            os.mkdir(self.path(folder))
        write(self.conf, "\n".join([
            "ClusterName=qeltest", "SlurmctldHost=localhost", "SlurmUser=root",
            "AuthType=auth/munge", "AuthInfo=socket=" + sock, "CredType=cred/munge",
            "SlurmctldPort=%d" % free_port(), "SlurmdPort=%d" % free_port(),
            "StateSaveLocation=" + self.path("state"), "SlurmdSpoolDir=" + self.path("spool"),
            "SlurmctldPidFile=" + self.path("slurmctld.pid"),
            "SlurmdPidFile=" + self.path("slurmd.pid"),
            "SlurmctldLogFile=" + self.path("slurmctld-file.log"),
            "SlurmdLogFile=" + self.path("slurmd-file.log"),
            "ProctrackType=proctrack/linuxproc", "TaskPlugin=task/none",
            "JobAcctGatherType=jobacct_gather/none", "AccountingStorageType=accounting_storage/none",
            "JobCompType=jobcomp/none", "SelectType=select/cons_tres",
            "SelectTypeParameters=CR_Core", "MpiDefault=none", "ReturnToService=2",
            "SchedulerParameters=batch_sched_delay=0", "MinJobAge=300",
            "NodeName=localhost NodeAddr=127.0.0.1 " + node + " State=UNKNOWN",
            "PartitionName=test Nodes=localhost Default=YES MaxTime=INFINITE State=UP", ""]))
        self.start("slurmctld", "-D", "-f", self.conf)
        self.start("slurmd", "-D", "-N", "localhost", "-f", self.conf)
        self.wait_for(lambda: subprocess.run(
            ["sinfo", "-h", "-n", "localhost", "-o", "%T"], capture_output=True, text=True,
            env=self.env).stdout.strip() == "idle", "an idle node")

    def wait_for(self, ready, what, seconds=30):
        end = time.time() + seconds
        while not ready():
            if time.time() > end:
                logs = "".join("== %s\n%s" % (n, read(self.path(n))) for n in os.listdir(self.dir)
                               if n.endswith(".log"))
                raise AssertionError("no %s after %d s\n%s" % (what, seconds, logs))
            time.sleep(0.1)

    def down(self):
        subprocess.run(["scancel", "--full", "-u", "root"], env=self.env, capture_output=True)
        for p in reversed(self.processes):
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        shutil.rmtree(self.dir, True)
