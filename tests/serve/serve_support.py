"""What the render service's tests share: the local map server, a copy of the program with
its settings file beside it, an `orvanta serve` on a free port (read from its
"listening on" line), curl, and every process stopped by its PID at the end."""
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time


def fail(message):
    print("FAIL: " + message, flush=True)
    raise SystemExit(1)


def check(condition, message):
    if not condition:
        fail(message)


def wait_for(what, condition, seconds=60, every=0.1):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(every)
    fail("timed out waiting for " + what)


class Processes:
    def __init__(self):
        self.procs = []

    def start(self, args, **kw):
        p = subprocess.Popen(args, **kw)
        self.procs.append(p)
        return p

    def stop_all(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()


class Lab:
    """A folder of its own: the program and its settings, TMPDIR, the map server."""

    def __init__(self, program, map_server):
        self.dir = tempfile.mkdtemp(prefix="orv-serve-test-")
        self.tmp = os.path.join(self.dir, "tmp")
        os.mkdir(self.tmp)
        self.procs = Processes()
        self.program = os.path.join(self.dir, "orvanta")
        shutil.copy(program, self.program)
        self.map = self.procs.start([map_server], stdout=subprocess.PIPE, text=True)
        line = self.map.stdout.readline()
        check(line.startswith("PORT "), "map server said " + repr(line))
        self.map_port = int(line.split()[1])
        # Its request lines are read and dropped, so that it never blocks on a full pipe.
        threading.Thread(target=lambda: [None for _ in self.map.stdout], daemon=True).start()
        base = "http://127.0.0.1:%d/maps?q=%%s&z=%%d&output=embed&hf=0" % self.map_port
        # china answers at once; global holds each page back, to have requests in flight.
        with open(os.path.join(self.dir, "orvanta.ini"), "w") as f:
            f.write("[Maps]\nChina=%s\nGlobal=%s&delay=2500\nChinaAttribution=Test contributors\n"
                    % (base, base))

    def env(self):
        env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            env.pop(name, None)
        env["TMPDIR"] = self.tmp
        env["XDG_CONFIG_HOME"] = os.path.join(self.dir, "config")
        # Qt's runtime folder is not a temporary file: kept out of TMPDIR.
        env["XDG_RUNTIME_DIR"] = os.path.join(self.dir, "runtime")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        return env

    def serve(self, *args):
        """Starts `orvanta serve` on a free port; returns (process, base URL, stderr lines)."""
        err = open(os.path.join(self.dir, "serve-%d.err" % len(self.procs.procs)), "w+")
        p = self.procs.start([self.program, "serve", "--listen", "127.0.0.1:0"] + list(args),
                             stdout=subprocess.DEVNULL, stderr=err, env=self.env())

        def listening():
            err.seek(0)
            m = re.search(r"listening on (http://127\.0\.0\.1:\d+/)", err.read())
            if p.poll() is not None:
                err.seek(0)
                fail("serve ended early: " + err.read())
            return m.group(1) if m else None

        url = wait_for("the listening line", listening, 90)
        p.err = err
        return p, url

    def stderr_of(self, p):
        p.err.seek(0)
        return p.err.read()

    def close(self):
        self.procs.stop_all()
        shutil.rmtree(self.dir, ignore_errors=True)


def curl(url, *args, timeout=120):
    """(status, headers as a dict of lower-case names, body bytes) of one request."""
    with tempfile.NamedTemporaryFile() as head, tempfile.NamedTemporaryFile() as body:
        r = subprocess.run(["curl", "-s", "-D", head.name, "-o", body.name, "-w", "%{http_code}",
                            "--max-time", str(timeout)] + list(args) + [url],
                           capture_output=True, text=True)
        status = int(r.stdout or "0")
        headers = {}
        for line in open(head.name, encoding="latin-1").read().splitlines()[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                headers[name.strip().lower()] = value.strip()
        return status, headers, open(body.name, "rb").read()


def identify(data):
    """ImageMagick's "FORMAT WxH" of a picture's bytes."""
    r = subprocess.run(["identify", "-format", "%m %wx%h", "-"], input=data, capture_output=True)
    return r.stdout.decode().strip()


def error_of(body):
    return json.loads(body.decode())["error"]
