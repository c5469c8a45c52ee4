/*
 * Encodes an 8-bit image against the previous one, block by block, left to right and top to
 * bottom. encodeBlock tries keep, motion, few colours, quarters and raw in that order and takes
 * the first that fits, without comparing sizes. It appends the block's bytes to the shared data,
 * motion and mask streams, and encodeBlocks then appends the code, so the streams only make sense
 * when read back in the same block order. Motion is looked up in the previous image alone, never
 * in the part already coded.
 */
#include "blockencoder.h"

#include "blockcodes.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace zirn {

namespace {

constexpr int MAX_SHIFT = MOTION_MAGNITUDE;

struct Images {
	const uint8_t *prev;
	const uint8_t *cur;
	int width;
	int height;
};

// The pixels of a side x side area at (x, y) of one image, in pixel order.
struct Area {
	uint8_t px[BLOCK_PIXELS];
	// The pixels in use, side * side: a quarter fills only the start of px and the rest stays
	// zero.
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

// Looks for the area in the previous image within MAX_SHIFT of (x, y), with
// the source wholly inside the image. The nearest displacements come first.
bool findMotion(const Images &im, int x, int y, int side, const Area &a, uint8_t &motion) {
	for (int d = 0; d <= MAX_SHIFT; ++d) {
		for (int dy = -d; dy <= d; ++dy) {
			for (int dx = -d; dx <= d; ++dx) {
				// Only the ring at distance d is tried, as the inner displacements had their turn
				// at a smaller d; d = 1 leaves 8 of the 9.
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
		// Colours are kept in order of first appearance, so colors[0] is the colour of pixel 0.
		if (std::find(colors, colors + n, a.px[i]) == colors + n) {
			if (n == limit) {
				return false;
			}
			colors[n++] = a.px[i];
		}
	}
	return true;
}

// Gives the first slot that holds c, so a repeat of colors[0] in a later slot is never chosen. The
// colour must be present, or the result is 4, which does not fit a mask field.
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
QuarterAction encodeQuarter(const Images &im, int x, int y, BlockStreams &s) {
	const Area q = areaAt(im.cur, im.width, x, y, QUARTER_SIDE);
	// The cheapest action comes first: keep adds no bytes besides the selector, fill one data
	// byte, motion one motion byte.
	if (sameArea(im.prev, im.width, x, y, q, QUARTER_SIDE)) {
		return QUARTER_KEEP;
	}
	if (std::count(q.px, q.px + q.count, q.px[0]) == q.count) {
		s.data.push_back(q.px[0]);
		return QUARTER_FILL;
	}
	uint8_t motion;
	if (findMotion(im, x, y, QUARTER_SIDE, q, motion)) {
		s.motion.push_back(motion);
		return QUARTER_MOTION;
	}
	s.data.insert(s.data.end(), q.px, q.px + q.count);
	return QUARTER_RAW;
}

// Quarters pay off only when some quarter is not raw.
bool encodeQuarters(const Images &im, int x, int y, BlockStreams &s) {
	// The quarters go into streams of their own, so that giving up leaves s untouched and
	// encodeBlock can store the block raw.
	BlockStreams part;
	uint8_t selector = 0;
	bool anyCheap = false;
	for (int q = 0; q < QUARTERS; ++q) {
		const QuarterAction action = encodeQuarter(im, x + quarterX(q), y + quarterY(q), part);
		selector = withQuarterAction(selector, q, action);
		anyCheap |= action != QUARTER_RAW;
	}
	if (!anyCheap) {
		return false;
	}
	s.data.insert(s.data.end(), part.data.begin(), part.data.end());
	s.motion.insert(s.motion.end(), part.motion.begin(), part.motion.end());
	s.mask.push_back(selector);
	return true;
}

BlockCode encodeColors(const Area &a, const uint8_t colors[4], int n, BlockStreams &s) {
	if (n == 2) {
		uint32_t mask = 0;
		// Bit i is set when pixel i has the second colour: with pixels 1 and 5 in it the mask is
		// 0x0022, stored as 22 00.
		for (int i = 0; i < BLOCK_PIXELS; ++i) {
			mask |= uint32_t(slotOf(colors, a.px[i])) << i;
		}
		s.data.insert(s.data.end(), colors, colors + colorsLoaded(BLOCK_TWO_COLORS));
		putUint16LE(s.mask, mask);
		return BLOCK_TWO_COLORS;
	}
	uint32_t mask = 0;
	// Two bits per pixel hold its slot, pixel 0 lowest: slots 0, 1, 2 and then only 0 give 4 + 32
	// = 0x24.
	for (int i = 0; i < BLOCK_PIXELS; ++i) {
		mask |= uint32_t(slotOf(colors, a.px[i])) << (2 * i);
	}
	s.data.insert(s.data.end(), colors, colors + colorsLoaded(BLOCK_FOUR_COLORS));
	putUint32LE(s.mask, mask);
	return BLOCK_FOUR_COLORS;
}

BlockCode encodeBlock(const Images &im, int x, int y, BlockStreams &s) {
	const Area a = areaAt(im.cur, im.width, x, y, BLOCK_SIDE);
	if (sameArea(im.prev, im.width, x, y, a, BLOCK_SIDE)) {
		return BLOCK_KEEP;
	}
	uint8_t motion;
	if (findMotion(im, x, y, BLOCK_SIDE, a, motion)) {
		s.motion.push_back(motion);
		return BLOCK_MOTION;
	}
	uint8_t colors[4] = {};
	int n = 0;
	if (distinctColors(a, 4, colors, n)) {
		if (n == 1) {
			s.data.push_back(colors[0]);
			return BLOCK_FILL;
		}
		// Unused slots repeat the first colour; the mask never selects them.
		std::fill(colors + n, colors + 4, colors[0]);
		// Three colours take the four-colour form too, so encodeColors gets either 2 or 4 here.
		return encodeColors(a, colors, n == 2 ? 2 : 4, s);
	}
	if (encodeQuarters(im, x, y, s)) {
		return BLOCK_QUARTERS;
	}
	s.data.insert(s.data.end(), a.px, a.px + BLOCK_PIXELS);
	return BLOCK_RAW;
}

} // namespace

BlockStreams encodeBlocks(const Bytes &previous, const Bytes &image, int width, int codedHeight,
                          CodeCounts *counts) {
	// Partial blocks are not handled: areaAt would read beyond the row or the image. The asserts
	// vanish under NDEBUG, so callers must keep these conditions themselves.
	assert(width % BLOCK_SIDE == 0 && codedHeight % BLOCK_SIDE == 0);
	assert(previous.size() >= size_t(width) * codedHeight);
	assert(image.size() >= size_t(width) * codedHeight);
	const Images im{previous.data(), image.data(), width, codedHeight};
	BlockStreams s;
	s.code.reserve(size_t(width) * codedHeight / BLOCK_PIXELS);
	if (counts) {
		// The counts are cleared first, so they cover this image alone and do not add up over
		// calls.
		counts->fill(0);
	}
	for (int y = 0; y < codedHeight; y += BLOCK_SIDE) {
		for (int x = 0; x < width; x += BLOCK_SIDE) {
			const BlockCode code = encodeBlock(im, x, y, s);
			s.code.push_back(code);
			if (counts) {
				++(*counts)[code];
			}
		}
	}
	return s;
}

} // namespace zirn
