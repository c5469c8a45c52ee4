#!/bin/sh
# SPDX-License-Identifier: MIT
# zirndec's decode speed in a pipeline to fakesink against zirn frames
# writing the same frames as raw RGB to /dev/null (goal: within 1.5x), on the
# scene movies of bench/tool_movies.cpp, pulled from filesrc and pushed
# through fdsrc, in RGB and in the element's own palettised RGB8P; and the
# peak resident size of a 10-minute movie pulled and pushed (the adapter is
# bounded); and 200 random seeks in a paused pipeline on zirn play's
# 10-minute 640x480 movie (zirn-bench-seek --write-movie), with a keyframe
# every 10 s and without (the build's seek.zirn and seek-nokey.zirn of make
# bench's C API seeks).
# Times are the fastest of 3 runs, gst-launch-1.0's start included.
#   sh bench/gst.sh [BENCH_BUILD_DIR]
set -eu

build=$(cd "${1:-build-bench}" && pwd)
zirn=$build/tools/zirn
tool=$build/bench/zirn-bench-tool
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT INT TERM
export GST_PLUGIN_PATH="$build/gst" GST_REGISTRY="$dir/registry.bin"
gst-inspect-1.0 zirndec >/dev/null

# fastest and peak
. "$(dirname "$0")/timing.sh"

pushed() { gst-launch-1.0 -q fdsrc fd=0 ! zirndec ! "$1" ! fakesink <"$2"; }

echo "== zirndec ! fakesink against zirn frames --format rgb24 -o /dev/null (fastest of 3) =="
printf "%-34s %-9s %9s %9s %7s\n" what movie seconds frames/s ratio
status=0
for size in 320x200 1280x720; do
	w=${size%x*} h=${size#*x}
	frames=1500
	[ "$size" = 1280x720 ] && frames=250
	movie=$dir/scene.zirn
	"$tool" movie scene "$w" "$h" "$frames" "$movie"
	base=$(fastest "$zirn" frames "$movie" --format rgb24 -o /dev/null)
	report() {
		ratio=$(awk -v s="$2" -v b="$base" 'BEGIN { printf "%.2f", s / b }')
		awk -v what="$1" -v size="$size" -v s="$2" -v f="$frames" -v r="$ratio" \
			'BEGIN { printf "%-34s %-9s %9.4f %9.0f %7s\n", what, size, s, f / s, r }'
		if [ "$3" = goal ] && awk -v r="$ratio" 'BEGIN { exit !(r > 1.5) }'; then status=1; fi
	}
	report "zirn frames rgb24" "$base" -
	for format in RGB RGB8P; do
		report "filesrc ! zirndec ! $format ! fakesink" "$(fastest gst-launch-1.0 -q filesrc \
			location="$movie" ! zirndec ! video/x-raw,format=$format ! fakesink)" goal
		report "fdsrc ! zirndec ! $format ! fakesink" \
			"$(fastest pushed video/x-raw,format=$format "$movie")" goal
	done
done
[ "$status" -eq 0 ] && echo "zirndec is within 1.5x of zirn frames everywhere" ||
	echo "zirndec is SLOWER than 1.5x zirn frames somewhere"

echo
echo "== peak resident size, 10 minutes of 320x200 (15000 frames) =="
movie=$dir/long.zirn
"$tool" movie scene 320 200 15000 "$movie"
echo "movie: $(wc -c <"$movie") bytes"
echo "zirn frames rgb24:            $(peak "$zirn" frames "$movie" --format rgb24 -o /dev/null) KiB"
echo "filesrc ! zirndec ! fakesink: $(peak gst-launch-1.0 -q filesrc location="$movie" ! zirndec ! fakesink) KiB"
echo "fdsrc ! zirndec ! fakesink:   $(peak sh -c "gst-launch-1.0 -q fdsrc fd=0 ! zirndec ! fakesink <'$movie'") KiB"

echo
echo "== seeks in a paused filesrc ! zirndec ! fakesink, 10 minutes of 640x480 =="
# seeks MOVIE [--no-keyframes]: 200 seeks in the movie make bench wrote for
# the C API's seeks, written here only when it is missing.
seeks() {
	[ -s "$1" ] || "$build/bench/zirn-bench-seek" --write-movie "$@"
	/usr/bin/time -f "peak %M KiB, %e s in all" "$build/bench/zirn-bench-gst-seek" "$build/gst" "$1" 200
}
seeks "$build/seek.zirn"
echo "== the same movie without keyframes =="
seeks "$build/seek-nokey.zirn" --no-keyframes
exit "$status"
