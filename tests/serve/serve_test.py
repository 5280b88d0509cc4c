#!/usr/bin/env python3
"""A real `orvanta serve` on 127.0.0.1 against the local map server, asked with curl:
pictures by GET and POST (read back by identify), refusals with their JSON, the token, a
client's allowed page that reaches into the network and gets nothing,
the queue overflowing into 429, a client that leaves mid-render, /health and /metrics,
and SIGTERM with requests in flight: they finish (or, past --grace, are answered 503), the
exit status is 0 and no temporary file is left.

Usage: serve_test.py ORVANTA SMOKE_MAP_SERVER
"""
import json
import os
import signal
import subprocess
import sys
import threading

from serve_support import Lab, check, curl, error_of, identify, wait_for

SLOW = "service=global"  # the map server holds these pages back 2.5 s


def metric(base, name):
    """The value of an unlabelled series of /metrics."""
    _, _, body = curl(base + "metrics")
    for line in body.decode().splitlines():
        if line.startswith(name + " "):
            return float(line.split()[-1])
    return None


def metric_line(base, prefix):
    _, _, body = curl(base + "metrics")
    return [l for l in body.decode().splitlines() if l.startswith(prefix)]


def pictures_and_refusals(lab):
    p, base = lab.serve("--jobs", "2", "--allow-url", "http://127.0.0.1:%d/maps" % lab.map_port)
    status, h, body = curl(base + "health")
    check(status == 200 and b"taking work" in body, "health: %d %r" % (status, body))

    # GET: the picture, its type and length, and where it lies on the map.
    status, h, body = curl(base + "render?place=18.25,109.5&zoom=12&size=800x600")
    check(status == 200, "GET render: %d %r" % (status, body[:200]))
    check(identify(body) == "PNG 800x600", "GET picture: " + identify(body))
    check(h["content-type"] == "image/png" and int(h["content-length"]) == len(body), str(h))
    check(h["x-orvanta-zoom"] == "12" and h["x-orvanta-scale"] == "1", str(h))
    west, south, east, north = map(float, h["x-orvanta-extent"].split(","))
    # 800 pixels at zoom 12 are 800 * 156543.03392804097 / 4096 metres of Web Mercator.
    check(abs((east - west) - 800 * 156543.03392804097 / 4096) < 1e-3, h["x-orvanta-extent"])
    check(abs((east + west) / 2 - 109.5 * 20037508.342789244 / 180) < 1e-3, "centre x")

    # POST: JSON with the same names; a JPEG at scale 2.
    status, h, body = curl(base + "render", "-H", "Content-Type: application/json", "--data",
                           json.dumps({"place": "18.25,109.5", "zoom": 9, "width": 300,
                                       "height": 200, "scale": 2, "format": "jpg-middle"}))
    check(status == 200, "POST render: %d %r" % (status, body[:200]))
    check(identify(body) == "JPEG 600x400", "POST picture: " + identify(body))
    check(h["content-type"] == "image/jpeg" and h["x-orvanta-size"] == "600x400", str(h))

    # The formats and decorations of the command line come as parameters too.
    status, h, body = curl(base + "render?place=1,2&size=320x240&format=pdf&title=Harbour")
    check(status == 200 and h["content-type"] == "application/pdf" and body.startswith(b"%PDF"),
          "PDF: %d %r" % (status, h))

    # A bare attribution takes the settings file's, as on the command line.
    status, h, body = curl(base + "render?place=1,2&size=320x240&attribution")
    check(status == 200 and b"Copyright\x00Test contributors" in body,
          "attribution from the settings: %d %r" % (status, h))

    # /plan: the --dry-run plan, with no page loaded.
    status, h, body = curl(base + "plan?bbox=109.4,18.2,109.6,18.3&width=1000")
    plan = json.loads(body)
    check(status == 200 and plan["device_width"] == 1000 and "zoom" in plan, "plan: %r" % body)

    # Refusals, each with the command line's message or its own reason.
    cases = [
        ("render?place=1,2&zoom=99", [], 400, 'parameter zoom "99": the zoom level must be'),
        ("render?place=1,2&zoom=3&zoom=4", [], 400, "parameter zoom is given more than once"),
        ("render?zoom=3", [], 400, "parameter place is needed"),
        ("render?place=1,2&output=/etc/x.png", [], 400, "parameter output"),
        ("render?place=1,2&bogus=1", [], 400, "unknown parameter"),
        ("render?place=1,2&wait-for=fetch('http://10.0.0.1/')", [], 403, "script"),
        ("render?place=1,2&overlay=/etc/passwd", [], 403, "file of the service's machine"),
        ("render?place=1,2&url-template=http://127.0.0.2:1/x?%25s", [], 403, "not under a prefix"),
        ("render?place=1,2&url-template=http://127.0.0.1:%d/mapsevil?%%25s" % lab.map_port,
         [], 403, "not under a prefix"),
        ("render", ["-H", "Content-Type: application/json", "--data", "{\"zoom\": "], 400,
         "not JSON"),
        ("render", ["-H", "Content-Type: application/json", "--data", "[1]"], 400, "JSON object"),
        ("render", ["--data", "place=1,2"], 415, "Content-Type: application/json"),
        ("render", ["-H", "Content-Type: application/json", "--data-binary",
                    "@" + big_body(lab)], 413, "64 KiB"),
        ("render?place=1,2&size=16384x16384&scale=8", [], 400, ""),
        ("nowhere", [], 404, "no such path"),
        ("render", ["-X", "DELETE"], 405, "GET or POST"),
        ("health", ["-X", "POST"], 405, "GET"),
    ]
    for target, args, want, words in cases:
        status, h, body = curl(base + target, *args)
        check(status == want, "%s: %d instead of %d: %r" % (target, status, want, body[:300]))
        check(h.get("content-type") == "application/json", target + ": " + str(h))
        check(words in error_of(body), "%s: %r" % (target, error_of(body)))
    # An allowed prefix lets a client's own template through.
    status, h, body = curl(base + "render?place=1,2&size=320x240&url-template=" +
                           "http://127.0.0.1:%d/maps?q=%%25s%%26z=%%25d" % lab.map_port)
    check(status == 200 and identify(body) == "PNG 320x240", "allowed template: %d" % status)

    lines = metric_line(base, "orvanta_requests_total")
    check(any('status="400"' in l for l in lines) and any('status="200"' in l for l in lines),
          "metrics: %r" % lines)
    check(metric_line(base, "orvanta_render_seconds_count"), "no render histogram")
    check(metric_line(base, 'orvanta_memory_bytes{process="engine"}'), "no engine memory")
    p.send_signal(signal.SIGTERM)
    check(p.wait(60) == 0, "exit status after SIGTERM")
    log = lab.stderr_of(p)
    check('GET /render "place=1,2&zoom=99" 400' in log, "access log: " + log[-2000:])


def big_body(lab):
    path = os.path.join(lab.dir, "big.json")
    with open(path, "w") as f:
        f.write('{"place": "' + "x" * 100000 + '"}')
    return path


def token(lab):
    path = os.path.join(lab.dir, "token")
    with open(path, "w") as f:
        f.write("s3cret-token\n")
    os.chmod(path, 0o644)
    r = subprocess.run([lab.program, "serve", "--token-file", path], capture_output=True,
                       text=True, env=lab.env(), timeout=60)
    check(r.returncode == 2 and "others than its owner" in r.stderr, "token file 0644: " + r.stderr)
    os.chmod(path, 0o600)
    p, base = lab.serve("--token-file", path)
    target = base + "plan?place=1,2"
    for args, want in [([], 401), (["-H", "Authorization: Bearer wrong"], 401),
                       (["-H", "Authorization: Bearer s3cret-token-and-more"], 401),
                       (["-H", "Authorization: Bearer s3cret-token"], 200),
                       (["-H", "authorization: bearer   s3cret-token"], 200)]:
        status, h, body = curl(target, *args)
        check(status == want, "token %r: %d" % (args, status))
    check(curl(base + "health")[0] == 200, "health needs no token")
    p.send_signal(signal.SIGTERM)
    check(p.wait(60) == 0, "exit status")
    check("s3cret" not in lab.stderr_of(p), "the token was logged")


def queue_and_leaving(lab):
    p, base = lab.serve("--jobs", "2", "--max-queue", "3")
    # 12 slow requests at once: 2 on pages, 3 waiting, the rest 429 with Retry-After.
    results = []

    def ask(i):
        results.append(curl(base + "render?place=1,%d&size=320x240&%s" % (i, SLOW)))

    threads = [threading.Thread(target=ask, args=(i,)) for i in range(12)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    statuses = sorted(r[0] for r in results)
    check(len(results) == 12 and set(statuses) <= {200, 429}, "statuses %r" % statuses)
    check(statuses.count(200) >= 5, "statuses %r" % statuses)
    for status, h, body in results:
        if status == 429:
            check(int(h["retry-after"]) >= 1, "Retry-After: %r" % h)
        else:
            check(identify(body) == "PNG 320x240", "queued picture")

    # A client that leaves mid-render frees its page: the next requests get both pages.
    subprocess.run(["curl", "-s", "-o", "/dev/null", "--max-time", "1",
                    base + "render?place=2,2&size=320x240&" + SLOW])
    wait_for("the page freed", lambda: metric(base, "orvanta_pages_at_work") == 0, 30)
    lines = metric_line(base, 'orvanta_requests_total{status="499"}')
    check(lines and lines[0].endswith(" 1"), "499 counted: %r" % lines)
    # The timeout is the request's deadline, capped by --timeout: 504 past it.
    status, h, body = curl(base + "render?place=3,3&size=320x240&timeout=1&" + SLOW)
    check(status == 504 and "deadline" in error_of(body), "deadline: %d %r" % (status, body))
    p.send_signal(signal.SIGTERM)
    check(p.wait(60) == 0, "exit status")


def shutdown_in_flight(lab):
    p, base = lab.serve("--jobs", "2", "--grace", "30")
    results = []
    threads = [threading.Thread(target=lambda i=i: results.append(
        curl(base + "render?place=4,%d&size=320x240&%s" % (i, SLOW)))) for i in range(3)]
    for t in threads:
        t.start()
    wait_for("requests at work", lambda: (metric(base, "orvanta_pages_at_work") or 0) >= 2, 30)
    p.send_signal(signal.SIGTERM)
    # Draining: /health says 503 and a new render is refused, while those in flight finish.
    status, _, body = curl(base + "health")
    check(status == 503 and b"draining" in body, "health while draining: %d" % status)
    check(curl(base + "render?place=1,1")[0] == 503, "new work while draining")
    for t in threads:
        t.join()
    check(sorted(r[0] for r in results) == [200, 200, 200], "in flight: %r" %
          [r[0] for r in results])
    check(all(identify(r[2]) == "PNG 320x240" for r in results), "in-flight pictures")
    check(p.wait(60) == 0, "exit status after SIGTERM")
    left = [os.path.join(r, n) for r, ds, fs in os.walk(lab.tmp) for n in ds + fs]
    check(not left, "temporary files left: %r" % left)


class Probe:
    """Two HTTP servers of the test's own: an "inside" one on 127.0.0.2 that records every
    request it gets, and a page server on 127.0.0.1 whose page loads an image from it,
    fetches from it and whose /redirect leads to it."""

    def __init__(self):
        import http.server
        import socketserver
        self.hits = []
        probe = self

        class Inside(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                probe.hits.append(self.path)
                self.send_response(200)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.inside = socketserver.ThreadingTCPServer(("127.0.0.2", 0), Inside)
        inside = "http://127.0.0.2:%d" % self.inside.server_address[1]

        class Pages(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path.startswith("/redirect"):
                    self.send_response(302)
                    self.send_header("Location", inside + "/redirected")
                    self.end_headers()
                    return
                body = ("<body style='background:#0a0'><img src='%s/img.png'><script>"
                        "fetch('%s/fetch').catch(() => 0)</script></body>" % (inside, inside))
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body.encode())

            def log_message(self, *args):
                pass

        self.pages = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Pages)
        self.pages_url = "http://127.0.0.1:%d/" % self.pages.server_address[1]
        for server in (self.inside, self.pages):
            threading.Thread(target=server.serve_forever, daemon=True).start()

    def close(self):
        for server in (self.inside, self.pages):
            server.shutdown()
            server.server_close()


def egress(lab):
    # A client's allowed page reaches for an address inside the network: by an image, a
    # fetch and a redirect. None of them gets there.
    probe = Probe()
    try:
        p, base = lab.serve("--allow-url", probe.pages_url)
        status, h, body = curl(base + "render?place=1,2&size=320x240&timeout=15&url-template=" +
                               probe.pages_url + "page%3Fq=%25s")
        check(status == 200 and identify(body) == "PNG 320x240", "allowed page: %d %r" %
              (status, body[:200]))
        status, h, body = curl(base + "render?place=1,2&size=320x240&timeout=15&url-template=" +
                               probe.pages_url + "redirect%3Fq=%25s")
        check(status != 200, "a redirect into the network was followed: %d" % status)
        check(not probe.hits, "requests reached inside: %r" % probe.hits)
        p.send_signal(signal.SIGTERM)
        check(p.wait(60) == 0, "exit status")
    finally:
        probe.close()


def grace_runs_out(lab):
    # Pictures that take longer than the grace time are answered 503, and the program still
    # exits 0 without leaving a file, though their pages were still at work.
    p, base = lab.serve("--jobs", "2", "--grace", "0.5")
    results = []
    threads = [threading.Thread(target=lambda i=i: results.append(
        curl(base + "render?place=5,%d&size=320x240&%s" % (i, SLOW)))) for i in range(2)]
    for t in threads:
        t.start()
    wait_for("requests at work", lambda: (metric(base, "orvanta_pages_at_work") or 0) >= 2, 30)
    p.send_signal(signal.SIGTERM)
    for t in threads:
        t.join()
    check([r[0] for r in results] == [503, 503], "past the grace: %r" % [r[0] for r in results])
    check("stopped before the picture was ready" in error_of(results[0][2]), "503's message")
    check(p.wait(60) == 0, "exit status after the grace")
    left = [os.path.join(r, n) for r, ds, fs in os.walk(lab.tmp) for n in ds + fs]
    check(not left, "temporary files left: %r" % left)


def main():
    program, map_server = sys.argv[1], sys.argv[2]
    for case in (pictures_and_refusals, token, egress, queue_and_leaving, shutdown_in_flight,
                 grace_runs_out):
        lab = Lab(program, map_server)
        try:
            case(lab)
            print("ok " + case.__name__, flush=True)
        finally:
            lab.close()
    print("PASS")


if __name__ == "__main__":
    main()
