#!/bin/sh
# SPDX-License-Identifier: MIT
# What zirn costs and makes, on movies written by bench/tool_movies.cpp:
# - zirn info and zirn frames (PNG and raw RGB) throughput against reading
#   the file (cat > /dev/null) and the player's own decode of every frame
#   (zirn-bench-tool decode: the same decoder, without window or wait);
# - zirn gif size against gifsicle -O3 of a plain GIF of the same frames
#   (every frame whole), on three kinds of content at 320x200 and 1280x720;
# - peak resident size of zirn frames and zirn gif on a 10-minute movie.
# Times are the fastest of 3 runs.
#   sh bench/tool.sh [BENCH_BUILD_DIR]
set -eu

build=$(cd "${1:-build-bench}" && pwd)
zirn=$build/tools/zirn
tool=$build/bench/zirn-bench-tool
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT INT TERM

# fastest and peak
. "$(dirname "$0")/timing.sh"

echo "== zirn gif size against gifsicle -O3 of a plain GIF =="
printf "%-8s %-9s %6s %12s %12s %12s %7s\n" content size frames plain gifsicle-O3 zirn-gif ratio
status=0
for size in 320x200 1280x720; do
	w=${size%x*} h=${size#*x}
	frames=100
	[ "$size" = 1280x720 ] && frames=40
	for kind in scene sprites noise; do
		movie=$dir/$kind-$size.zirn
		"$tool" movie "$kind" "$w" "$h" "$frames" "$movie"
		"$tool" plain-gif "$movie" "$dir/plain.gif"
		gifsicle -O3 "$dir/plain.gif" -o "$dir/o3.gif"
		"$zirn" gif "$movie" "$dir/zirn.gif"
		plain=$(wc -c <"$dir/plain.gif") o3=$(wc -c <"$dir/o3.gif") ours=$(wc -c <"$dir/zirn.gif")
		ratio=$(awk -v a="$ours" -v b="$o3" 'BEGIN { printf "%.3f", a / b }')
		printf "%-8s %-9s %6d %12d %12d %12d %7s\n" "$kind" "$size" "$frames" "$plain" "$o3" "$ours" "$ratio"
		[ "$ours" -le "$o3" ] || status=1
	done
done
[ "$status" -eq 0 ] && echo "every zirn gif is no larger than gifsicle -O3" ||
	echo "some zirn gif is LARGER than gifsicle -O3"

echo
echo "== throughput on the scene: seconds for the whole movie (fastest of 3), MB/s of the file, frames/s =="
printf "%-20s %-9s %9s %9s %9s\n" what movie seconds MB/s frames/s
for size in 320x200 1280x720; do
	w=${size%x*} h=${size#*x}
	# A minute of frames at 320x200, ten seconds at 1280x720.
	frames=1500
	[ "$size" = 1280x720 ] && frames=250
	movie=$dir/throughput.zirn
	"$tool" movie scene "$w" "$h" "$frames" "$movie"
	bytes=$(wc -c <"$movie")
	report() {
		awk -v what="$1" -v size="$size" -v s="$2" -v b="$bytes" -v f="$frames" \
			'BEGIN { printf "%-20s %-9s %9.4f %9.1f %9.0f\n", what, size, s, b / s / 1e6, f / s }'
	}
	report "cat > /dev/null" "$(fastest cat "$movie")"
	report "player's decode" "$(fastest "$tool" decode "$movie")"
	report "zirn info" "$(fastest "$zirn" info "$movie")"
	report "zirn info --json" "$(fastest "$zirn" info "$movie" --json)"
	report "zirn frames (PNG)" "$(fastest "$zirn" frames "$movie" -o "$dir/pngs")"
	report "zirn frames rgb24" "$(fastest "$zirn" frames "$movie" --format rgb24 -o /dev/null)"
	rm -rf "$dir/pngs"
done

echo
echo "== peak resident size on a 10-minute movie (15000 frames of 320x200, the scene) =="
movie=$dir/long.zirn
"$tool" movie scene 320 200 15000 "$movie"
echo "movie: $(wc -c <"$movie") bytes"
echo "zirn frames (PNG):  $(peak "$zirn" frames "$movie" -o "$dir/long-pngs") KiB"
rm -rf "$dir/long-pngs"
echo "zirn frames rgb24:  $(peak "$zirn" frames "$movie" --format rgb24 -o /dev/null) KiB"
echo "zirn gif:           $(peak "$zirn" gif "$movie" "$dir/long.gif") KiB ($(wc -c <"$dir/long.gif") bytes of GIF)"
echo "zirn info:          $(peak "$zirn" info "$movie") KiB"
echo "zirn check:         $(peak "$zirn" check "$movie") KiB"
exit "$status"
