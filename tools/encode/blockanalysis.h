// SPDX-License-Identifier: MIT
#ifndef ZIRN_BLOCKANALYSIS_H
#define ZIRN_BLOCKANALYSIS_H

#include "rect.h"

#include <array>
#include <cstddef>
#include <deque>
#include <cstdint>
#include <vector>

namespace zirn {

// The 225 displacements of -7..+7 in each direction, as bits of a set:
// bit (dy + 7) * 15 + (dx + 7). Bit 112, no displacement, is never set.
struct Displacements {
	uint64_t bits[4] = {};
	bool any() const { return (bits[0] | bits[1] | bits[2] | bits[3]) != 0; }
	bool has(int index) const { return (bits[index >> 6] >> (index & 63)) & 1; }
	// Calls f(index) for every displacement of the set, in index order.
	template <class F> void forEach(F f) const {
		for (int w = 0; w < 4; ++w) {
			for (uint64_t b = bits[w]; b; b &= b - 1) {
				f(w * 64 + __builtin_ctzll(b));
			}
		}
	}
	void set(int index) { bits[index >> 6] |= uint64_t(1) << (index & 63); }
};

constexpr int SHIFTS = 15;
constexpr int MAX_SHIFT = 7;
inline int displacementIndex(int dx, int dy) { return (dy + MAX_SHIFT) * SHIFTS + dx + MAX_SHIFT; }
inline int displacementX(int index) { return index % SHIFTS - MAX_SHIFT; }
inline int displacementY(int index) { return index / SHIFTS - MAX_SHIFT; }
// The motion byte of a displacement: sign and magnitude of dx in the high
// nibble, of dy in the low one.
uint8_t motionByteOf(int index);
inline uint8_t motionByte(int index) {
	static const auto table = [] {
		std::array<uint8_t, SHIFTS * SHIFTS> t{};
		for (int i = 0; i < SHIFTS * SHIFTS; ++i) {
			t[size_t(i)] = motionByteOf(i);
		}
		return t;
	}();
	return table[size_t(index)];
}

// A 2x2 quarter of a block: what reproduces it exactly.
struct QuarterMatches {
	bool same = false;    // equals the previous image
	bool uniform = false; // one colour
	Displacements motion; // areas of the previous image equal to it
};

// What reproduces one 4x4 block exactly, for the coder to choose from. The
// motion found and the quarters, which most blocks of a large frame lack
// (still areas, flat ones, a first frame), are kept apart (BlockExtras):
// such a block takes 40 bytes, not 230.
struct BlockMatches {
	uint8_t px[16];       // the block's pixels in pixel order
	bool same = false;    // equals the previous image
	uint16_t changed = 0; // bit i: pixel i differs from the previous image
	uint8_t colorCount = 0;      // distinct colours, 5 meaning more than four
	uint8_t colors[4] = {};      // those colours in ascending order
	const Displacements *found = nullptr;               // null: no motion
	const std::array<QuarterMatches, 4> *quarters = nullptr; // null: not searched

	// Areas of the previous image, wholly inside it, equal to the block.
	const Displacements &motion() const {
		static const Displacements none;
		return found ? *found : none;
	}
	bool quartersSearched() const { return quarters != nullptr; }
	const QuarterMatches &quarter(int q) const { return (*quarters)[size_t(q)]; }
};

// Where the analysis keeps what BlockMatches point to.
struct BlockExtras {
	std::deque<Displacements> motions;
	std::deque<std::array<QuarterMatches, 4>> quarters;
};

// An image, or the part of one that an analysis reads: pixel (x, y) of the
// whole image lies at at(x, y). Only the part held may be asked for.
struct ImageView {
	const uint8_t *pixels = nullptr; // pixel (left, top); null: no image
	int left = 0, top = 0;
	size_t stride = 0; // bytes from one row to the next
	const uint8_t *at(int x, int y) const {
		return pixels + size_t(y - top) * stride + size_t(x - left);
	}
	// All of an image of that width.
	static ImageView whole(const uint8_t *pixels, int width) {
		return ImageView{pixels, 0, 0, size_t(width)};
	}
};

// What blocks are analysed in: the previous image and the new one, each
// width x height (of which the views may hold a part only).
struct BlockImages {
	ImageView previous; // no pixels for the first frame
	ImageView image;
	int width = 0, height = 0;
};

// How far around a block the analysis reads the previous image: the
// displacements, and the vector loads of the motion search beyond them.
constexpr int ANALYSIS_MARGIN = MAX_SHIFT + 1;

// True when the displacement moves the 4x4 area at (x, y) of the previous
// image, wholly inside it, onto the same area of the new one.
bool movesExactly(const BlockImages &images, int x, int y, int index);


// A part of a frame that changed: the blocks of `blocks` (whole blocks, in
// pixels) in images that hold them and ANALYSIS_MARGIN pixels around them,
// as far as the frame goes. Outside every such part the new image equals
// the previous one.
struct ChangedArea {
	BlockImages images;
	Rect blocks;
};

// The blocks of a frame an analysis looked at, in block order: every block,
// or the blocks of the changed areas, the others being kept as they were.
struct AnalysedBlocks {
	std::vector<BlockMatches> matches;
	BlockExtras extras; // what the matches point to
	// The block number (row-major) of each match and the area it was
	// analysed in; both empty when matches holds every block.
	std::vector<uint32_t> numbers;
	std::vector<uint32_t> areas;
};

// Every block of an image in block order. Without a previous image (null),
// nothing refers to it: no block is the same, none has motion. Quarters are
// searched only for blocks that no whole-block copy or fill reproduces.
AnalysedBlocks analyseBlocks(const uint8_t *previous, const uint8_t *image, int width,
                             int codedHeight);

// The blocks of the areas (of a frame with a previous image), each once.
AnalysedBlocks analyseChangedBlocks(const std::vector<ChangedArea> &areas);

// The displacement that moves the most blocks exactly, -1 when none moves
// any: where a whole image moves, the true motion, which single blocks of
// repeating patterns may hide among many others that fit them too.
int mostCommonMotion(const std::vector<BlockMatches> &blocks);

} // namespace zirn

#endif
