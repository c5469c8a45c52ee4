#!/bin/sh
# SPDX-License-Identifier: MIT
# Colour reduction on true-colour clips: pans, zooms and cuts over real
# pictures (digital paintings from Debian's ukui-wallpapers) and ffmpeg's
# lavfi sources, 100 frames (one clip 300), each made three ways and measured against its true-colour
# source, frame by frame:
#   global  one palette for the whole clip (ffmpeg's palettegen with
#           stats_mode=full, then paletteuse without dither), then
#           `zirn encode` of those 8-bit frames, losslessly
#   zirn    `zirn encode --quantize` of the true-colour frames
#   base    the same with another build's zirn (BASE_ZIRN=path/to/zirn),
#           e.g. the rule of an older commit; left out when not given
# For each: the worst frame's and the mean PSNR (dB, ffmpeg's psnr filter
# on RGB) and the movie's bytes. The goal per clip: zirn's worst frame at
# least global's worst frame, every frame at least global's same frame,
# and zirn's bytes at most global's.
#   sh bench/quantize.sh BENCH_BUILD_DIR OUT_DIR
# Sources already made are kept in OUT_DIR; the movies are made anew.
set -eu

build=$(cd "$1" && pwd)
out=$2
zirn=$build/tools/zirn
base=${BASE_ZIRN:-}
pictures=/usr/share/backgrounds
frames=100
mkdir -p "$out"

# clip_filter NAME SIZE: an ffmpeg filter graph whose output [v] is the clip;
# the inputs are the pictures that picture_inputs NAME names.
picture_inputs() {
	case $1 in
	pan | pan-diagonal | long-pan) echo "$pictures/rhythm.jpg" ;;
	zoom) echo "$pictures/string.jpg" ;;
	cuts) echo "$pictures/2004default.jpg $pictures/goldfish.png $pictures/the-mouse.jpg" ;;
	*) echo "" ;;
	esac
}

clip_filter() {
	w=${2%x*}
	h=${2#*x}
	# Each picture scaled to twice the frame's size. Pans move at most 7
	# pixels a frame, as far as the movie's motion blocks reach.
	big="scale=$((2 * w)):$((2 * h)),setsar=1,format=rgb24"
	third=$((frames / 3))
	case $1 in
	pan)
		# Left to right across the picture, a little down on the way.
		echo "[0:v]$big,loop=loop=-1:size=1,crop=$w:$h:x='3*n':y='n',trim=end_frame=$frames[v]" ;;
	long-pan)
		# 300 frames, longer than one palette's span: 1 right a frame, and
		# down by one every third.
		echo "[0:v]$big,loop=loop=-1:size=1,crop=$w:$h:x='n':y='n/3',trim=end_frame=300[v]" ;;
	pan-diagonal)
		echo "[0:v]$big,loop=loop=-1:size=1,crop=$w:$h:x='3*n':y='2*n',trim=end_frame=$frames[v]" ;;
	zoom)
		# Into the picture's centre, to four times.
		echo "[0:v]$big,zoompan=z='1+3*on/$frames':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=$frames:s=$2:fps=25,format=rgb24,trim=end_frame=$frames[v]" ;;
	cuts)
		# A pan over each of three pictures, cut together.
		for i in 0 1 2; do
			printf '[%d:v]%s,loop=loop=-1:size=1,crop=%d:%d:x=%s:y=%s,trim=end_frame=%d,setpts=N/25/TB[c%d];' \
				$i "$big" "$w" "$h" "'5*n'" "'2*n'" $third $i
		done
		echo "[c0][c1][c2]concat=n=3:v=1:a=0[v]" ;;
	lavfi)
		# ffmpeg's own sources of many colours, cut together.
		echo "testsrc2=size=$2:rate=25,trim=end_frame=$third,setpts=N/25/TB,format=rgb24[c0];mandelbrot=size=$2:rate=25,trim=end_frame=$third,setpts=N/25/TB,format=rgb24[c1];smptehdbars=size=$2:rate=25,trim=end_frame=$third,setpts=N/25/TB,format=rgb24,hue=h='t*90'[c2];[c0][c1][c2]concat=n=3:v=1:a=0[v]" ;;
	esac
}

frames_of() {
	case $1 in
	long-pan) echo 300 ;;
	*) echo $frames ;;
	esac
}

# make_source NAME SIZE FILE: the clip's true-colour frames, raw RGB24.
make_source() {
	set --  "$1" "$2" "$3" "$(picture_inputs "$1")"
	inputs=""
	for p in $4; do
		inputs="$inputs -i $p"
	done
	# shellcheck disable=SC2086
	ffmpeg -nostdin -v error -y $inputs -filter_complex "$(clip_filter "$1" "$2")" -map "[v]" \
		-frames:v "$(frames_of "$1")" -f rawvideo -pix_fmt rgb24 "$3"
}

# psnr_of DECODED SOURCE SIZE: "worst mean" over the frames, in dB.
psnr_of() {
	ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt rgb24 -s "$3" -i "$1" \
		-f rawvideo -pix_fmt rgb24 -s "$3" -i "$2" \
		-lavfi "[0:v][1:v]psnr=stats_file=$1.psnr" -f null -
	sed 's/.*psnr_avg:\([^ ]*\).*/\1/' "$1.psnr" >"$1.frames"
	awk '{ v = ($1 == "inf") ? 99 : $1; if (NR == 1 || v < min) min = v; sum += v }
		END { printf "%.1f %.1f", min, sum / NR }' "$1.frames"
}

# decode MOVIE: its frames as raw RGB24 beside it.
decode() {
	"$zirn" frames "$1" --format rgb24 -o - >"$1.rgb"
}

# below FRAMES_A FRAMES_B: how many frames of A are below B's same frame by
# more than 0.05 dB.
below() {
	paste "$1" "$2" | awk '{ a = ($1 == "inf") ? 99 : $1; b = ($2 == "inf") ? 99 : $2;
		if (a < b - 0.05) n++ } END { print n + 0 }'
}

printf '| clip | size | global worst / mean dB | global bytes | zirn worst / mean dB | zirn bytes | '
[ -n "$base" ] && printf 'base worst / mean dB | base bytes | '
printf 'zirn frames below global | goal |\n|---|---|---:|---:|---:|---:|'
[ -n "$base" ] && printf -- '---:|---:|'
printf -- '---:|---|\n'

for size in ${QUANTIZE_SIZES:-320x200 640x480}; do
	for clip in ${QUANTIZE_CLIPS:-pan pan-diagonal long-pan zoom cuts lavfi}; do
		src=$out/$clip-$size.rgb
		[ -s "$src" ] || make_source "$clip" "$size" "$src"
		w=${size%x*}
		h=${size#*x}

		ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt rgb24 -s "$size" -i "$src" \
			-vf palettegen=max_colors=256:stats_mode=full "$out/$clip-$size.palette.png"
		ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt rgb24 -s "$size" -i "$src" \
			-i "$out/$clip-$size.palette.png" -lavfi "[0:v][1:v]paletteuse=dither=none" \
			-f rawvideo -pix_fmt rgb24 "$out/$clip-$size.global.rgb"
		"$zirn" encode --raw "$size" -o "$out/$clip-$size.global.zirn" "$out/$clip-$size.global.rgb"
		"$zirn" encode --raw "$size" --quantize -o "$out/$clip-$size.zirn.zirn" "$src"
		kinds="global zirn"
		if [ -n "$base" ]; then
			"$base" encode --raw "$size" --quantize -o "$out/$clip-$size.base.zirn" "$src"
			kinds="$kinds base"
		fi
		line="| $clip | $size |"
		for kind in $kinds; do
			movie=$out/$clip-$size.$kind.zirn
			decode "$movie"
			set -- $(psnr_of "$movie.rgb" "$src" "$size")
			line="$line $1 / $2 | $(stat -c %s "$movie") |"
			rm -f "$movie.rgb"
		done
		g=$out/$clip-$size.global.zirn
		z=$out/$clip-$size.zirn.zirn
		n=$(below "$z.rgb.frames" "$g.rgb.frames")
		goal=met
		if [ "$n" -ne 0 ] || [ "$(stat -c %s "$z")" -gt "$(stat -c %s "$g")" ]; then
			goal=MISSED
		fi
		echo "$line $n | $goal |"
		rm -f "$out/$clip-$size.global.rgb" "$out/$clip-$size.palette.png"
	done
done
