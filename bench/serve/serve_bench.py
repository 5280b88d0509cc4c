#!/usr/bin/env python3
"""The render service against what a user would write instead (bench/peer/render_server.js:
Node, one puppeteer-core Chromium, 4 pages, networkidle0 and a screenshot), in one run on
the local map server: 40 requests at 1920 x 1080, 4 at a time, to each in turn (ours, the
peer, ours, the peer...). Prints the median wall time of a round and the 95th percentile of
request latency for both, their ratios (ours / peer), the peak memory of each side's
processes together (RSS, sampled), and the requests per second that one instance holds at
1280 x 720 with --jobs at its default.

  serve_bench.py ORVANTA SMOKE_MAP_SERVER [--peer DIR] [--rounds N]

DIR holds the peer's node_modules (default build-bench/peer, made by
`bash bench/peer/install.sh build-bench/peer`).
"""
import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
REQUESTS = 40
AT_ONCE = 4


def tree_rss(pid):
    """Resident bytes of a process and everything below it."""
    children = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                stat = open("/proc/%s/stat" % name).read()
                ppid = int(stat[stat.rindex(")") + 2:].split()[1])
                children.setdefault(ppid, []).append(int(name))
            except (OSError, ValueError):
                pass
    total, todo = 0, [pid]
    while todo:
        p = todo.pop()
        try:
            for line in open("/proc/%d/status" % p):
                if line.startswith("VmRSS:"):
                    total += int(line.split()[1]) * 1024
        except OSError:
            pass
        todo.extend(children.get(p, []))
    return total


class PeakSampler:
    def __init__(self, pid):
        self.pid, self.peak, self.running = pid, 0, True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            self.peak = max(self.peak, tree_rss(self.pid))
            time.sleep(0.1)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.peak


def load(urls, at_once):
    """Asks each URL, `at_once` at a time; (wall seconds, latencies, failures)."""
    todo = list(urls)
    lock = threading.Lock()
    latencies, failures = [], []

    def worker():
        while True:
            with lock:
                if not todo:
                    return
                url = todo.pop(0)
            start = time.monotonic()
            try:
                with urllib.request.urlopen(url, timeout=90) as r:
                    body = r.read()
                    ok = r.status == 200 and body.startswith(b"\x89PNG")
                    why = "status %d" % r.status
            except Exception as e:  # counted and shown beside the table
                ok, why = False, str(e)
            with lock:
                if ok:
                    latencies.append(time.monotonic() - start)
                else:
                    failures.append(why)

    start = time.monotonic()
    threads = [threading.Thread(target=worker) for _ in range(at_once)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return time.monotonic() - start, latencies, failures


def p95(values):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(0.95 * (len(values) - 1))))]


def start_reading(p, pattern, what):
    for line in p.stdout if p.stdout else []:
        m = re.search(pattern, line)
        if m:
            threading.Thread(target=lambda: [None for _ in p.stdout], daemon=True).start()
            return m.group(1)
    sys.exit("no %s line" % what)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("orvanta")
    ap.add_argument("map_server")
    ap.add_argument("--peer", default="build-bench/peer")
    ap.add_argument("--rounds", type=int, default=3)
    a = ap.parse_args()
    node_modules = os.path.abspath(os.path.join(a.peer, "node_modules"))
    if not os.path.isdir(node_modules):
        sys.exit("no peer in %s: bash bench/peer/install.sh %s" % (a.peer, a.peer))
    work = tempfile.mkdtemp(prefix="orv-serve-bench-")
    procs = []
    try:
        ms = subprocess.Popen([a.map_server], stdout=subprocess.PIPE, text=True)
        procs.append(ms)
        map_port = int(start_reading(ms, r"PORT (\d+)", "map server"))
        template = "http://127.0.0.1:%d/maps?q=%%s&z=%%d&output=embed&hf=0" % map_port
        program = os.path.join(work, "orvanta")
        shutil.copy(a.orvanta, program)
        with open(os.path.join(work, "orvanta.ini"), "w") as f:
            f.write("[Maps]\nChina=%s\nGlobal=%s\n" % (template, template))
        env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            env.pop(name, None)
        env["XDG_CONFIG_HOME"] = os.path.join(work, "config")

        def start_ours(*args):
            p = subprocess.Popen([program, "serve", "--listen", "127.0.0.1:0", "--log",
                                  os.path.join(work, "access.log")] + list(args),
                                 stderr=subprocess.PIPE, text=True, env=env)
            p.stdout = p.stderr
            procs.append(p)
            return p, start_reading(p, r"listening on (http://\S+/)", "listening")

        ours, ours_url = start_ours("--jobs", str(AT_ONCE))
        peer = subprocess.Popen(["node", os.path.join(HERE, "..", "peer", "render_server.js"),
                                 "/usr/bin/chromium", os.path.join(work, "profile")],
                                stdout=subprocess.PIPE, text=True,
                                env=dict(env, NODE_PATH=node_modules))
        procs.append(peer)
        peer_url = "http://127.0.0.1:%s/" % start_reading(peer, r"listening (\d+)", "peer")

        def ours_urls(w, h, n):
            return [ours_url + "render?place=%d.1,%d.2&zoom=12&size=%dx%d" % (i % 60, i, w, h)
                    for i in range(n)]

        def peer_urls(w, h, n):
            return [peer_url + "render?" + urllib.parse.urlencode(
                {"url": template % ("%d.1,%d.2" % (i % 60, i), 12), "width": w, "height": h})
                for i in range(n)]

        # Warm both up: the engines start, the pages are made.
        load(ours_urls(1920, 1080, 8), AT_ONCE)
        load(peer_urls(1920, 1080, 8), AT_ONCE)
        sides = {"ours": (ours.pid, ours_urls), "peer": (peer.pid, peer_urls)}
        walls = {"ours": [], "peer": []}
        lats = {"ours": [], "peer": []}
        peaks = {"ours": 0, "peer": 0}
        failed = {"ours": [], "peer": []}
        for r in range(a.rounds):
            for name in ("ours", "peer"):
                pid, urls = sides[name]
                sampler = PeakSampler(pid)
                wall, latencies, failures = load(urls(1920, 1080, REQUESTS), AT_ONCE)
                peaks[name] = max(peaks[name], sampler.stop())
                failed[name].extend(failures)
                walls[name].append(wall)
                lats[name].extend(latencies)
        ours.terminate()
        ours.wait(60)

        # One instance at its default --jobs, 1280 x 720, as many at once as it has pages
        # and queue: the requests per second it holds.
        one, one_url = start_ours()
        ours_url = one_url
        load(ours_urls(1280, 720, 8), 8)
        wall, latencies, failures = load(ours_urls(1280, 720, 80), 8)
        rate = len(latencies) / wall
        one.terminate()
        one.wait(60)

        def row(name):
            return "%-5s %12.2f %14.3f %14.3f %9.0f %7d" % (
                name, statistics.median(walls[name]), statistics.median(lats[name]),
                p95(lats[name]), peaks[name] / 2**20, len(failed[name]))

        print("%d requests at 1920 x 1080, %d at a time, %d rounds each, alternating"
              % (REQUESTS, AT_ONCE, a.rounds))
        # Latencies are those of the answered requests; a failed one (no picture within 90 s)
        # counts in its round's wall time.
        print("side  median wall s  median lat. s  p95 latency s  peak MiB  failed")
        print(row("ours"))
        print(row("peer"))
        print("ratio %12.2f %14.2f %14.2f" % (
            statistics.median(walls["ours"]) / statistics.median(walls["peer"]),
            statistics.median(lats["ours"]) / statistics.median(lats["peer"]),
            p95(lats["ours"]) / p95(lats["peer"])))
        for name in ("ours", "peer"):
            if failed[name]:
                print("%s failed: %r" % (name, failed[name][:3]))
        print("one instance, --jobs default, 1280 x 720, 8 at a time: %.2f requests/s "
              "(%d of 80 answered)" % (rate, len(latencies)))
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()  # the peer closes its Chromium
                try:
                    p.wait(20)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        # Whatever of the peer's Chromium outlived it (puppeteer starts it detached), by
        # the profile folder that is this run's alone.
        for name in os.listdir("/proc"):
            if name.isdigit():
                try:
                    if work.encode() in open("/proc/%s/cmdline" % name, "rb").read():
                        os.kill(int(name), signal.SIGKILL)
                except OSError:
                    pass
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
