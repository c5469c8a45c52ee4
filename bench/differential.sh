#!/bin/sh
# SPDX-License-Identifier: MIT
# The decoder of another source tree (an older commit, checked out apart)
# against this one's, frame by frame on the same movies: each decodes every
# movie with zirn::Movie and prints a CRC-32 of every shown image and
# palette (bench/frame_digest.cpp); the two lists must be identical.
#   sh bench/differential.sh OLD_TREE BENCH_BUILD_DIR MOVIE...
set -eu

old=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
shift 2
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT INT TERM

# The old tree's core, built as it stands, with the digest program of this one.
sources=$(ls "$old"/src/movie.cpp "$old"/src/codecs.cpp "$old"/src/file.cpp "$old"/src/imagebuffer.cpp 2>/dev/null || true)
g++ -O2 -std=c++17 -I"$old/src" "$here/bench/frame_digest.cpp" $sources -lz -o "$dir/old-digest"

status=0
for movie in "$@"; do
	"$dir/old-digest" "$movie" >"$dir/old.txt"
	"$build/bench/zirn-bench-digest" "$movie" >"$dir/new.txt"
	if cmp -s "$dir/old.txt" "$dir/new.txt"; then
		echo "same: $(wc -l <"$dir/new.txt") frames of $movie"
	else
		echo "DIFFERENT: $movie (first difference below)"
		diff "$dir/old.txt" "$dir/new.txt" | head -3
		status=1
	fi
done
exit $status
