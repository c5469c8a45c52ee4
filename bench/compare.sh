#!/bin/sh
# SPDX-License-Identifier: MIT
# Compares the benchmarks of two builds on this machine in one session:
# runs OLD's and NEW's zirn-bench in turn, ROUNDS times each (fastest of
# 9 repetitions a run, as make bench does), and prints for every case the
# fastest time of each build and their ratio. Taking turns spreads the load
# of a shared machine over both builds alike.
#   sh bench/compare.sh OLD_BENCH_BUILD NEW_BENCH_BUILD [ROUNDS] [BENCHMARK_ARGS...]
set -eu

old=$1 new=$2
rounds=${3:-2}
[ $# -ge 3 ] && shift 3 || shift $#
args=${*:---benchmark_repetitions=9 --benchmark_report_aggregates_only=true --benchmark_min_time=0.1 --benchmark_enable_random_interleaving=true}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT INT TERM

i=1
while [ "$i" -le "$rounds" ]; do
	for build in old new; do
		eval bin=\$$build/bench/zirn-bench
		# shellcheck disable=SC2086
		"$bin" $args >"$dir/$build.$i" 2>/dev/null
		echo "round $i: $build done" >&2
	done
	i=$((i + 1))
done

# The table rows: | case | us per frame | ...
awk '
FNR == 1 { build = FILENAME; sub(/.*\//, "", build); sub(/\..*/, "", build) }
/^\| [A-Z][A-Za-z]*\// {
	split($0, f, "|"); name = f[2]; gsub(/ /, "", name); t = f[3] + 0
	if (!(name in seen)) { seen[name] = 1; order[++n] = name }
	key = build SUBSEP name
	if (!(key in best) || t < best[key]) best[key] = t
}
END {
	print "| case | old (us) | new (us) | new / old |"
	print "|---|---:|---:|---:|"
	for (i = 1; i <= n; ++i) {
		name = order[i]; o = best["old", name]; w = best["new", name]
		printf "| %s | %.1f | %.1f | %.3f |\n", name, o, w, (o > 0 ? w / o : 0)
	}
}' "$dir"/old.* "$dir"/new.*
