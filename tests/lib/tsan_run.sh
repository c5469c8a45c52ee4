#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a program built with ThreadSanitizer (tsan_run.sh PROGRAM [ARG...]):
# the first race it reports ends it and fails the test.
#
# The ThreadSanitizer of Debian 12's GCC 12 and clang 14 expects the memory
# layout of a kernel with at most 28 bits of mmap randomisation (Debian 12's
# own kernel). On a host whose vm.mmap_rnd_bits is higher it stops at once
# with "unexpected memory mapping"; the program then runs again without
# address randomisation (setarch -R). Where even that is refused (a
# container whose seccomp filter forbids personality()), the test is
# skipped (status 77), saying why, rather than failed.
set -u
log=$(mktemp) || exit 1
trap 'rm -f "$log"' EXIT
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
export TSAN_OPTIONS

"$@" >"$log" 2>&1
status=$?
if grep -q "unexpected memory mapping" "$log"; then
	bits=$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo unknown)
	echo "ThreadSanitizer cannot run in this memory layout (vm.mmap_rnd_bits $bits):" \
	     "running again without address randomisation"
	if ! setarch "$(uname -m)" -R true 2>/dev/null; then
		cat "$log"
		echo "skipped: setarch -R is not allowed here; sysctl vm.mmap_rnd_bits=28 lets it run"
		exit 77
	fi
	setarch "$(uname -m)" -R "$@" >"$log" 2>&1
	status=$?
fi
cat "$log"
exit "$status"
