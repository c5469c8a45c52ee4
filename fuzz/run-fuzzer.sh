#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs one libFuzzer target.
#   run-fuzzer.sh replay TARGET DIR...
#       runs every file of the DIRs through TARGET once
#   run-fuzzer.sh fuzz TARGET SECONDS WORK DIR...
#       fuzzes for SECONDS from the inputs of WORK/corpus and the DIRs; new
#       inputs go to WORK/corpus, a crashing one to WORK/artifacts, the output
#       to WORK/log; the last status line is printed
# A missing DIR counts as empty. Any crash, leak, timeout (2 s an input) or
# sanitizer report fails the run.
set -eu

mode=$1 target=$2
shift 2
# Inputs must stay fast; one that takes 2 s is reported as a hang.
options="-timeout=2 -rss_limit_mb=2048"
# fuzz_limits runs the commands' own limits on uncapped inputs: anything that
# spends memory by what a file claims shows up as an rss or malloc finding.
case "$(basename "$target")" in
fuzz_limits) options="-timeout=2 -rss_limit_mb=1536" ;;
esac
# fuzz/NAME.dict, when there is one, lists tokens of fuzz_NAME's inputs.
dict="$(dirname "$0")/$(basename "$target" | sed 's/^fuzz_//').dict"
[ -f "$dict" ] && options="$options -dict=$dict"

existing() {
	for dir in "$@"; do
		[ -d "$dir" ] && echo "$dir"
	done
	return 0
}

case "$mode" in
replay)
	files=$(for dir in $(existing "$@"); do find "$dir" -type f ! -name written; done | sort)
	[ -n "$files" ] || { echo "no inputs in $*"; exit 0; }
	# shellcheck disable=SC2086
	exec "$target" $options $files
	;;
fuzz)
	seconds=$1 work=$2
	shift 2
	mkdir -p "$work/corpus" "$work/artifacts"
	status=0
	# shellcheck disable=SC2046,SC2086
	"$target" $options -max_total_time="$seconds" -print_final_stats=1 \
		-artifact_prefix="$work/artifacts/" "$work/corpus" $(existing "$@") \
		>"$work/log" 2>&1 || status=$?
	grep -E '^#[0-9]+' "$work/log" | tail -n 1 || true
	if [ "$status" -ne 0 ]; then
		tail -n 60 "$work/log"
		echo "$(basename "$target") failed (status $status); inputs in $work/artifacts/"
	fi
	exit "$status"
	;;
*)
	echo "usage: run-fuzzer.sh replay TARGET DIR... | fuzz TARGET SECONDS WORK DIR..." >&2
	exit 2
	;;
esac
