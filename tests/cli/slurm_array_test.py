#!/usr/bin/env python3
"""A real Slurm job array runs `orvanta batch` shards against the local map server.

A Slurm of our own: munged with its own key and socket, slurmctld and slurmd with a
minimal slurm.conf, state, spool, logs and pids under a temporary folder, free ports.
The array's three tasks run the ready-made packaging/orvanta-array.sbatch. Checks: every
job is written exactly once; the reports merge to the job file; a task cancelled midway
and submitted again takes only its missing pictures. Every daemon is stopped by its PID.

Usage: slurm_array_test.py ORVANTA SMOKE_MAP_SERVER SBATCH_SCRIPT
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SHARDS = 3
JOBS_PER_SHARD = 6
DEADLINE_S = 240


def fail(message):
    print("FAIL: " + message, flush=True)
    raise SystemExit(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, condition, seconds=60, every=0.2):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(every)
    fail("timed out waiting for " + what)


class Daemons:
    """Processes started here, each stopped by its PID at the end."""

    def __init__(self):
        self.procs = []

    def start(self, name, args, **kw):
        kw.setdefault("stdout", subprocess.DEVNULL)
        kw.setdefault("stderr", subprocess.DEVNULL)  # each writes its own log file
        p = subprocess.Popen(args, **kw)
        self.procs.append((name, p))
        return p

    def stop_all(self):
        for name, p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
        for name, p in reversed(self.procs):
            try:
                p.wait(timeout=15)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def read_report(path):
    entries = []
    with open(path, encoding="utf-8") as f:
        for n, text in enumerate(f, 1):
            try:
                entries.append(json.loads(text))
            except ValueError as e:
                fail("%s line %d is not JSON (%s): %r" % (path, n, e, text))
    return entries


def main():
    orvanta, map_server, script = (os.path.abspath(a) for a in sys.argv[1:4])
    for tool in ("munged", "slurmctld", "slurmd", "sbatch", "squeue", "scancel"):
        if not shutil.which(tool) and not os.path.exists("/usr/sbin/" + tool):
            fail(tool + " is missing: bash scripts/deps.sh installs slurm-wlm and munge")
    if os.geteuid() != 0:
        fail("the local Slurm runs its daemons as root")
    work = tempfile.mkdtemp(prefix="orv-slurm-")
    os.chmod(work, 0o700)  # munged refuses a socket folder that others may write
    daemons = Daemons()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    ok = False
    try:
        run(work, orvanta, map_server, script, daemons)
        ok = True
    finally:
        if "SLURM_CONF" in os.environ:
            # Tasks still running (a failed check) end with our Slurm, not after it: the
            # daemons' steps would outlive slurmd.
            subprocess.run(["scancel", "--user=root"], capture_output=True)
            try:
                wait_for("the jobs to end", lambda: not subprocess.run(
                    ["squeue", "-h"], capture_output=True, text=True).stdout.strip(), seconds=20)
            except SystemExit:
                pass
        daemons.stop_all()
        if not ok:  # what the tasks and the daemons said
            for name in sorted(os.listdir(work)):
                if name.startswith("slurm") and (name.endswith(".out") or name.endswith(".log")):
                    print("==== " + name)
                    print(open(os.path.join(work, name), errors="replace").read()[-4000:])
        shutil.rmtree(work, ignore_errors=True)


def start_slurm(work, daemons):
    munge = os.path.join(work, "munge")
    os.mkdir(munge, 0o700)
    key = os.path.join(munge, "munge.key")
    with open(key, "wb") as f:
        f.write(os.urandom(1024))
    os.chmod(key, 0o400)
    sock = os.path.join(munge, "munge.socket")
    daemons.start("munged", [
        "/usr/sbin/munged", "--foreground", "--force", "--socket=" + sock, "--key-file=" + key,
        "--pid-file=" + os.path.join(munge, "munged.pid"),
        "--log-file=" + os.path.join(munge, "munged.log"),
        "--seed-file=" + os.path.join(munge, "munged.seed")])
    wait_for("munged's socket", lambda: os.path.exists(sock))

    probe = subprocess.run(["/usr/sbin/slurmd", "-C"], capture_output=True, text=True,
                           check=True).stdout.split()
    node = dict(kv.split("=", 1) for kv in probe if "=" in kv)
    host = socket.gethostname().split(".")[0]
    for d in ("state", "spool"):
        os.mkdir(os.path.join(work, d), 0o700)
    conf = os.path.join(work, "slurm.conf")
    with open(conf, "w") as f:
        f.write("\n".join([
            "ClusterName=orvtest",
            "SlurmctldHost=%s(127.0.0.1)" % host,
            "SlurmUser=root", "SlurmdUser=root",
            "SlurmctldPort=%d" % free_port(), "SlurmdPort=%d" % free_port(),
            "AuthType=auth/munge", "CredType=cred/munge",
            "AuthInfo=socket=" + sock,
            "StateSaveLocation=" + os.path.join(work, "state"),
            "SlurmdSpoolDir=" + os.path.join(work, "spool"),
            "SlurmctldPidFile=" + os.path.join(work, "slurmctld.pid"),
            "SlurmdPidFile=" + os.path.join(work, "slurmd.pid"),
            "SlurmctldLogFile=" + os.path.join(work, "slurmctld.log"),
            "SlurmdLogFile=" + os.path.join(work, "slurmd.log"),
            "ProctrackType=proctrack/linuxproc", "TaskPlugin=task/none",
            "JobAcctGatherType=jobacct_gather/none",
            "AccountingStorageType=accounting_storage/none",
            "SchedulerType=sched/builtin",
            "SelectType=select/cons_tres", "SelectTypeParameters=CR_Core",
            "ReturnToService=2", "MpiDefault=none", "KillWait=5",
            "NodeName=localhost NodeAddr=127.0.0.1 CPUs=%s RealMemory=%s State=UNKNOWN"
            % (node.get("CPUs", "1"), node.get("RealMemory", "1000")),
            "PartitionName=test Nodes=localhost Default=YES MaxTime=INFINITE State=UP",
            ""]))
    os.environ["SLURM_CONF"] = conf
    daemons.start("slurmctld", ["/usr/sbin/slurmctld", "-D", "-i", "-f", conf])
    daemons.start("slurmd", ["/usr/sbin/slurmd", "-D", "-N", "localhost", "-f", conf])

    def node_idle():
        r = subprocess.run(["sinfo", "-h", "-N", "-o", "%T"], capture_output=True, text=True)
        return r.returncode == 0 and r.stdout.strip() in ("idle", "mixed")

    for name, p in daemons.procs:
        if p.poll() is not None:
            fail(name + " ended at once, exit status %d" % p.returncode)
    wait_for("the Slurm node to be idle", node_idle, seconds=60, every=0.5)


def submit(work, script, array, args):
    r = subprocess.run(
        ["sbatch", "--parsable", "--array=" + array, "--cpus-per-task=1", "--mem=1000M",
         "--chdir=" + work, "--output=" + os.path.join(work, "slurm-%A_%a.out"), script] + args,
        capture_output=True, text=True)
    if r.returncode != 0:
        fail("sbatch: " + r.stderr)
    return r.stdout.strip().split(";")[0]


def queued(job_id):
    r = subprocess.run(["squeue", "-h", "-r", "-j", job_id, "-o", "%i %T"], capture_output=True,
                       text=True)
    # An array that has ended is no longer known: squeue then fails or prints nothing.
    return r.stdout.split("\n") if r.returncode == 0 and r.stdout.strip() else []


def requests(log):
    with open(log) as f:
        return [line[len("REQUEST "):].strip() for line in f if line.startswith("REQUEST ")]


def run(work, orvanta, map_server, script, daemons):
    log = os.path.join(work, "server.log")
    daemons.start("map server", [map_server], stdout=open(log, "w"))

    def port_line():
        with open(log) as f:
            return f.readline().startswith("PORT ")

    wait_for("the map server", port_line)
    port = int(open(log).readline().split()[1])
    start_slurm(work, daemons)

    lines = list(range(2, 2 + SHARDS * JOBS_PER_SHARD))
    with open(os.path.join(work, "jobs.csv"), "w") as f:
        f.write("place,zoom,output\n")
        for n in lines:
            f.write("place-%d,5,p%d.png\n" % (n, n))
    # Every page answered 1.5 s late, one page at a time: a task is cancelled midway.
    args = ["jobs.csv", "out", str(SHARDS), "--size", "320x240", "--pages-per-host", "1",
            "--url-template", "http://127.0.0.1:%d/maps?q=%%s&z=%%d&delay=1500" % port]
    os.environ["ORVANTA"] = orvanta
    os.environ["XDG_CONFIG_HOME"] = os.path.join(work, "config")
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        os.environ.pop(name, None)
    out = os.path.join(work, "out")
    t0 = time.monotonic()
    job = submit(work, script, "0-%d" % (SHARDS - 1), args)
    print("submitted array %s" % job, flush=True)

    report1 = os.path.join(out, "report-1.jsonl")
    wait_for("task 1's first report line",
             lambda: (os.path.exists(report1) and open(report1).read().count("\n") >= 1) or
             not queued(job), seconds=DEADLINE_S)
    if not queued(job):
        fail("the array ended before task 1 could be cancelled")
    subprocess.run(["scancel", "%s_1" % job], check=True)
    print("cancelled task %s_1" % job, flush=True)
    wait_for("the array to end", lambda: not queued(job), seconds=DEADLINE_S, every=0.5)
    first1 = read_report(report1)
    done_before = [e for e in first1 if e["status"] == "written"]
    if not 1 <= len(done_before) < JOBS_PER_SHARD:
        fail("task 1 should have been cancelled midway, it wrote %d of %d" %
             (len(done_before), JOBS_PER_SHARD))
    for task in (0, 2):
        status = open(os.path.join(work, "slurm-%s_%d.out" % (job, task))).read()
        if status.strip() and "6 written, 0 failed" not in status:
            fail("task %d: %s" % (task, status))
    before = len(requests(log))

    job2 = submit(work, script, "1", args)
    print("submitted task 1 again as %s" % job2, flush=True)
    wait_for("the resubmitted task to end", lambda: not queued(job2), seconds=DEADLINE_S,
             every=0.5)
    elapsed = time.monotonic() - t0

    reports = {t: read_report(os.path.join(out, "report-%d.jsonl" % t)) for t in range(SHARDS)}
    again = reports[1]
    # Only what was missing was loaded again.
    loaded = requests(log)[before:]
    written_again = [e for e in again if e["status"] == "written"]
    skipped_again = [e for e in again if e["status"] == "skipped"]
    if len(loaded) != JOBS_PER_SHARD - len(done_before) or len(written_again) != len(loaded):
        fail("the resubmitted task loaded %d pages and wrote %d pictures; %d were missing" %
             (len(loaded), len(written_again), JOBS_PER_SHARD - len(done_before)))
    if sorted(e["line"] for e in skipped_again) != sorted(e["line"] for e in done_before):
        fail("the resubmitted task skipped %s, the cancelled one had written %s" %
             (skipped_again, done_before))
    # Every job written exactly once over all runs.
    written = [e["line"] for t in (0, 2) for e in reports[t] if e["status"] == "written"]
    written += [e["line"] for e in done_before] + [e["line"] for e in written_again]
    if sorted(written) != lines:
        fail("written lines %s, expected each of %s once" % (sorted(written), lines))
    # The last reports together name each line of the job file once, nothing failed.
    merged = sorted(e["line"] for t in range(SHARDS) for e in reports[t])
    if merged != lines:
        fail("the reports merge to lines %s, the job file has %s" % (merged, lines))
    bad = [e for t in range(SHARDS) for e in reports[t] if e["status"] not in ("written",
                                                                               "skipped")]
    if bad:
        fail("jobs not written: %s" % bad)
    for n in lines:
        path = os.path.join(out, "p%d.png" % n)
        with open(path, "rb") as f:
            if f.read(8) != b"\x89PNG\r\n\x1a\n":
                fail(path + " is not a PNG")
    print("Slurm array %s: %d pictures in %d shards; task 1 cancelled after %d, resubmitted as "
          "%s: %d loaded, %d skipped; %.0f s in all" %
          (job, len(lines), SHARDS, len(done_before), job2, len(loaded), len(skipped_again),
           elapsed), flush=True)


if __name__ == "__main__":
    main()
