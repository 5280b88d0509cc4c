#!/usr/bin/env python3
"""Two `orvanta serve` instances behind Debian's haproxy on 127.0.0.1, with /health checks.
Requests spread over both (each answer names its instance); one instance killed with
SIGKILL mid-run: the rest go to the other, and no answer is lost beyond the requests that
were in flight on the killed one. Prints the counts.

Usage: haproxy_test.py ORVANTA SMOKE_MAP_SERVER
"""
import collections
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading

from serve_support import Lab, check, curl, identify, wait_for

AT_ONCE = 4


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def in_flight(url):
    """Requests on an instance's pages or in its queue, from its /metrics."""
    _, _, body = curl(url + "metrics", timeout=5)
    total = 0
    for line in body.decode().splitlines():
        if line.startswith("orvanta_pages_at_work ") or line.startswith("orvanta_queue_length "):
            total += int(float(line.split()[1]))
    return total


def run_load(url, count, on_answer):
    """`count` requests, AT_ONCE at a time; on_answer(i, status, headers, body) for each."""
    todo = list(range(count))
    lock = threading.Lock()

    def worker():
        while True:
            with lock:
                if not todo:
                    return
                i = todo.pop(0)
            status, h, body = curl(url % i, timeout=60)
            on_answer(i, status, h, body)

    threads = [threading.Thread(target=worker) for _ in range(AT_ONCE)]
    for t in threads:
        t.start()
    return threads


def main():
    program, map_server = sys.argv[1], sys.argv[2]
    haproxy = shutil.which("haproxy") or "/usr/sbin/haproxy"
    check(os.path.exists(haproxy), "haproxy is not installed")
    lab = Lab(program, map_server)
    try:
        a, a_url = lab.serve("--jobs", "2")
        b, b_url = lab.serve("--jobs", "2")
        instance = {}
        for name, url in (("a", a_url), ("b", b_url)):
            instance[curl(url + "health")[1]["x-orvanta-instance"]] = name
        port = free_port()
        cfg = os.path.join(lab.dir, "haproxy.cfg")
        with open(cfg, "w") as f:
            f.write("""global
  maxconn 256
defaults
  mode http
  timeout connect 2s
  timeout client 90s
  timeout server 90s
  retries 3
  option redispatch
frontend render
  bind 127.0.0.1:%d
  default_backend orvanta
backend orvanta
  balance leastconn
  option httpchk GET /health
  http-check expect status 200
  default-server inter 250ms fall 1 rise 2
  server a %s check
  server b %s check
""" % (port, a_url[len("http://"):-1], b_url[len("http://"):-1]))
        check(subprocess.run([haproxy, "-c", "-f", cfg], capture_output=True).returncode == 0,
              "haproxy config")
        lab.procs.start([haproxy, "-db", "-f", cfg], stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL)
        front = "http://127.0.0.1:%d/" % port
        wait_for("haproxy", lambda: curl(front + "health", timeout=2)[0] == 200, 30)

        # Spread: both instances answer.
        counts = collections.Counter()
        lock = threading.Lock()

        def tally(i, status, h, body):
            with lock:
                if status == 200 and identify(body) == "PNG 320x240":
                    counts[instance.get(h.get("x-orvanta-instance"), "?")] += 1
                else:
                    counts["lost"] += 1

        for t in run_load(front + "render?place=1,%d&size=320x240", 16, tally):
            t.join()
        check(counts["a"] > 0 and counts["b"] > 0 and counts["lost"] == 0,
              "spread: %r" % dict(counts))
        print("spread: answered by a %d, by b %d, lost %d" % (counts["a"], counts["b"],
                                                             counts["lost"]), flush=True)

        # SIGKILL a while pictures are in flight on it; the load goes on.
        counts.clear()
        slow = front + "render?place=2,%d&size=320x240&service=global"
        threads = run_load(slow, 16, tally)
        wait_for("pictures in flight on a", lambda: in_flight(a_url) > 0, 30)
        on_a = in_flight(a_url)
        a.kill()
        a.wait()
        for t in threads:
            t.join()
        print("SIGKILL: answered by a %d, by b %d, lost %d (in flight on a when killed: %d)"
              % (counts["a"], counts["b"], counts["lost"], on_a), flush=True)
        check(counts["a"] + counts["b"] + counts["lost"] == 16, "every request answered")
        check(counts["b"] > 0, "b took the rest: %r" % dict(counts))
        check(counts["lost"] <= on_a, "lost more than were in flight: %r" % dict(counts))
        b.send_signal(signal.SIGTERM)
        check(b.wait(60) == 0, "b's exit status")
        print("PASS")
    finally:
        lab.close()


if __name__ == "__main__":
    main()
