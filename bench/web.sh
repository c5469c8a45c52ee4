#!/bin/sh
# SPDX-License-Identifier: MIT
# The web build's figures: the sizes of what a browser loads (plain and
# gzip -9), and the decode time per frame of the WebAssembly decoder under
# Node against the same program built natively (web/decode_tool.c over the
# same core and library sources, -O3, the system's zlib of the same
# release), on the same movies in one run, one core.
#   sh bench/web.sh ZIRN WEB_BUILD WORK_DIR [CLIP_DIR]
# ZIRN makes the movies: the demo, and testsrc2 and life at 320x200 and
# 1280x720 (100 frames, exact through ffmpeg's palettegen), unless CLIP_DIR
# already holds the benchmark clips of bench/clips.sh.
set -eu

zirn=$1
web=$2
work=$3
clips=${4:-}
cpu=${BENCH_CPU:-1}
mkdir -p "$work"

make -s -f web/Makefile OUT="$web" all native >/dev/null

echo "what a browser loads (bytes, and gzip -9):"
for f in zirn.wasm zirn.js viewer.js index.html zirn-viewer.html; do
	printf '  %-18s %8d %8d\n' "$f" "$(wc -c <"$web/$f")" "$(gzip -9 -c "$web/$f" | wc -c)"
done

movies="$work/demo.zirn"
[ -s "$work/demo.zirn" ] || "$zirn" demo -o "$work/demo.zirn"
for size in 320x200 1280x720; do
	for clip in testsrc2 life; do
		if [ -n "$clips" ] && [ -s "$clips/$clip-$size.zirn" ]; then
			movies="$movies $clips/$clip-$size.zirn"
			continue
		fi
		out="$work/$clip-$size.zirn"
		if [ ! -s "$out" ]; then
			case $clip in
			testsrc2) src="testsrc2=size=$size:rate=25" ;;
			life) src="life=size=$size:rate=25:mold=10:ratio=0.2:seed=1:life_color=#ffd040:death_color=#2040c0:mold_color=#104020" ;;
			esac
			ffmpeg -nostdin -v error -y -f lavfi -i "$src,trim=end_frame=100" \
				-vf palettegen=max_colors=256:stats_mode=full "$work/palette.png"
			ffmpeg -nostdin -v error -y -f lavfi -i "$src,trim=end_frame=100" -i "$work/palette.png" \
				-filter_complex "[0:v][1:v]paletteuse" -f rawvideo -pix_fmt rgb24 - |
				"$zirn" encode --raw "$size" -o "$out" -
			rm -f "$work/palette.png"
		fi
		movies="$movies $out"
	done
done

echo "decode time per frame, the best whole decode of 3 rounds of at least 5 and 1 s, the two builds taking turns (one core: $cpu):"
: >"$work/wasm.txt"
: >"$work/native.txt"
for round in 1 2 3; do
	# shellcheck disable=SC2086
	taskset -c "$cpu" node --no-experimental-fetch "$web/node/zirn-web-decode.js" time $movies >>"$work/wasm.txt"
	# shellcheck disable=SC2086
	taskset -c "$cpu" "$web/native/zirn-web-decode" time $movies >>"$work/native.txt"
done
printf '  %-28s %10s %7s %10s %10s %6s\n' movie size frames "wasm us" "native us" ratio
# Lines: PATH WxH N frames T us/frame; the best T of each movie in each file.
awk '
	{ t = $5 + 0; key = FILENAME SUBSEP $1
	  if (!(key in best) || t < best[key]) best[key] = t
	  size[$1] = $2; frames[$1] = $3; if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } }
	END {
		for (i = 1; i <= n; ++i) {
			m = order[i]; w = best[ARGV[1] SUBSEP m]; c = best[ARGV[2] SUBSEP m]
			k = split(m, p, "/")
			printf "  %-28s %10s %7s %10.1f %10.1f %6.2f\n", p[k], size[m], frames[m], w, c, w / c
		}
	}' "$work/wasm.txt" "$work/native.txt"
