#!/bin/sh
# SPDX-License-Identifier: MIT
# What hostile files cost: peak resident size and wall time (/usr/bin/time -v)
# of each zirn command on the hostile files the tests run (listed in
# tests/support/hostilefixtures.h), tiny files whose headers claim far more
# than they hold. With BASE_ZIRN, another zirn
# (an older build, say) is measured beside this one.
#   sh bench/limits.sh [BENCH_BUILD_DIR] [BASE_ZIRN]
# This zirn's runs are held to CAP_KIB of address space (1 GiB: what the
# default limits promise), the other's to BASE_CAP_KIB (14 GiB: enough for
# the three frame buffers of a 65535 x 65535 header, so that it shows what
# it spends rather than failing to allocate), and every run to TIME_LIMIT
# seconds: a run stopped by either shows its status and "(capped)".
set -eu

build=$(cd "${1:-build-bench}" && pwd)
base=${2:-}
zirn=$build/tools/zirn
cap=${CAP_KIB:-1048576}
baseCap=${BASE_CAP_KIB:-14680064}
limit=${TIME_LIMIT:-60}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
trap 'exit 130' INT TERM

"$build/bench/zirn-bench-hostile" "$dir"
ls -l "$dir" | awk 'NR > 1 { printf "  %-16s %10d bytes\n", $9, $5 }'

# measure CAP_KIB ZIRN ARGS...: "status peak-MiB seconds" of one run in
# $dir; its first line on standard error is left in $dir/err.
measure() {
	space=$1 program=$2
	shift 2
	rm -rf "$dir/out" "$dir/out.gif" "$dir/out.zirn"
	status=0
	(cd "$dir" && ulimit -v "$space" && exec /usr/bin/time -v -o "$dir/time" \
		timeout "$limit" "$program" "$@" >/dev/null 2>"$dir/err") || status=$?
	awk -v status="$status" '
		/Maximum resident set size/ { rss = $NF }
		/Elapsed \(wall clock\)/ { n = split($NF, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
		END { printf "%3d %8.1f %8.2f", status, rss / 1024, s }' "$dir/time" 2>/dev/null ||
		printf "%3d %8s %8s" "$status" "-" "-"
	if [ "$status" -ge 124 ]; then printf " (capped)"; fi
}

run() {
	printf "%-48s" "$*"
	if [ -n "$base" ]; then
		printf " %s |" "$(measure "$baseCap" "$base" "$@")"
		baseErr=$(sed -n 1p "$dir/err" | cut -c1-110)
	fi
	printf " %s\n" "$(measure "$cap" "$zirn" "$@")"
	if [ -n "$base" ] && [ -n "$baseErr" ]; then
		echo "    base: $baseErr"
	fi
	sed -n 1p "$dir/err" | cut -c1-110 | sed 's/^/    this: /'
}

echo "== zirn on hostile files: status, peak RSS (MiB), time (s) =="
[ -n "$base" ] && printf "%-48s %s | %s\n" "" "base: status  MiB  seconds" "this: status  MiB  seconds"
run info huge.zirn
run check huge.zirn
run frames huge.zirn -o out
run gif huge.zirn out.gif
run info at.zirn
run check at.zirn
run frames at.zirn --format rgb24 -o /dev/null
run frames at.zirn --last 99 -o out
run gif at.zirn out.gif --last 99
run gif at.zirn out.gif
run frames wide.zirn --max-pixels 0 --max-memory 0 --last 1 -o out
run gif wide.zirn out.gif --max-pixels 0 --max-memory 0 --last 1
run info repeats.zirn
run check repeats.zirn
run frames repeats.zirn --format rgb24 -o /dev/null
run gif repeats.zirn out.gif
run check zlibbomb.zirn
run info tiny-frames.zirn
run check tiny-frames.zirn
run encode -j 1 -o out.zirn screen-at.gif
run encode -j 4 -o out.zirn screen-at.gif
run encode -j 4 --max-memory 0 -o out.zirn screen-at.gif
run encode -j 4 --max-memory 0 -o out.zirn screen-own.gif
run encode -j 1 -o out.zirn screen-past.gif
run encode -o out.zirn past.png
run encode -o out.zirn at.png
run encode -o out.zirn at-adam7.png
run encode --raw 30000x30000 -o out.zirn short.raw
run encode --raw 4096x4096 -o out.zirn short.raw

# The encoder's peak hides the PNG reader's: its own, one process a file.
echo "== the PNG reader alone: the growth of its peak resident size =="
for png in at.png at-adam7.png; do
	(cd "$dir" && "$build/bench/zirn-bench-png-peak" "$png")
done
