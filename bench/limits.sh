#!/bin/sh
# SPDX-License-Identifier: MIT
# What hostile files cost: peak resident size and wall time (/usr/bin/time -v)
# of each zirn command on each file of bench/hostile_fixtures.cpp, tiny files
# whose headers claim far more than they hold. With BASE_ZIRN, another zirn
# (an older build, say) is measured beside this one.
#   sh bench/limits.sh [BENCH_BUILD_DIR] [BASE_ZIRN]
# Every run is held to CAP_KIB of address space and TIME_LIMIT seconds, so
# that a build that allocates what a header claims fails here instead of
# taking the machine: such a run shows its status and "(capped)".
set -eu

build=$(cd "${1:-build-bench}" && pwd)
base=${2:-}
zirn=$build/tools/zirn
cap=${CAP_KIB:-6291456}     # 6 GiB
limit=${TIME_LIMIT:-120}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT INT TERM

"$build/bench/zirn-bench-hostile" "$dir"
ls -l "$dir" | awk 'NR > 1 { printf "  %-16s %10d bytes\n", $9, $5 }'

# measure ZIRN ARGS...: "status peak-MiB seconds" of one run in $dir.
measure() {
	program=$1
	shift
	rm -rf "$dir/out" "$dir/out.gif" "$dir/out.zirn"
	status=0
	(cd "$dir" && ulimit -v "$cap" && exec timeout "$limit" /usr/bin/time -v -o "$dir/time" \
		"$program" "$@" >/dev/null 2>"$dir/err") || status=$?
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
		printf " %s |" "$(measure "$base" "$@")"
	fi
	printf " %s\n" "$(measure "$zirn" "$@")"
	sed -n 1p "$dir/err" | cut -c1-110 | sed 's/^/    /'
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
run info repeats.zirn
run check repeats.zirn
run frames repeats.zirn --format rgb24 -o /dev/null
run check zlibbomb.zirn
run encode -j 1 -o out.zirn screen-at.gif
run encode -j 4 -o out.zirn screen-at.gif
run encode -j 1 -o out.zirn screen-past.gif
run encode -o out.zirn past.png
run encode -o out.zirn at.png
run encode --raw 30000x30000 -o out.zirn short.raw
run encode --raw 4096x4096 -o out.zirn short.raw
