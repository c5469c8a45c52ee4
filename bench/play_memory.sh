#!/bin/sh
# SPDX-License-Identifier: MIT
# Peak resident size of the real `zirn play` on the 10-minute 640x480 movie
# of zirn-bench-seek, in a window on a private Xvfb (1920x1080): it plays
# while its seek index is built in the waits between frames, then seeks to
# the end, the start and 5 s back and forth, and quits.
#   sh bench/play_memory.sh [BENCH_BUILD_DIR]
set -eu

build=$(cd "${1:-build-bench}" && pwd)
dir=$(mktemp -d)
xvfb_pid=""
cleanup() {
	[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
	rm -rf "$dir"
}
trap cleanup EXIT INT TERM

"$build/bench/zirn-bench-seek" --write-movie "$dir/ten-minutes.zirn"
Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp -noreset >"$dir/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do
	[ -s "$dir/display" ] && break
	sleep 0.1
done
export DISPLAY=":$(cat "$dir/display")"

cd "$dir"
/usr/bin/time -v "$build/tools/zirn" play ten-minutes.zirn 2>time.txt &
viewer=$!
win=$(xdotool search --sync --name "^ten-minutes.zirn - frame" 2>/dev/null | head -n 1)
# Long enough for the index to be built while the movie plays.
sleep 6
for key in End Home Right Right Left End Left Left; do
	xdotool key --window "$win" "$key" 2>/dev/null
	sleep 0.3
done
title=$(xdotool getwindowname "$win" 2>/dev/null)
xdotool key --window "$win" q 2>/dev/null || true
wait "$viewer"

peak_kib=$(sed -n 's/.*Maximum resident set size (kbytes): *//p' time.txt)
awk -v kib="$peak_kib" -v title="$title" 'BEGIN {
	printf "zirn play, 10-minute 640x480 movie, index built, seeks: peak resident size %.1f MiB", kib / 1024
	printf " (goal: under 256 MiB: %s); last title: %s\n", (kib < 256 * 1024 ? "met" : "MISSED"), title
	exit kib < 256 * 1024 ? 0 : 1
}'
