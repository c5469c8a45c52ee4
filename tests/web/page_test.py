#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The viewer page of the web build in headless Chromium, in virtual time.

Serves the built page (build-web/) with test movies from 127.0.0.1 and checks
what the page shows against the native tool:
  - the self-check (index.html?src=URL&check=1) of the demo movie, of clips
    with every frame type and scale mode, and of a damaged movie gives the
    CRC-32s of `zirn frames --format rgb24`, frame for frame;
  - a movie dropped on the page plays at its pace (frame 25 one second after
    frame 0), the keys of zirn play step, seek, pause and loop, the canvas
    shows the frame the counter names, at an integer scale, unblurred;
  - a damaged movie, and each of the fuzzers' seed movies, gets zirn
    check's findings, a text file the "not a movie" message.

  page_test.py --web BUILD_WEB --zirn ZIRN --movies ZIRN_WEB_MOVIES --seeds ZIRN_FUZZ_SEEDS

Exits 77 (skipped) when the web build is missing: `make web` makes it, and
`make test` runs it first.
"""
import argparse
import base64
import functools
import html
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import urllib.parse
import zlib

SKIPPED = 77
CHROMIUM = os.environ.get("CHROMIUM", "/usr/bin/chromium")


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, **kw).stdout


class Movies:
    """What the native tool says about each movie: size, frames, problems."""

    def __init__(self, zirn):
        self.zirn = zirn
        self.cache = {}

    def facts(self, path):
        if path not in self.cache:
            info = json.loads(run([self.zirn, "info", "--json", path]))
            width, height = info["header"]["width"], info["header"]["height"]
            raw = run([self.zirn, "frames", path, "--format", "rgb24", "-o", "-"])
            size = width * height * 3
            assert size > 0 and len(raw) % size == 0, (path, len(raw), size)
            frames = [raw[i:i + size] for i in range(0, len(raw), size)]
            check = subprocess.run([self.zirn, "check", "--json", path], capture_output=True)
            problems = json.loads(check.stdout)["problems"]
            self.cache[path] = {
                "width": width, "height": height, "frames": frames,
                "crc32": ["%08x" % zlib.crc32(f) for f in frames],
                "problems": problems,
            }
        return self.cache[path]


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".js": "text/javascript"}

    def log_message(self, *args):
        pass


class Server:
    def __init__(self, root):
        handler = functools.partial(QuietHandler, directory=root)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()
        self.base = "http://127.0.0.1:%d/" % self.httpd.server_address[1]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def chromium_dom(url, scratch, budget_ms):
    """The page's DOM after budget_ms of virtual time, and Chromium's status
    and standard error."""
    profile = tempfile.mkdtemp(prefix="profile-", dir=scratch)
    cmd = [CHROMIUM, "--headless", "--disable-gpu", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync",
           "--user-data-dir=" + profile, "--window-size=1024,768",
           "--virtual-time-budget=%d" % budget_ms, "--dump-dom", url]
    if os.geteuid() == 0:
        cmd.insert(1, "--no-sandbox")
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=180)
    shutil.rmtree(profile, ignore_errors=True)
    return done.stdout, done.returncode, done.stderr


def chromium(url, scratch, budget_ms):
    """What the page wrote into <pre id="result">, as JSON."""
    dom, status, errors = chromium_dom(url, scratch, budget_ms)
    found = re.search(r'<pre id="result"[^>]*>(.*?)</pre>', dom, re.S)
    if status != 0 or not found or not found.group(1).strip():
        raise AssertionError("no result from %s (status %d):\n%s\n%s" % (
            url, status, dom[-2000:], errors[-2000:]))
    return json.loads(html.unescape(found.group(1)))


class Failures:
    def __init__(self):
        self.count = 0

    def check(self, ok, what):
        print(("ok    " if ok else "FAIL  ") + what)
        if not ok:
            self.count += 1
        return ok


def snap_crc(snap):
    return "%08x" % zlib.crc32(base64.b64decode(snap["rgb"]))


def frame_of(snap):
    found = re.match(r"frame (\d+) of (\d+)", snap["counter"])
    return (int(found.group(1)), int(found.group(2))) if found else (None, None)


def test_self_check(t, server, scratch, movies, names):
    for name in names:
        expected = movies.facts(os.path.join(server.root, name))
        got = chromium(server.base + "index.html?src=%s&check=1" % name, scratch, 60000)
        t.check(got.get("frames") == len(expected["crc32"]) and
                got.get("crc32") == expected["crc32"] and "error" not in got,
                "self-check of %s: %s frames, CRC-32s as zirn frames gives (%d)%s" % (
                    name, got.get("frames"), len(expected["crc32"]),
                    "" if "error" not in got else ": " + got["error"]))


def test_one_file(t, server, scratch, movies, web):
    """The one-file page decodes as the folder does, and the folder's page
    opened from disk goes to it."""
    expected = movies.facts(os.path.join(server.root, "every-type.zirn"))
    got = chromium(server.base + "zirn-viewer.html?src=every-type.zirn&check=1", scratch, 60000)
    t.check(got.get("crc32") == expected["crc32"],
            "the one-file page's self-check of every-type.zirn equals zirn frames")
    dom = chromium_dom("file://" + os.path.abspath(os.path.join(web, "index.html")), scratch,
                       5000)[0]
    t.check("ZIRN_WASM_BASE64" in dom and 'id="drop"' in dom,
            "index.html opened from disk goes to the one-file page")


def harness(server, scratch, movie, steps, via="drop", budget_ms=60000):
    query = urllib.parse.urlencode({"movie": movie, "name": movie, "steps": json.dumps(steps),
                                    "via": via}, quote_via=urllib.parse.quote)
    return chromium(server.base + "harness.html?" + query, scratch, budget_ms)


def test_drop_and_keys(t, server, scratch, movies):
    movie = "demo.zirn"
    facts = movies.facts(os.path.join(server.root, movie))
    last = len(facts["frames"]) - 1
    steps = [["wait", 1000], ["snap", "after 1 s"],
             ["key", " "], ["snap", "paused"], ["wait", 500], ["snap", "still paused"],
             ["key", "."], ["snap", "step forward"], ["key", ","], ["key", ","],
             ["snap", "two back"], ["key", "End"], ["snap", "end"], ["key", "Home"],
             ["snap", "home"], ["key", "ArrowRight"], ["snap", "right"], ["key", "ArrowLeft"],
             ["snap", "left"], ["seek", 77], ["snap", "seek bar"], ["key", "+"], ["snap", "larger"], ["key", "-"], ["key", "-"],
             ["snap", "smaller"], ["key", "f"], ["snap", "full screen"], ["key", "l"], ["key", "End"], ["key", " "], ["wait", 100],
             ["snap", "looped"]]
    result = harness(server, scratch, movie, steps)
    if not t.check("snaps" in result, "the harness ran: %s" % result.get("error", "")):
        return
    snaps = {s["label"]: s for s in result["snaps"]}

    def shows(label, frame, also=""):
        s = snaps[label]
        n, total = frame_of(s)
        t.check(n == frame and total == len(facts["frames"]) and snap_crc(s) == facts["crc32"][frame]
                and also in s["counter"],
                "%s: the counter reads '%s', expected frame %d of %d%s, the canvas shows it" % (
                    label, s["counter"], frame, len(facts["frames"]),
                    " with '%s'" % also if also else ""))

    shows("opened", 0)
    # Frame n is due n x 40 ms after frame 0: 25 frames in a second.
    shows("after 1 s", 25)
    shows("paused", 25, "paused")
    shows("still paused", 25, "paused")
    shows("step forward", 26)
    shows("two back", 24)
    shows("end", last)
    shows("home", 0)
    shows("right", min(125, last))
    shows("left", 0)
    shows("seek bar", 77)
    # The loop: from the last frame, playing goes on at frame 0.
    shows("looped", 1, "loop")

    base = snaps["opened"]
    scale = int(base["scale"].split()[-1])
    larger = int(snaps["larger"]["scale"].split()[-1])
    smaller = int(snaps["smaller"]["scale"].split()[-1])
    t.check(base["rendering"] == "pixelated", "the canvas is drawn pixelated (%s)" % base["rendering"])
    t.check(scale >= 1 and abs(base["cssWidth"] * base["ratio"] - 320 * scale) < 0.01 and
            abs(base["cssHeight"] * base["ratio"] - 200 * scale) < 0.01,
            "the movie fits at a whole scale: x %d, %.1f x %.1f CSS pixels" % (
                scale, base["cssWidth"], base["cssHeight"]))
    # 1024 x 768 holds 320 x 200 three times across; the page's header and
    # controls leave room for 3 down too.
    t.check(scale == 3, "the largest scale that fits 1024 x 768 is 3 (got %d)" % scale)
    t.check(larger == scale + 1 and smaller == max(1, scale - 1),
            "+ and - change the scale by one: %d, %d" % (larger, smaller))
    t.check(snaps["smaller"]["fullscreenRequests"] == 0 and
            snaps["full screen"]["fullscreenRequests"] == 1, "f asks for full screen")


def test_damaged(t, server, scratch, movies):
    movie = "damaged.zirn"
    facts = movies.facts(os.path.join(server.root, movie))
    result = harness(server, scratch, movie, [["wait", 2000], ["snap", "walked"]])
    if not t.check("snaps" in result, "the harness ran: %s" % result.get("error", "")):
        return
    snap = result["snaps"][-1]
    got = sorted({(p["kind"], p["line"].split(":")[0]) for p in snap["problems"]})
    want = sorted({(p["kind"], "frame %d" % p["frame"] if p["frame"] is not None else
                    p["message"].split(":")[0]) for p in facts["problems"]})
    got_kinds = sorted({p["kind"] for p in snap["problems"]})
    want_kinds = sorted({p["kind"] for p in facts["problems"]})
    t.check(got_kinds == want_kinds and len(want_kinds) >= 4,
            "the damaged movie's findings are zirn check's kinds: %s (check: %s)" % (
                got_kinds, want_kinds))
    framed_got = sorted(x for x in got if x[1].startswith("frame "))
    framed_want = sorted(x for x in want if x[1].startswith("frame "))
    t.check(framed_got == framed_want,
            "and at zirn check's frames: %s (check: %s)" % (framed_got, framed_want))
    n, total = frame_of(snap)
    t.check(total == len(facts["frames"]) and n == len(facts["frames"]) - 1,
            "it plays to its last frame, the counter counts the frames there are: '%s'" %
            snap["counter"])


def check_lines(problems):
    """zirn check's findings as the page lists them: kind and frame (check
    says some kinds once for each stream or block)."""
    return sorted({(p["kind"], p["frame"]) for p in problems})


def page_lines(problems):
    lines = []
    for p in problems:
        found = re.match(r"frame (\d+): ", p["line"])
        lines.append((p["kind"], int(found.group(1)) if found else None))
    return sorted(lines)


def test_seed_findings(t, server, scratch, movies, seed_writer):
    """Every player seed of the fuzzers (a movie of each frame type, block
    code, scale mode and damage) dropped in turn: the page lists what zirn
    check finds, kind for kind and frame for frame, or says why it cannot
    open it when zirn cannot either."""
    seeds = os.path.join(server.root, "seeds")
    run([seed_writer, seeds])
    names = sorted(os.listdir(os.path.join(seeds, "player")))
    steps = []
    for name in names:
        steps += [["open", "seeds/player/" + name], ["wait", 300], ["snap", name]]
    result = harness(server, scratch, "demo.zirn", steps, budget_ms=120000)
    if not t.check("snaps" in result, "the harness ran: %s" % result.get("error", "")):
        return
    snaps = {s["label"]: s for s in result["snaps"]}
    wrong = []
    for name in names:
        path = os.path.join(seeds, "player", name)
        check = subprocess.run([movies.zirn, "check", "--json", path], capture_output=True)
        snap = snaps[name]
        want = check_lines(json.loads(check.stdout)["problems"]) if check.returncode != 2 else None
        # A movie that cannot be opened, or whose header is cut, gets a
        # message in place of a list.
        if want is None or ("file-ends-inside-header", None) in (want or []):
            if not snap["message"]:
                wrong.append("%s: zirn check finds %s, the page says nothing" % (name, want))
            continue
        got = page_lines(snap["problems"])
        # The library says that the file ends early, not after how many
        # records: the page names the frame only when the file ends inside
        # a record, and says it without one otherwise.
        cut = any(kind in ("file-ends-inside-record", "palette-cut-short") for kind, _ in want)
        if not cut:
            want = sorted((k, None if k == "file-ends-early" else f) for k, f in want)
        if snap["message"] or got != want:
            wrong.append("%s: the page lists %s%s, zirn check %s" % (
                name, got, " (%s)" % snap["message"] if snap["message"] else "", want))
    t.check(not wrong, "the findings of %d seed movies are zirn check's%s" % (
        len(names), "".join("\n      " + w for w in wrong)))


def test_not_a_movie(t, server, scratch):
    result = harness(server, scratch, "notes.txt", [["wait", 200], ["snap", "after"]], via="choose")
    if not t.check("snaps" in result, "the harness ran: %s" % result.get("error", "")):
        return
    snap = result["snaps"][-1]
    t.check(snap["message"] == "'notes.txt' is not a movie: it does not begin with \"ZIRN\"" and
            snap["stageHidden"], "a text file chosen: %r, no canvas" % snap["message"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--web", required=True)
    parser.add_argument("--zirn", required=True)
    parser.add_argument("--movies", required=True)
    parser.add_argument("--seeds", required=True, help="the fuzzers' seed writer")
    args = parser.parse_args()
    page = os.path.join(args.web, "index.html")
    if not os.path.exists(page) or not os.path.exists(os.path.join(args.web, "zirn.wasm")):
        print("skipped: no web build in %s (make web builds it; make test does first)" % args.web)
        return SKIPPED
    if not os.access(CHROMIUM, os.X_OK):
        print("error: %s is missing (make test installs chromium)" % CHROMIUM)
        return 1

    scratch = tempfile.mkdtemp(prefix="zirn-web-test-")
    try:
        root = os.path.join(scratch, "site")
        os.mkdir(root)
        for name in ("index.html", "viewer.js", "zirn.js", "zirn.wasm", "zirn-viewer.html"):
            shutil.copy(os.path.join(args.web, name), root)
        shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness.html"), root)
        run([args.zirn, "demo", "-o", os.path.join(root, "demo.zirn")])
        run([args.movies, root])
        with open(os.path.join(root, "notes.txt"), "w") as f:
            f.write("These are notes, not a movie.\n")
        server = Server(root)
        server.root = root
        t = Failures()
        movies = Movies(args.zirn)
        try:
            test_self_check(t, server, scratch, movies, ["demo.zirn", "every-type.zirn",
                            "interlaced.zirn", "double-height.zirn", "damaged.zirn"])
            test_one_file(t, server, scratch, movies, args.web)
            test_drop_and_keys(t, server, scratch, movies)
            test_damaged(t, server, scratch, movies)
            test_seed_findings(t, server, scratch, movies, args.seeds)
            test_not_a_movie(t, server, scratch)
        finally:
            server.close()
        print("%d failed" % t.count if t.count else "all passed")
        return 1 if t.count else 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
