// SPDX-License-Identifier: MIT
// Writes the seed corpus of fuzz_input: make_input_seeds DIR fills DIR with
// PNG files of each kind the reader tells apart and GIFs that use each
// disposal method, transparency and a local colour table.
#include "imagefiles.h"

#include <gif_lib.h>

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;
using zirn::Bytes;

namespace {

Bytes ramp(size_t n, unsigned mul) {
	Bytes b(n);
	for (size_t i = 0; i < n; ++i) {
		b[i] = uint8_t(i * mul + (i >> 4));
	}
	return b;
}

zirn::Palette colours(unsigned mul) {
	zirn::Palette p{};
	for (size_t i = 0; i < p.size(); ++i) {
		p[i] = uint8_t(i * mul);
	}
	return p;
}

} // namespace

int main(int argc, char **argv) {
	if (argc != 2) {
		fprintf(stderr, "usage: make_input_seeds DIR\n");
		return 2;
	}
	const fs::path dir = argv[1];
	fs::remove_all(dir);
	fs::create_directories(dir);
	auto write = [&](const char *name, const Bytes &bytes) {
		zirntest::writeFile((dir / name).string(), bytes);
	};
	write("rgb.png", zirntest::rgbPng(12, 9, ramp(12 * 9 * 3, 5)));
	write("indexed.png", zirntest::indexedPng(12, 9, ramp(12 * 9, 3), colours(7), 40));
	Bytes twoBits = ramp(13 * 9, 3);
	for (uint8_t &index : twoBits) {
		index &= 3;
	}
	write("indexed-2-bit.png", zirntest::indexedPng(13, 9, twoBits, colours(7), 4, 2));
	// Interlaced: seven passes of rows, some of them empty at this size.
	write("rgba-interlaced.png", zirntest::pngOf({11, 7, 6, 8, true}, ramp(11 * 7 * 4, 5)));
	write("indexed-4-bit-interlaced.png",
	      zirntest::pngOf({13, 9, 3, 4, true}, ramp(7 * 9, 3), colours(7), 16));

	std::vector<zirntest::GifImage> images(4);
	images[0] = {0, 0, 12, 9, ramp(12 * 9, 3), DISPOSAL_UNSPECIFIED};
	images[1] = {2, 2, 5, 4, ramp(20, 7), DISPOSE_BACKGROUND, 7};
	images[2] = {6, 3, 6, 6, ramp(36, 11), DISPOSE_PREVIOUS};
	images[3] = {1, 1, 4, 4, ramp(16, 13)};
	images[3].localColours = true;
	images[3].colours = colours(3);
	write("animated.gif", zirntest::animatedGif(12, 9, colours(5), 2, images));
	images.resize(1);
	write("still.gif", zirntest::animatedGif(12, 9, colours(5), 0, images));
	return 0;
}
