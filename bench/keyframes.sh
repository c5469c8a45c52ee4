#!/bin/sh
# SPDX-License-Identifier: MIT
# What zirn encode's keyframes cost in size: each movie given is decoded to
# RGB24 (zirn encode is exact, so these are the frames it was made from) and
# encoded again without keyframes (--keyframe-interval 0) and with one every
# N frames, for each N of KEYFRAME_INTERVALS (default "250 50"). One table
# line a movie: the sizes, and the growth over the movie without keyframes.
# For movies of full height (zirn frames gives a half-height movie's
# screen, not its coded rows).
#   sh bench/keyframes.sh BENCH_BUILD_DIR MOVIE...
set -eu

zirn="$1/tools/zirn"
shift
intervals=${KEYFRAME_INTERVALS:-250 50}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

printf '| movie | frames | none |'
for n in $intervals; do printf ' every %s | growth |' "$n"; done
printf '\n|---|---:|---:|'
for n in $intervals; do printf -- '---:|---:|'; done
printf '\n'
for movie in "$@"; do
	header=$("$zirn" info --json "$movie" | sed 's/"records".*//')
	width=$(echo "$header" | sed 's/.*"width":\([0-9]*\).*/\1/')
	height=$(echo "$header" | sed 's/.*"height":\([0-9]*\).*/\1/')
	size="${width}x$height"
	"$zirn" frames "$movie" --format rgb24 -o - >"$work/frames.rgb"
	"$zirn" encode --raw "$size" --keyframe-interval 0 -o "$work/none.zirn" "$work/frames.rgb"
	none=$(stat -c %s "$work/none.zirn")
	frames=$(( $(stat -c %s "$work/frames.rgb") / (3 * width * height) ))
	printf '| %s | %d | %d |' "$(basename "$movie")" "$frames" "$none"
	for n in $intervals; do
		"$zirn" encode --raw "$size" --keyframe-interval "$n" -o "$work/key.zirn" "$work/frames.rgb"
		key=$(stat -c %s "$work/key.zirn")
		printf ' %d | %s |' "$key" "$(awk -v a="$key" -v b="$none" 'BEGIN { printf "%+.2f %%", 100 * (a - b) / b }')"
	done
	printf '\n'
done
