// SPDX-License-Identifier: MIT
// Writes the movies the viewer page is tested on, with the project's movie
// writer: zirn-web-movies DIR writes
//   every-type.zirn     32 x 24: frames of types 2, 3, 4, 5, 6, 7 and 13 (a
//                       block of every code), a record with a palette and no
//                       frame, one with neither, and a second palette
//   interlaced.zirn     the same frames in a half-height movie of each scale
//   double-height.zirn  mode (32 x 48 shown)
//   damaged.zirn        a movie with an unknown frame type, a failing zlib
//                       stream, a block stream that runs out, and a cut end
#include "blockcodes.h"
#include "container.h"
#include "moviewriter.h"

#include <cstdio>
#include <string>

using zirn::Bytes;

namespace {

constexpr uint16_t WIDTH = 32, HEIGHT = 24;

Bytes pattern(size_t n, uint8_t seed, uint8_t step = 7) {
	Bytes b(n);
	for (size_t i = 0; i < n; ++i) {
		b[i] = uint8_t(seed + i * step + (i >> 5));
	}
	return b;
}

// Colours that differ in every channel, so that a wrong index shows.
zirn::Palette colours(uint8_t seed) {
	zirn::Palette p{};
	for (size_t i = 0; i < 256; ++i) {
		p[3 * i] = uint8_t(i * 3 + seed);
		p[3 * i + 1] = uint8_t(255 - i + seed);
		p[3 * i + 2] = uint8_t(i * 7 + 11 * seed);
	}
	return p;
}

// Blocks of every code in turn, over a coded image of width x rows, each
// with as many stream bytes as it takes (motion within the image).
Bytes everyCodeLayout(uint16_t width, uint16_t rows) {
	const uint8_t cycle[] = {BLOCK_FILL,         BLOCK_RAW,         BLOCK_MOTION,
	                         BLOCK_QUARTERS,     BLOCK_FOUR_COLORS, BLOCK_THREE_COLORS,
	                         BLOCK_TWO_COLORS,   BLOCK_MASKED,      BLOCK_KEEP};
	zirn::BlockStreams s;
	const size_t blocks = size_t(width / 4) * (rows / 4);
	for (size_t b = 0; b < blocks; ++b) {
		const uint8_t code = cycle[b % sizeof cycle];
		s.code.push_back(code);
		const Bytes data = pattern(16, uint8_t(b * 13));
		switch (code) {
		case BLOCK_FILL:
			s.data.push_back(data[0]);
			break;
		case BLOCK_RAW:
			s.data.insert(s.data.end(), data.begin(), data.end());
			break;
		case BLOCK_MOTION:
			// One pixel right, or left in the last column: inside the image.
			s.motion.push_back(motionByte(b % (width / 4) == size_t(width / 4 - 1) ? -1 : 1, 0));
			break;
		case BLOCK_QUARTERS: // raw, motion, fill, keep
			s.mask.push_back(0xE4);
			s.data.insert(s.data.end(), data.begin(), data.begin() + 4);
			s.motion.push_back(motionByte(0, 0));
			s.data.push_back(data[5]);
			break;
		case BLOCK_FOUR_COLORS:
		case BLOCK_THREE_COLORS:
		case BLOCK_TWO_COLORS: {
			const BlockCode c = BlockCode(code);
			s.data.insert(s.data.end(), data.begin(), data.begin() + colorsLoaded(c));
			const Bytes mask = pattern(size_t(colorMaskBytes(c)), uint8_t(b), 0x5B);
			s.mask.insert(s.mask.end(), mask.begin(), mask.end());
			break;
		}
		case BLOCK_MASKED: // two mask bytes, a data byte per set bit
			s.mask.push_back(0x81);
			s.mask.push_back(0x3C);
			s.data.insert(s.data.end(), data.begin(), data.begin() + 6);
			break;
		default:
			break;
		}
	}
	return zirn::blockLayout(s);
}

bool writeEveryType(const std::string &path, uint8_t flags) {
	const uint16_t height = flags ? uint16_t(HEIGHT * 2) : HEIGHT;
	const size_t image = size_t(WIDTH) * HEIGHT; // coded rows either way
	const Bytes a = pattern(image, 1), b = pattern(image, 90, 3);
	zirn::MovieWriter w;
	if (!w.open(path)) {
		return false;
	}
	w.header({TAG_ZIRN, flags, 11, 40, WIDTH, height});
	w.noSound();
	w.palette(colours(0));
	w.frame(FRAME_ZLIB, zirn::zlibCompress(a));
	w.noPalette();
	w.frame(FRAME_ZLIB_XOR, zirn::zlibCompress(zirn::xorImages(a, b)));
	w.noPalette();
	w.frame(FRAME_TYPE4, pattern(image, 40, 5));
	w.noPalette();
	w.frame(FRAME_TYPE5, pattern(image, 3, 1));
	w.palette(colours(77));
	w.frame(FRAME_TYPE6, pattern(image, 200, 11));
	w.noPalette();
	w.frame(FRAME_TYPE7, pattern(image / 2, 9, 2)); // XORs onto the first half
	w.palette(colours(150));
	w.noFrame();
	w.noPalette();
	w.noFrame();
	w.noPalette();
	w.frame(FRAME_BLOCKS, zirn::zlibCompress(everyCodeLayout(WIDTH, HEIGHT)));
	w.noPalette();
	w.frame(FRAME_BLOCKS, zirn::zlibCompress(everyCodeLayout(WIDTH, HEIGHT)));
	w.noPalette();
	w.frame(FRAME_TYPE4, pattern(image, 17, 9));
	return w.close();
}

bool writeDamaged(const std::string &path) {
	const size_t image = size_t(WIDTH) * HEIGHT;
	zirn::MovieWriter w;
	if (!w.open(path)) {
		return false;
	}
	w.header({TAG_ZIRN, 0, 8, 40, WIDTH, HEIGHT});
	w.noSound();
	w.palette(colours(5));
	w.frame(FRAME_ZLIB, zirn::zlibCompress(pattern(image, 1)));
	w.noPalette();
	w.frame(9, pattern(image / 3, 50)); // no such type
	w.noPalette();
	Bytes broken = zirn::zlibCompress(pattern(image, 30, 3));
	broken.resize(broken.size() / 2); // the stream is cut short
	w.frame(FRAME_ZLIB_XOR, broken);
	w.noPalette();
	zirn::BlockStreams shortStreams; // the data stream runs out
	shortStreams.code = Bytes(size_t(WIDTH / 4) * (HEIGHT / 4), BLOCK_RAW);
	shortStreams.data = pattern(40, 0x60);
	w.frame(FRAME_BLOCKS, zirn::blockPayload(shortStreams));
	w.noPalette();
	w.frame(FRAME_TYPE4, pattern(image, 77, 3));
	// The last record stops inside its payload; two records never come.
	w.noPalette();
	const Bytes last = pattern(image, 99, 5);
	w.frameWithSize(FRAME_TYPE4, uint32_t(image), Bytes(last.begin(), last.begin() + 100));
	return w.close();
}

} // namespace

int main(int argc, char **argv) {
	if (argc != 2) {
		fprintf(stderr, "usage: zirn-web-movies DIR\n");
		return 2;
	}
	const std::string dir = argv[1];
	const bool ok = writeEveryType(dir + "/every-type.zirn", 0) &&
	                writeEveryType(dir + "/interlaced.zirn", FLAG_INTERLACED) &&
	                writeEveryType(dir + "/double-height.zirn", FLAG_DOUBLE_HEIGHT) &&
	                writeDamaged(dir + "/damaged.zirn");
	if (!ok) {
		fprintf(stderr, "zirn-web-movies: cannot write the movies into '%s'\n", dir.c_str());
		return 1;
	}
	return 0;
}
