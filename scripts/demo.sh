#!/bin/sh
# SPDX-License-Identifier: MIT
# What `make demo` runs once the build is done: writes the demo movie into
# DIR, plays it there, and says what happened, as the log tells it. With no
# usable display the movie is played again with SDL's dummy video driver,
# so that the log is still that of a whole run.
#   sh scripts/demo.sh ZIRN ZIRNPLAY DIR
set -u

zirn=$1
player=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
dir=$3
"$zirn" demo -o "$dir/demo.zirn" || exit 1
echo "demo: wrote $dir/demo.zirn"
log=$(cd "$dir" && pwd)/player.txt

# Plays the movie; what zirnplay says on standard error is kept in $said.
play() {
	said=$(cd "$dir" && "$player" demo.zirn 2>&1 >/dev/null)
	status=$?
}

driver=${SDL_VIDEODRIVER:-}
play
reason=$(sed -n 's/^error opening display: //p' "$log")
if [ -n "$reason" ] && [ "$driver" != dummy ]; then
	echo "demo: zirnplay could not open a window: $reason"
	echo "demo: playing it with SDL's dummy video driver instead: nothing is shown"
	driver=dummy
	SDL_VIDEODRIVER=dummy play
fi
[ -n "$said" ] && echo "$said" >&2

case "$driver" in
"" | x11) how="in a window" ;;
dummy) how="with SDL's dummy video driver (nothing was shown)" ;;
*) how="with SDL's video driver '$driver'" ;;
esac
frames=$(sed -n 's/^frames_count \([0-9]*\) .*/\1/p' "$log")
# A record that repeats the previous image logs no frame line: the movie was
# played whole when every record that holds a frame was logged.
logged=$(grep -c '^frame ' "$log")
coded=$("$zirn" info "$dir/demo.zirn" | awk '$1 ~ /^[0-9]+$/ && $4 != "-"' | wc -l)
last=$(sed -n 's/^frame \([0-9]*\) .*/\1/p' "$log" | tail -n 1)
failure=$(grep '^error ' "$log")
if [ "$status" -ne 0 ]; then
	echo "demo: zirnplay ended with status $status after frame ${last:-none} of $frames; the log is $log"
	exit 1
elif [ -n "$failure" ]; then
	echo "demo: zirnplay could not play $dir/demo.zirn ($failure); the log is $log"
	exit 1
elif [ "$logged" -lt "$coded" ]; then
	echo "demo: the window was closed after frame ${last:-none} of $frames of $dir/demo.zirn; the log is $log"
else
	echo "demo: played all $frames frames of $dir/demo.zirn $how; the log is $log"
fi
