#include "blockencoder.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace zirn {

namespace {

constexpr uint8_t KEEP = 0, FILL = 2, RAW = 3, MOTION = 4, QUARTERS = 8, TWO_COLORS = 32,
                  FOUR_COLORS = 34;
constexpr int MAX_SHIFT = 7;

struct Images {
	const uint8_t *prev;
	const uint8_t *cur;
	int width;
	int height;
};

// The pixels of a side x side area at (x, y) of one image, in pixel order.
struct Area {
	uint8_t px[16];
	int count;
};

Area areaAt(const uint8_t *img, int width, int x, int y, int side) {
	Area a{{}, side * side};
	for (int r = 0; r < side; ++r) {
		memcpy(a.px + r * side, img + size_t(y + r) * width + x, side);
	}
	return a;
}

bool sameArea(const uint8_t *img, int width, int x, int y, const Area &a, int side) {
	for (int r = 0; r < side; ++r) {
		if (memcmp(img + size_t(y + r) * width + x, a.px + r * side, side) != 0) {
			return false;
		}
	}
	return true;
}

// Sign-magnitude: bit 7 and bit 3 are the signs of dx and dy.
uint8_t motionByte(int dx, int dy) {
	const int sx = dx < 0 ? 0x80 : 0, sy = dy < 0 ? 0x08 : 0;
	return uint8_t(sx | (std::abs(dx) << 4) | sy | std::abs(dy));
}

// Looks for the area in the previous image within MAX_SHIFT of (x, y), with
// the source wholly inside the image. The nearest displacements come first.
bool findMotion(const Images &im, int x, int y, int side, const Area &a, uint8_t &motion) {
	for (int d = 0; d <= MAX_SHIFT; ++d) {
		for (int dy = -d; dy <= d; ++dy) {
			for (int dx = -d; dx <= d; ++dx) {
				if (std::max(std::abs(dx), std::abs(dy)) != d) {
					continue;
				}
				const int sx = x + dx, sy = y + dy;
				if (sx < 0 || sy < 0 || sx + side > im.width || sy + side > im.height) {
					continue;
				}
				if (sameArea(im.prev, im.width, sx, sy, a, side)) {
					motion = motionByte(dx, dy);
					return true;
				}
			}
		}
	}
	return false;
}

// The distinct colours of an area, up to `limit`; false when it has more.
bool distinctColors(const Area &a, int limit, uint8_t colors[4], int &n) {
	n = 0;
	for (int i = 0; i < a.count; ++i) {
		if (std::find(colors, colors + n, a.px[i]) == colors + n) {
			if (n == limit) {
				return false;
			}
			colors[n++] = a.px[i];
		}
	}
	return true;
}

int slotOf(const uint8_t colors[4], uint8_t c) {
	return int(std::find(colors, colors + 4, c) - colors);
}

void putUint16LE(Bytes &out, uint32_t v) {
	out.push_back(uint8_t(v));
	out.push_back(uint8_t(v >> 8));
}

void putUint32LE(Bytes &out, uint32_t v) {
	putUint16LE(out, v & 0xFFFF);
	putUint16LE(out, v >> 16);
}

// One quarter of a block: keep, fill or motion when one fits, else raw.
uint8_t encodeQuarter(const Images &im, int x, int y, BlockStreams &s) {
	const Area q = areaAt(im.cur, im.width, x, y, 2);
	if (sameArea(im.prev, im.width, x, y, q, 2)) {
		return 0;
	}
	if (std::count(q.px, q.px + 4, q.px[0]) == 4) {
		s.data.push_back(q.px[0]);
		return 1;
	}
	uint8_t motion;
	if (findMotion(im, x, y, 2, q, motion)) {
		s.motion.push_back(motion);
		return 2;
	}
	s.data.insert(s.data.end(), q.px, q.px + 4);
	return 3;
}

// Quarters pay off only when some quarter is not raw.
bool encodeQuarters(const Images &im, int x, int y, BlockStreams &s) {
	BlockStreams part;
	uint8_t selector = 0;
	bool anyCheap = false;
	for (int q = 0; q < 4; ++q) {
		const uint8_t action = encodeQuarter(im, x + (q & 1) * 2, y + (q >> 1) * 2, part);
		selector = uint8_t(selector | (action << (6 - 2 * q)));
		anyCheap |= action != 3;
	}
	if (!anyCheap) {
		return false;
	}
	s.data.insert(s.data.end(), part.data.begin(), part.data.end());
	s.motion.insert(s.motion.end(), part.motion.begin(), part.motion.end());
	s.mask.push_back(selector);
	return true;
}

uint8_t encodeColors(const Area &a, const uint8_t colors[4], int n, BlockStreams &s) {
	if (n == 2) {
		uint32_t mask = 0;
		for (int i = 0; i < 16; ++i) {
			mask |= uint32_t(slotOf(colors, a.px[i])) << i;
		}
		s.data.insert(s.data.end(), colors, colors + 2);
		putUint16LE(s.mask, mask);
		return TWO_COLORS;
	}
	uint32_t mask = 0;
	for (int i = 0; i < 16; ++i) {
		mask |= uint32_t(slotOf(colors, a.px[i])) << (2 * i);
	}
	s.data.insert(s.data.end(), colors, colors + 4);
	putUint32LE(s.mask, mask);
	return FOUR_COLORS;
}

uint8_t encodeBlock(const Images &im, int x, int y, BlockStreams &s) {
	const Area a = areaAt(im.cur, im.width, x, y, 4);
	if (sameArea(im.prev, im.width, x, y, a, 4)) {
		return KEEP;
	}
	uint8_t motion;
	if (findMotion(im, x, y, 4, a, motion)) {
		s.motion.push_back(motion);
		return MOTION;
	}
	uint8_t colors[4] = {};
	int n = 0;
	if (distinctColors(a, 4, colors, n)) {
		if (n == 1) {
			s.data.push_back(colors[0]);
			return FILL;
		}
		// Unused slots repeat the first colour; the mask never selects them.
		std::fill(colors + n, colors + 4, colors[0]);
		return encodeColors(a, colors, n == 2 ? 2 : 4, s);
	}
	if (encodeQuarters(im, x, y, s)) {
		return QUARTERS;
	}
	s.data.insert(s.data.end(), a.px, a.px + 16);
	return RAW;
}

} // namespace

BlockStreams encodeBlocks(const Bytes &previous, const Bytes &image, int width, int codedHeight,
                          CodeCounts *counts) {
	assert(width % 4 == 0 && codedHeight % 4 == 0);
	assert(previous.size() >= size_t(width) * codedHeight);
	assert(image.size() >= size_t(width) * codedHeight);
	const Images im{previous.data(), image.data(), width, codedHeight};
	BlockStreams s;
	s.code.reserve(size_t(width) * codedHeight / 16);
	if (counts) {
		counts->fill(0);
	}
	for (int y = 0; y < codedHeight; y += 4) {
		for (int x = 0; x < width; x += 4) {
			const uint8_t code = encodeBlock(im, x, y, s);
			s.code.push_back(code);
			if (counts) {
				++(*counts)[code];
			}
		}
	}
	return s;
}

} // namespace zirn
