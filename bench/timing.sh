# SPDX-License-Identifier: MIT
# The timings of bench/tool.sh and bench/gst.sh, sourced by both after they
# set $dir, their temporary directory:
#   fastest COMMAND...  the fastest of 3 runs, in seconds (output discarded)
#   peak COMMAND...     the peak resident size of one run, in KiB

now() { date +%s%N; }

fastest() {
	best=""
	for _ in 1 2 3; do
		start=$(now)
		"$@" >/dev/null
		t=$(( $(now) - start ))
		if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
	done
	awk -v ns="$best" 'BEGIN { printf "%.4f", ns / 1e9 }'
}

peak() {
	/usr/bin/time -f %M "$@" 2>"$dir/time" >/dev/null
	tail -n 1 "$dir/time"
}
