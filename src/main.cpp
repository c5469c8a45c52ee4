#include "player.h"
#include "runlog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char *argv[]) {
	if (!openRunLog("player.txt")) {
		fprintf(stderr, "zirnplay: cannot write the log 'player.txt': %s\n", strerror(errno));
	}
	if (argc <= 1) {
		return 0;
	}
	Player player;
	if (player.open(argv[1])) {
		player.play();
		player.close();
	} else {
		fprintf(stderr, "zirnplay: %s\n", player.error().c_str());
	}
	return 0;
}
