#!/bin/sh
# SPDX-License-Identifier: MIT
# Makes the real clips that bench/clip_bench.cpp decodes: 300 frames each of
# six clips of ffmpeg's lavfi sources at 320x200 and 1280x720, reduced to 8 bits
# with one palette per clip (palettegen over the whole clip, then paletteuse),
# and from the same 8-bit frames:
#   NAME-SIZE.zirn  type-13 frames from the project's block encoder
#   NAME-SIZE.mov   ffmpeg's smc encoder (pal8)
#   NAME-SIZE.avi   ffmpeg's zmbv encoder (pal8)
#   NAME-SIZE.encode.zirn  `zirn encode` of the same frames as RGB24: the
#                   movie a user makes (a type-2 first frame, records
#                   without a frame where nothing changed, any frame type)
# Clips already made are kept, so only the first run takes a while.
#   sh bench/clips.sh BENCH_BUILD_DIR CLIP_DIR
set -eu

build=$(cd "$1" && pwd)
out=$2
mkdir -p "$out"
frames=300

# The sources: moving test pattern, zoom into the Mandelbrot set, Conway's
# life with mould, an elementary cellular automaton, and a still Mandelbrot
# picture scrolling diagonally (wrapping around), and the moving test
# pattern at 5 pictures a second, each shown five times.
source_of() {
	size=$2
	case $1 in
	testsrc2) echo "testsrc2=size=$size:rate=25" ;;
	mandelbrot) echo "mandelbrot=size=$size:rate=25:maxiter=1024" ;;
	life) echo "life=size=$size:rate=25:mold=10:ratio=0.2:seed=1:life_color=#ffd040:death_color=#2040c0:mold_color=#104020" ;;
	cellauto) echo "cellauto=size=$size:rate=25:rule=110:seed=1" ;;
	scroll) echo "mandelbrot=size=$size:rate=25:maxiter=1024,trim=end_frame=1,loop=loop=$frames:size=1,scroll=horizontal=0.004:vertical=0.002" ;;
	# Each picture held for five frames: zirn encode writes the four
	# repeats as records without a frame.
	held) echo "testsrc2=size=$size:rate=5,fps=25" ;;
	esac
}

for size in ${CLIP_SIZES:-320x200 1280x720}; do
	width=${size%x*}
	height=${size#*x}
	for clip in testsrc2 mandelbrot life cellauto scroll held; do
		base="$out/$clip-$size"
		[ -s "$base.zirn" ] && [ -s "$base.mov" ] && [ -s "$base.avi" ] &&
			[ -s "$base.encode.zirn" ] && continue
		echo "clips.sh: making $clip at $size" >&2
		# Cut to the clip's length: palettegen waits for the end of its input.
		src="$(source_of "$clip" "$size"),trim=end_frame=$frames"
		ffmpeg -nostdin -v error -y -f lavfi -i "$src" \
			-vf palettegen=max_colors=256:stats_mode=full "$base.palette.png"
		# One decoded stream of 8-bit frames feeds all four encoders. The
		# raw frames are each followed by their 1024-byte palette.
		ffmpeg -nostdin -v error -y -f lavfi -i "$src" -i "$base.palette.png" \
			-filter_complex "[0:v][1:v]paletteuse,split=4[raw][rgb][smc][zmbv]" \
			-map "[raw]" -f rawvideo -pix_fmt pal8 "$base.pal8" \
			-map "[rgb]" -f rawvideo -pix_fmt rgb24 "$base.rgb" \
			-map "[smc]" -c:v smc -g $frames "$base.mov" \
			-map "[zmbv]" -c:v zmbv -g $frames "$base.avi"
		"$build/bench/zirn-bench-clip" "$width" "$height" "$base.pal8" "$base.zirn"
		"$build/tools/zirn" encode --raw "$size" -o "$base.encode.zirn" "$base.rgb"
		rm -f "$base.pal8" "$base.rgb" "$base.palette.png"
	done
done
