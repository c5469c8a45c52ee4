// SPDX-License-Identifier: MIT
#include "runlog.h"

#include <cstdio>

bool openRunLog(const char *path) {
	if (!freopen(path, "wt", stdout)) {
		// The old stdout is already closed even then.
		return false;
	}
	// Must precede the stream's first write.
	setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
	return true;
}
