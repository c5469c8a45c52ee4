#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Any bytes are safe in the web build: every fuzz seed and kept input,
opened as a movie by the WebAssembly decoder under Node, decodes (or is
refused) without a trap, and every one that the native tool takes out as
frames (up to 64 MiB of them) gives the same frames, CRC-32 for CRC-32.

  seeds_test.py --web BUILD_WEB --zirn ZIRN DIR...

Exits 77 (skipped) when the web build is missing: `make web` makes it, and
`make test` runs it first.
"""
import argparse
import json
import os
import subprocess
import sys
import zlib

SKIPPED = 77


def node_decoder(web, mode, files):
    # emscripten 3.1.6's Node glue fetches its .wasm unless fetch is off.
    cmd = ["node", "--no-experimental-fetch", os.path.join(web, "node", "zirn-web-decode.js"),
           mode] + files
    return subprocess.run(cmd, capture_output=True, text=True, timeout=600)


# Movies whose frames come to more RGB bytes than this are left out of the
# comparison (a seed of a few bytes may claim 65535 frames of a megapixel).
COMPARED_BYTES = 64 << 20


def native_crcs(zirn, path):
    info = subprocess.run([zirn, "info", "--json", path], capture_output=True, text=True)
    if info.returncode != 0:
        return None
    header = json.loads(info.stdout)["header"]
    size = header["width"] * header["height"] * 3
    if size == 0 or size * header["frames_count"] > COMPARED_BYTES:
        return None
    frames = subprocess.run([zirn, "frames", path, "--format", "rgb24", "-o", "-"],
                            capture_output=True)
    if frames.returncode != 0:
        return None
    raw = frames.stdout
    return ["%08x" % zlib.crc32(raw[i:i + size]) for i in range(0, len(raw), size)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--web", required=True)
    parser.add_argument("--zirn", required=True)
    parser.add_argument("dirs", nargs="+")
    args = parser.parse_args()
    if not os.path.exists(os.path.join(args.web, "node", "zirn-web-decode.js")):
        print("skipped: no web build in %s (make web builds it; make test does first)" % args.web)
        return SKIPPED
    files = sorted(os.path.join(d, f) for d in args.dirs if os.path.isdir(d)
                   for f in os.listdir(d) if os.path.isfile(os.path.join(d, f)))
    if not files:
        print("error: no seeds in %s" % " ".join(args.dirs))
        return 1

    failed = 0
    done = node_decoder(args.web, "any", files)
    if done.returncode != 0:
        # Name the inputs that trap, one at a time.
        for f in files:
            one = node_decoder(args.web, "any", [f])
            if one.returncode != 0:
                print("FAIL  %s: status %d\n%s" % (f, one.returncode, one.stderr[-1500:]))
                failed += 1
    print("%d inputs through the WebAssembly decoder, %d trapped" % (len(files), failed))

    compared = 0
    for f in files:
        want = native_crcs(args.zirn, f)
        if want is None:
            continue
        got = node_decoder(args.web, "crc", [f])
        compared += 1
        crcs = json.loads(got.stdout)["crc32"] if got.returncode == 0 else None
        if crcs != want:
            print("FAIL  %s: the WebAssembly decoder's frames differ from zirn frames "
                  "(%s of %d frames)" % (f, len(crcs) if crcs is not None else "none", len(want)))
            failed += 1
    print("%d movies compared with zirn frames" % compared)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
