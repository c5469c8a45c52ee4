#!/bin/sh
# SPDX-License-Identifier: MIT
# Peak resident size of playing a 1920x1080 movie of 100 type-13 frames with
# SDL's dummy video driver, against the frame size (width x height bytes).
# The player waits about 40 ms a frame, so this takes about 4 s.
#   sh bench/memory.sh [BENCH_BUILD_DIR]
set -eu

build=$(cd "${1:-build-bench}" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT INT TERM

"$build/bench/zirn-bench-movie" "$dir/movie.zirn"
cd "$dir"
SDL_VIDEODRIVER=dummy /usr/bin/time -v "$build/zirnplay" movie.zirn 2>time.txt
played=$(grep -c '^frame ' player.txt || true)
if [ "$played" -ne 100 ]; then
	echo "memory.sh: the player showed $played frames of 100" >&2
	exit 1
fi

peak_kib=$(sed -n 's/.*Maximum resident set size (kbytes): *//p' time.txt)
frame=$((1920 * 1080))
awk -v kib="$peak_kib" -v frame="$frame" 'BEGIN {
	peak = kib * 1024
	limit = 7 * frame + 16 * 1048576
	printf "peak resident size playing 100 type-13 frames of 1920x1080: %.1f MiB", peak / 1048576
	printf " = %.2f x frameSize (%d bytes)\n", peak / frame, frame
	printf "limit 7 x frameSize + 16 MiB = %.1f MiB: %s\n", limit / 1048576, \
		(peak <= limit ? "within" : "EXCEEDED")
	exit peak <= limit ? 0 : 1
}'
