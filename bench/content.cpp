// SPDX-License-Identifier: MIT
#include "content.h"

#include "blockcodes.h"

#include <cmath>

namespace zirnbench {

// Builds the pictures, block streams and movie framing that the benchmarks feed to the encoder and
// decoder. Pictures come from a texture computed once per scene, from which each frame copies a
// shifted window and paints moving parts over it. Block streams are generated directly, without an
// encoder, and stop coding blocks when the frame's byte budget runs out. What looks random comes
// from one hash of position and seed, so the same arguments give the same content on every run.
const std::vector<Geometry> &geometries() {
	static const std::vector<Geometry> all = {
	    {"320x200", 320, 200, 0},
	    {"640x480", 640, 480, 0},
	    {"1920x1080", 1920, 1080, 0},
	    {"320x200-interlaced", 320, 200, FLAG_INTERLACED},
	    {"320x200-double", 320, 200, FLAG_DOUBLE_HEIGHT},
	};
	return all;
}

// Call it on an opened writer, before the first palette slot: the frame count goes into the header
// up front, so the caller must know it by then.
void startMovie(zirn::MovieWriter &w, uint16_t width, uint16_t height, uint16_t frames) {
	zirn::MovieHeader h;
	h.framesCount = frames;
	h.width = width;
	h.height = height;
	w.header(h);
	w.noSound();
}

void writePaletteSlot(zirn::MovieWriter &w, int t) {
	if (t == 0) {
		w.palette(benchPalette());
	} else {
		w.noPalette();
	}
}

uint32_t hash(uint32_t x, uint32_t y, uint32_t seed) {
	uint32_t v = x * 73856093u ^ y * 19349663u ^ seed * 83492791u;
	// The multipliers are odd, so without this mixing the lowest bit would be just the parity of x
	// + y + seed, a chequerboard. Callers use that bit and the low byte.
	v ^= v >> 13;
	v *= 0x5bd1e995u;
	v ^= v >> 15;
	return v;
}

// The margin of 2 columns and 1 row per frame lets image(t) slide its window without wrapping:
// 1920x1080 with 100 frames needs 2120x1180.
Scene::Scene(const Geometry &g, int frames_)
    : width(g.width), height(g.codedHeight()), frames(frames_), texWidth(width + 2 * frames_) {
	const int texHeight = height + frames;
	texture.resize(size_t(texWidth) * texHeight);
	// Bands of a few colours: large flat areas with edges that move.
	for (int y = 0; y < texHeight; ++y) {
		for (int x = 0; x < texWidth; ++x) {
			const double v = std::sin(x / 41.0) + std::sin(y / 29.0) + std::sin((x + 2 * y) / 97.0);
			// v lies within -3 to 3, so the index runs from 16 to 124 in steps of 9; v = 0 gives
			// 16 + 6 * 9 = 70. Panel, text and box colours stay outside that range.
			texture[size_t(y) * texWidth + x] = uint8_t(16 + int((v + 3.0) * 2.0) * 9);
		}
	}
}

// Depends on t alone, so frames can be made in any order. t must lie in 0 to frames - 1, or the
// copy may leave the texture.
Bytes Scene::image(int t) const {
	Bytes img(size_t(width) * height);
	const int landscape = height * 3 / 4;
	for (int y = 0; y < landscape; ++y) {
		const uint8_t *src = texture.data() + size_t(y + t) * texWidth + 2 * t;
		std::copy(src, src + width, img.begin() + size_t(y) * width);
	}
	// The panel, with a line of text whose last quarter changes each frame.
	std::fill(img.begin() + size_t(landscape) * width, img.end(), uint8_t(3));
	const int textTop = landscape + 8, textRows = 8, textCols = width / 2;
	for (int y = textTop; y < std::min(height, textTop + textRows); ++y) {
		for (int x = 8; x < 8 + textCols; ++x) {
			const uint32_t cell = uint32_t(x / 8), seed = x >= 8 + textCols * 3 / 4 ? t : 0;
			if (hash(cell * 8 + x % 8, uint32_t(y - textTop), seed) & 1) {
				img[size_t(y) * width + x] = 250;
			}
		}
	}
	// A flat box moving right.
	const int boxW = width / 6, boxH = height / 6;
	// The modulo keeps the whole box inside the row. At width 320 it is 53 wide and starts at 40 +
	// 4t, until t = 57 gives 268 % 267 = 1.
	const int boxX = (width / 8 + 4 * t) % (width - boxW), boxY = height / 8;
	for (int y = boxY; y < boxY + boxH; ++y) {
		std::fill_n(img.begin() + size_t(y) * width + boxX, boxW, uint8_t(200));
	}
	// A window of fresh noise.
	const int winX = width * 5 / 8, winY = height / 4;
	// Drawn after the box, whose rows it shares in part, so the noise stays on top as the box
	// passes.
	for (int y = winY; y < winY + height / 10; ++y) {
		for (int x = winX; x < winX + width / 10; ++x) {
			img[size_t(y) * width + x] = uint8_t(hash(uint32_t(x), uint32_t(y), uint32_t(t) + 1));
		}
	}
	return img;
}

zirn::BlockStreams worstCaseStreams(WorstCase kind, const Geometry &g, uint32_t seed) {
	const uint32_t blocks = g.codedSize() / BLOCK_PIXELS;
	// Layout bytes per block of the kind, besides its code byte.
	// (The most, for masked blocks.)
	const uint32_t perBlock = kind == WorstCase::RAW            ? BLOCK_PIXELS
	                          : kind == WorstCase::QUARTERS_RAW ? BLOCK_PIXELS + 1
	                          : kind == WorstCase::MASKED       ? BLOCK_PIXELS + 2
	                                                            : colorsLoaded(BLOCK_FOUR_COLORS) +
	                                                                  colorMaskBytes(BLOCK_FOUR_COLORS);
	// Unsigned: the frame must be larger than the header plus one code byte per block, or this
	// wraps.
	const uint32_t room = g.frameSize() - BLOCK_HEADER_BYTES - blocks;
	const uint32_t coded = std::min(blocks, room / perBlock);
	zirn::BlockStreams s;
	uint32_t n = 0;
	auto noise = [&]() { return uint8_t(hash(n++, seed, 77)); };
	for (uint32_t b = 0; b < blocks; ++b) {
		if (b >= coded) {
			s.code.push_back(BLOCK_KEEP);
			continue;
		}
		switch (kind) {
		case WorstCase::RAW:
			s.code.push_back(BLOCK_RAW);
			for (int i = 0; i < BLOCK_PIXELS; ++i) {
				s.data.push_back(noise());
			}
			break;
		case WorstCase::QUARTERS_RAW:
			s.code.push_back(BLOCK_QUARTERS);
			s.mask.push_back(allQuarters(QUARTER_RAW));
			for (int i = 0; i < BLOCK_PIXELS; ++i) {
				s.data.push_back(noise());
			}
			break;
		case WorstCase::MASKED: {
			s.code.push_back(BLOCK_MASKED);
			const uint16_t mask = uint16_t(noise() | noise() << 8);
			s.mask.push_back(uint8_t(mask));
			s.mask.push_back(uint8_t(mask >> 8));
			for (int i = 0; i < __builtin_popcount(mask); ++i) {
				s.data.push_back(noise());
			}
			break;
		}
		case WorstCase::FOUR_COLORS:
			s.code.push_back(BLOCK_FOUR_COLORS);
			for (int i = 0; i < colorsLoaded(BLOCK_FOUR_COLORS); ++i) {
				s.data.push_back(noise());
				s.mask.push_back(noise());
			}
			break;
		}
	}
	return s;
}

zirn::Palette benchPalette() {
	zirn::Palette p{};
	for (int i = 0; i < 256; ++i) {
		p[3 * i + 0] = uint8_t(i);
		p[3 * i + 1] = uint8_t(255 - i);
		p[3 * i + 2] = uint8_t(i * 7);
	}
	return p;
}

zirn::BlockStreams mixedStreams(const Geometry &g, uint32_t seed, uint32_t run) {
	static const uint8_t CODES[] = {0, 1, 2, 3, 4, 8, 32, 33, 34};
	const uint32_t blocks = g.codedSize() / 16;
	// The most a block can take of the layout besides its code byte: a
	// masked block with every bit set.
	constexpr uint32_t MOST = 18;
	zirn::BlockStreams s;
	uint32_t n = 0;
	uint8_t code = 0;
	auto noise = [&]() { return uint8_t(hash(n++, seed, 91)); };
	auto push = [&](zirn::Bytes &stream, int count) {
		for (int i = 0; i < count; ++i) {
			stream.push_back(noise());
		}
	};
	for (uint32_t b = 0; b < blocks; ++b) {
		const size_t used = 12 + blocks + s.data.size() + s.motion.size() + s.mask.size();
		// Kept blocks add nothing to the streams, so once this holds every later block is kept
		// too. At 320x200 the 4000 blocks stop being coded when the streams exceed 59970 bytes.
		if (used + MOST > g.frameSize()) {
			s.code.push_back(0);
			continue;
		}
		// run must not be 0.
		if (b % run == 0) {
			code = CODES[noise() % sizeof(CODES)];
		}
		s.code.push_back(code);
		switch (code) {
		case 1: {
			push(s.mask, 2);
			const uint16_t mask = uint16_t(s.mask[s.mask.size() - 2] | s.mask.back() << 8);
			push(s.data, __builtin_popcount(mask));
			break;
		}
		case 2:
			push(s.data, 1);
			break;
		case 3:
			push(s.data, 16);
			break;
		case 4:
			push(s.motion, 1);
			break;
		case 8: {
			push(s.mask, 1);
			for (int q = 0; q < 4; ++q) {
				// The first quarter sits in the top two bits: 0x1B selects 0, 1, 2, 3, which push
				// nothing, one data byte, one motion byte and four data bytes.
				const int action = (s.mask.back() >> (6 - 2 * q)) & 3;
				push(action == 2 ? s.motion : s.data, action == 1 ? 1 : action == 2 ? 1 : action == 3 ? 4 : 0);
			}
			break;
		}
		case 32:
		case 33:
		case 34:
			push(s.data, code - 30);
			push(s.mask, code == 32 ? 2 : 4);
			break;
		default:
			break;
		}
	}
	return s;
}

} // namespace zirnbench
