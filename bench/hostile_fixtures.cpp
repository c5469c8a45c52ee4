// SPDX-License-Identifier: MIT
// Writes the hostile files of bench/limits.sh into a directory, the same
// files the tests run (tests/support/hostilefixtures.h lists them).
//   zirn-bench-hostile DIR
#include "hostilefixtures.h"

#include <cstdio>
#include <stdexcept>

int main(int argc, char **argv) {
	if (argc != 2) {
		fprintf(stderr, "usage: zirn-bench-hostile DIR\n");
		return 2;
	}
	try {
		zirntest::writeHostileFixtures(argv[1]);
	} catch (const std::runtime_error &e) {
		fprintf(stderr, "zirn-bench-hostile: %s\n", e.what());
		return 1;
	}
	return 0;
}
