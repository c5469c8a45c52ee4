// SPDX-License-Identifier: MIT
// Decodes a movie as the player does and prints one line per shown frame:
// its number and the CRC-32 of the screen image and of the palette, for
// bench/differential.sh to compare two builds of the decoder. Uses only
// zirn::Movie, so that it builds against an older tree as well.
#include "movie.h"

#include <zlib.h>

#include <cstdio>

int main(int argc, char **argv) {
	if (argc != 2) {
		fprintf(stderr, "usage: zirn-bench-digest MOVIE\n");
		return 2;
	}
	zirn::Movie movie(nullptr);
	if (!movie.open(argv[1])) {
		fprintf(stderr, "%s\n", movie.error().c_str());
		return 1;
	}
	const size_t pixels = size_t(movie.width) * movie.height;
	for (unsigned n = 0; movie.step(); ++n) {
		const uLong image = crc32(0, movie.screen(), uInt(pixels));
		const uLong colours = crc32(0, movie.palette(), 768);
		printf("%u %08lx %08lx\n", n, image, colours);
	}
	return 0;
}
