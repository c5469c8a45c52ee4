#!/bin/sh
# SPDX-License-Identifier: MIT
# The encoder against the formats people would use instead, on a set of
# palettised clips made with ffmpeg's lavfi sources (one palettegen /
# paletteuse palette per clip, no dither; one clip also with Bayer dither).
#
#   sh bench/encode.sh BUILD_DIR [SIZES] [CLIPS]
#
# SIZES defaults to "320x200 1280x720", CLIPS to every clip. For every clip:
# bytes and encode seconds of the encoder (default and max effort, one
# thread and all threads, at most 8), GIF (ffmpeg, then gifsicle -O3), APNG
# (ffmpeg -pred mixed, apngasm), lossless WebP (img2webp -lossless -m 6),
# ffmpeg's zmbv (compression level 9) and smc. Every output is decoded and
# compared with the clip; a figure marked * did not decode to it exactly.
# The markdown table is written to BUILD_DIR/encode-bench/table-SIZES_CLIPS.md.
# The peers' figures are kept with each clip and computed only once; with
# PEERS_ONLY=1 the encoder is not run (to compute them for several clips in
# parallel, one job a clip).
set -eu

build=${1:?usage: encode.sh BUILD_DIR [SIZES] [CLIPS]}
sizes=${2:-"320x200 1280x720"}
clips=${3:-"testsrc2 mandelbrot bayer life cellauto pan cartoon"}
here=$(cd "$(dirname "$0")" && pwd)
sh "$here/../scripts/deps.sh" ffmpeg gifsicle webp apngasm libwebp-dev

driver=$build/bench/zirn-bench-encode
webpframes=$build/bench/zirn-bench-webp-frames
work=$build/encode-bench
frames=300
cores=$(nproc)
threads=$((cores < 8 ? cores : 8))
mkdir -p "$work"
table=$work/table-$(echo "$sizes" "$clips" | tr " " _).md

# The lavfi graph of a clip at W x H, before the palette.
source_of() {
	name=$1 w=$2 h=$3
	case $name in
	testsrc2) echo "testsrc2=size=${w}x$h:rate=25" ;;
	mandelbrot | bayer) echo "mandelbrot=size=${w}x$h:rate=25" ;;
	# Cells of 4 px (8 px at 1280 wide), the board wrapping around.
	life)
		c=$((w >= 1280 ? 8 : 4))
		echo "life=size=$((w / c))x$((h / c)):rate=25:mold=10:ratio=0.2:seed=7,scale=${w}x$h:flags=neighbor" ;;
	# Rule 110 scrolling one row a frame, cells of 2 px (4 px at 1280 wide).
	cellauto)
		c=$((w >= 1280 ? 4 : 2))
		echo "cellauto=rule=110:size=$((w / c))x$((h / c)):rate=25:scroll=1:random_fill_ratio=0.5:seed=7,scale=${w}x$h:flags=neighbor" ;;
	# A still fractal panned 3 px a frame (4 px at 1280 wide) with a bobbing
	# y, and a small box moving across it.
	pan)
		s=$((w >= 1280 ? 4 : 3))
		echo "mandelbrot=size=$((w * 4))x$((h * 2)):rate=25:start_scale=0.3,trim=end_frame=1,loop=loop=-1:size=1,crop=w=$w:h=$h:x='$s*n':y='$h/4+$h/8*sin(n/15)',drawbox=x='mod(20+50*t,iw-w)':y='$h/2+$h/6*cos(t*25/9)':w=$((w / 20)):h=$((w / 20)):color=yellow:t=fill" ;;
	# Colour bars, a gradient patch moving over them and two flat boxes.
	cartoon)
		echo "smptebars=size=${w}x$h:rate=25[bars];gradients=size=$((w / 4))x$((h / 4)):rate=25:speed=0.02[g];[bars][g]overlay=x='mod(10+3*n,W-w)':y='$h/2',drawbox=x='mod($w/8+25*t,iw-w)':y='$h/8':w=$((w / 6)):h=$((h / 5)):color=red:t=fill,drawbox=x='$w*5/8':y='$h*5/8-12*t':w=$((w / 5)):h=$((h / 6)):color=0x2060c0:t=fill" ;;
	esac
}

make_clip() {
	name=$1 size=$2 out=$3
	w=${size%x*} h=${size#*x}
	dither=none
	[ "$name" = bayer ] && dither="bayer:bayer_scale=3"
	[ -s "$out" ] && return 0
	ffmpeg -nostdin -v error -y -f lavfi -t $((frames / 25)) -i "$(source_of "$name" "$w" "$h")" -frames:v $frames \
		-vf "split[a][b];[a]palettegen=max_colors=256[p];[b][p]paletteuse=dither=$dither" \
		-c:v rawvideo -pix_fmt pal8 "$out.tmp.nut"
	mv "$out.tmp.nut" "$out"
}

rgb_md5() { ffmpeg -nostdin -v error ${2:+-f $2} -i "$1" -f rawvideo -pix_fmt rgb24 - | md5sum | cut -d' ' -f1; }

# Runs a command, printing its wall-clock seconds.
seconds() {
	start=$(date +%s.%N)
	"$@" >/dev/null 2>&1 || { echo fail; return 0; }
	end=$(date +%s.%N)
	echo "$start $end" | awk '{ printf "%.2f", $2 - $1 }'
}

bytes() { stat -c %s "$1"; }

# "BYTES" when FILE decodes to the clip, "BYTES*" when it does not.
checked() {
	file=$1 md5=$2 got=$3
	if [ "$got" = "$md5" ]; then bytes "$file"; else echo "$(bytes "$file")*"; fi
}

# "BYTES / SECONDS / MB" of the encoder (MB: the peak memory it added),
# verified by the project's decoder.
zirn_run() {
	clip=$1 size=$2 effort=$3 j=$4
	result=$(ffmpeg -nostdin -v error -i "$clip" -f rawvideo -pix_fmt rgb24 - |
		"$driver" "$size" "$effort" "$j" --verify 2>/dev/null) || result="$result*"
	echo "$result" | awk '{ printf "%s / %s / %s", $1, $2, $3 }'
}

# "GIF | GIF -O3 | APNG / s | apngasm | WebP | zmbv | smc" for one clip.
peers_of() {
	clip=$1 md5=$2 d=$3
	seconds ffmpeg -nostdin -v error -y -i "$clip" -f gif "$d/ffmpeg.gif" >/dev/null
	gif=$(checked "$d/ffmpeg.gif" "$md5" "$(rgb_md5 "$d/ffmpeg.gif")")
	seconds gifsicle -O3 "$d/ffmpeg.gif" -o "$d/gifsicle.gif" >/dev/null
	gifo=$(checked "$d/gifsicle.gif" "$md5" "$(rgb_md5 "$d/gifsicle.gif")")

	t=$(seconds ffmpeg -nostdin -v error -y -i "$clip" -f apng -pred mixed -plays 0 "$d/ffmpeg.apng")
	apng="$(checked "$d/ffmpeg.apng" "$md5" "$(rgb_md5 "$d/ffmpeg.apng")") / $t"

	rm -rf "$d/png" && mkdir -p "$d/png"
	ffmpeg -nostdin -v error -i "$clip" "$d/png/%04d.png"
	seconds apngasm "$d/apngasm.png" "$d"/png/*.png 1 25 >/dev/null
	apngasm=$(checked "$d/apngasm.png" "$md5" "$(rgb_md5 "$d/apngasm.png" apng)")

	# shellcheck disable=SC2046
	seconds img2webp -lossless -m 6 -q 100 -d 40 $(ls "$d"/png/*.png) -o "$d/img2webp.webp" >/dev/null
	webp=$(checked "$d/img2webp.webp" "$md5" "$("$webpframes" "$d/img2webp.webp" | md5sum | cut -d' ' -f1)")

	seconds ffmpeg -nostdin -v error -y -i "$clip" -c:v zmbv -compression_level 9 -g $frames "$d/zmbv.avi" >/dev/null
	zmbv=$(checked "$d/zmbv.avi" "$md5" "$(rgb_md5 "$d/zmbv.avi")")
	seconds ffmpeg -nostdin -v error -y -i "$clip" -c:v smc "$d/smc.mov" >/dev/null
	smc=$(checked "$d/smc.mov" "$md5" "$(rgb_md5 "$d/smc.mov")")
	rm -rf "$d/png"

	echo "$gif | $gifo | $apng | $apngasm | $webp | $zmbv | $smc"
}

cat >"$table" <<HEAD
| clip | size | zirn default: bytes / s 1 thread / s $threads threads / MB | zirn max, $threads threads: bytes / s | GIF ffmpeg | GIF gifsicle -O3 | APNG ffmpeg (bytes / s) | APNG apngasm | WebP lossless | zmbv | smc |
|---|---|---|---|---:|---:|---|---:|---:|---:|---:|
HEAD

for size in $sizes; do
	mkdir -p "$work/$size"
	for name in $clips; do
		d=$work/$size/$name
		mkdir -p "$d"
		clip=$d/clip.nut
		make_clip "$name" "$size" "$clip"
		md5=$(rgb_md5 "$clip")
		echo "== $size $name" >&2

		z1="- / -" zn="- / -" zmax="- / -"
		if [ "${PEERS_ONLY:-0}" != 1 ]; then
			z1=$(zirn_run "$clip" "$size" default 1)
			zn=$(zirn_run "$clip" "$size" default $threads)
			zmax=$(zirn_run "$clip" "$size" max $threads)
		fi

		# The peers' figures do not change from run to run: kept in the clip's
		# directory, they are computed once.
		if [ ! -s "$d/peers" ]; then
			peers_of "$clip" "$md5" "$d" >"$d/peers.tmp"
			mv "$d/peers.tmp" "$d/peers"
		fi
		peers=$(cat "$d/peers")
		# bytes / one thread's seconds / all threads' seconds / all threads' MB
		row="| $name | $size | $(echo "$z1 $zn" | awk '{ print $1 ($1 == $6 ? "" : " (" $6 " with all threads!)") " / " $3 " / " $8 " / " $10 }') | ${zmax%/*} | $peers |"
		echo "$row" >>"$table"
		echo "$row" >&2
	done
done
cat "$table"
