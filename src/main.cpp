// SPDX-License-Identifier: MIT
#include "player.h"
#include "runlog.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const char *const USAGE = "usage: zirnplay MOVIE";

// The answer to --help; standard output is the log.
void printHelp() {
	fprintf(stderr,
	        "%s\n"
	        "Shows the movie MOVIE in a window of its size until its last frame, or until\n"
	        "the window is closed. What it does is written to player.txt in the working\n"
	        "directory. Without a display: SDL_VIDEODRIVER=dummy zirnplay MOVIE\n",
	        USAGE);
}

// An argument that looks like an option and names no file was meant as one.
// It is still opened first, as every argument is: a movie may have any name.
// "-" alone is no option.
bool reportedAsOption(const char *arg) {
	if (arg[0] != '-' || arg[1] == '\0' || access(arg, F_OK) == 0) {
		return false;
	}
	if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
		printHelp();
	} else {
		fprintf(stderr, "zirnplay: unknown option '%s'\n%s\n", arg, USAGE);
	}
	return true;
}

} // namespace

int main(int argc, char *argv[]) {
	if (!openRunLog("player.txt")) {
		fprintf(stderr, "zirnplay: cannot write the log 'player.txt': %s\n", strerror(errno));
	}
	if (argc <= 1) {
		fprintf(stderr, "%s\n", USAGE);
		return 0;
	}
	Player player;
	if (player.open(argv[1])) {
		player.play();
		player.close();
	} else if (!reportedAsOption(argv[1])) {
		fprintf(stderr, "zirnplay: %s\n", player.error().c_str());
	}
	return 0;
}
