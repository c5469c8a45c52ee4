// SPDX-License-Identifier: MIT
#include "blockanalysis.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace zirn {

// Finds, for each 4x4 block of a new image, the ways to reproduce it exactly from the previous
// image or from few colours. Both public analyse functions pass their blocks to analyseBlock,
// which counts colours, compares with the previous image in place, then searches shifted areas,
// and turns to 2x2 quarters only when those steps leave nothing. Motion sets and quarters are
// stored in the extras and the matches point at them, so the two must be kept together. Results
// come in row-major block order, which the coder relies on.
uint8_t motionByteOf(int index) {
	const int dx = displacementX(index), dy = displacementY(index);
	const int sx = dx < 0 ? 0x80 : 0, sy = dy < 0 ? 0x08 : 0;
	// Displacement (-3, 2) gives 0x80 | 0x30 | 0x00 | 0x02 = 0xB2. Magnitudes reach 7 at most, so
	// they fit the three bits below each sign.
	return uint8_t(sx | (std::abs(dx) << 4) | sy | std::abs(dy));
}

namespace {

// memcpy allows a load from any address, as shifted areas start at any column. Byte order doesn't
// matter, because loaded values are only compared with each other.
uint32_t load4(const uint8_t *p) {
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

uint16_t load2(const uint8_t *p) {
	uint16_t v;
	memcpy(&v, p, 2);
	return v;
}

// The rows of a side x side area at (x, y) of an image, packed one per word.
template <int SIDE> struct Rows {
	uint32_t row[SIDE];
};

template <int SIDE> Rows<SIDE> rowsAt(const ImageView &img, int x, int y) {
	Rows<SIDE> r;
	for (int i = 0; i < SIDE; ++i) {
		const uint8_t *p = img.at(x, y + i);
		r.row[i] = SIDE == 4 ? load4(p) : load2(p);
	}
	return r;
}

template <int SIDE> bool sameRows(const ImageView &img, int x, int y, const Rows<SIDE> &r) {
	for (int i = 0; i < SIDE; ++i) {
		const uint8_t *p = img.at(x, y + i);
		if ((SIDE == 4 ? load4(p) : load2(p)) != r.row[i]) {
			return false;
		}
	}
	return true;
}

#ifdef __SSE2__
// The 15 horizontal displacements of one vertical displacement at once: bit
// dx + 7 is set where the rows of the area match. Reads 15 + SIDE bytes
// from x - 7 of each row: the caller keeps them inside the row.
template <int SIDE> uint32_t matchingShifts(const BlockImages &im, int x, int y, int dy) {
	uint32_t match = 0x7FFF;
	for (int i = 0; i < SIDE && match; ++i) {
		const uint8_t *cur = im.image.at(x, y + i);
		const uint8_t *prev = im.previous.at(x - MAX_SHIFT, y + dy + i);
		for (int c = 0; c < SIDE; ++c) {
			const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(prev + c));
			// Byte k of v is the pixel at displacement k - 7 for column c, so bit k survives only
			// if all SIDE x SIDE pixels match there.
			match &= uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(cur[c])))));
		}
	}
	// A load compares 16 bytes, but only the lower 15 are displacements.
	return match & 0x7FFF;
}
#endif

// Every displacement whose source area lies wholly inside the previous
// image and equals the area at (x, y) of the new one.
template <int SIDE> Displacements searchMotion(const BlockImages &im, int x, int y) {
	Displacements found;
	// Clamping keeps the source rows inside the image: at y = 0 dy starts at 0, and for the last
	// row of blocks it ends at 0.
	const int dyLow = std::max(-MAX_SHIFT, -y), dyHigh = std::min(MAX_SHIFT, im.height - SIDE - y);
#ifdef __SSE2__
	// The last load ends at column x + SIDE + 7, one beyond the farthest displaced pixel. For SIDE
	// 4 this admits x from 7 to width - 12; areas nearer the sides take the scalar loop below.
	if (x >= MAX_SHIFT && x + SIDE + MAX_SHIFT + 1 <= im.width) {
		for (int dy = dyLow; dy <= dyHigh; ++dy) {
			uint32_t match = matchingShifts<SIDE>(im, x, y, dy);
			if (dy == 0) {
				// Bit 7 is dx = 0; with dy = 0 that is no displacement, which the set must not
				// hold.
				match &= ~(1u << MAX_SHIFT);
			}
			for (; match; match &= match - 1) {
				found.set(displacementIndex(__builtin_ctz(match) - MAX_SHIFT, dy));
			}
		}
		return found;
	}
#endif
	const Rows<SIDE> r = rowsAt<SIDE>(im.image, x, y);
	const int dxLow = std::max(-MAX_SHIFT, -x), dxHigh = std::min(MAX_SHIFT, im.width - SIDE - x);
	for (int dy = dyLow; dy <= dyHigh; ++dy) {
		for (int dx = dxLow; dx <= dxHigh; ++dx) {
			if ((dx | dy) != 0 && sameRows<SIDE>(im.previous, x + dx, y + dy, r)) {
				found.set(displacementIndex(dx, dy));
			}
		}
	}
	return found;
}

// Sorting makes equal colours adjacent, so unique leaves the distinct ones in front. With more
// than four, colorCount is 5 and colors holds just the four smallest, which is no complete
// palette.
void countColors(BlockMatches &b) {
	uint8_t sorted[16];
	memcpy(sorted, b.px, 16);
	std::sort(sorted, sorted + 16);
	const int n = int(std::unique(sorted, sorted + 16) - sorted);
	b.colorCount = uint8_t(std::min(n, 5));
	memcpy(b.colors, sorted, size_t(std::min(n, 4)));
}

void analyseQuarters(const BlockImages &im, int x, int y, BlockMatches &b, BlockExtras &extras) {
	// A deque keeps its elements in place when it grows at the end, so pointers given to earlier
	// blocks stay valid.
	std::array<QuarterMatches, 4> &quarters = extras.quarters.emplace_back();
	b.quarters = &quarters;
	for (int q = 0; q < 4; ++q) {
		// Quarters run left to right, then down: q = 3 lies at (x + 2, y + 2).
		const int qx = x + (q & 1) * 2, qy = y + (q >> 1) * 2;
		QuarterMatches &m = quarters[size_t(q)];
		const uint8_t *p = im.image.at(qx, qy), *below = im.image.at(qx, qy + 1);
		const uint8_t c = p[0];
		m.uniform = p[1] == c && below[0] == c && below[1] == c;
		if (im.previous.pixels) {
			m.same = sameRows<2>(im.previous, qx, qy, rowsAt<2>(im.image, qx, qy));
			// A quarter that is the same gets no motion search, so its motion set stays empty even
			// if other areas match it too.
			if (!m.same) {
				m.motion = searchMotion<2>(im, qx, qy);
			}
		}
	}
}

BlockMatches analyseBlock(const BlockImages &im, int x, int y, BlockExtras &extras) {
	BlockMatches b;
	for (int r = 0; r < 4; ++r) {
		memcpy(b.px + 4 * r, im.image.at(x, y + r), 4);
	}
	countColors(b);
	if (im.previous.pixels) {
		for (int i = 0; i < 16; ++i) {
			if (im.previous.at(x + i % 4, y + i / 4)[0] != b.px[i]) {
				b.changed = uint16_t(b.changed | (1u << i));
			}
		}
		b.same = b.changed == 0;
		// An unchanged block records no motion; whether a given displacement fits it as well is
		// answered by movesExactly.
		if (!b.same) {
			const Displacements motion = searchMotion<4>(im, x, y);
			if (motion.any()) {
				b.found = &extras.motions.emplace_back(motion);
			}
		}
	}
	// Without a previous image same and found stay unset, so every block of two or more colours
	// has its quarters searched.
	if (!b.same && !b.found && b.colorCount > 1) {
		analyseQuarters(im, x, y, b, extras);
	}
	return b;
}

} // namespace

// Tests one displacement directly from the pixels, without the sets of the analysis. The bounds
// check comes first, since the previous image may only be read inside the frame.
bool movesExactly(const BlockImages &images, int x, int y, int index) {
	const int sx = x + displacementX(index), sy = y + displacementY(index);
	if (sx < 0 || sy < 0 || sx + 4 > images.width || sy + 4 > images.height) {
		return false;
	}
	return sameRows<4>(images.previous, sx, sy, rowsAt<4>(images.image, x, y));
}

AnalysedBlocks analyseBlocks(const uint8_t *previous, const uint8_t *image, int width,
                             int codedHeight) {
	assert(width % 4 == 0 && codedHeight % 4 == 0);
	const BlockImages im{ImageView::whole(previous, width), ImageView::whole(image, width), width,
	                     codedHeight};
	AnalysedBlocks blocks;
	blocks.matches.reserve(size_t(width / 4) * size_t(codedHeight / 4));
	for (int y = 0; y < codedHeight; y += 4) {
		for (int x = 0; x < width; x += 4) {
			blocks.matches.push_back(analyseBlock(im, x, y, blocks.extras));
		}
	}
	return blocks;
}

AnalysedBlocks analyseChangedBlocks(const std::vector<ChangedArea> &areas) {
	// Every block of every area with the area it lies in; a block of two
	// areas is analysed in the first (both hold all it reads).
	struct Place {
		uint32_t number, area;
		bool operator<(const Place &o) const { return number < o.number || (number == o.number && area < o.area); }
	};
	std::vector<Place> places;
	for (uint32_t a = 0; a < areas.size(); ++a) {
		const ChangedArea &area = areas[a];
		const uint32_t columns = uint32_t(area.images.width / 4);
		assert(area.images.previous.pixels && area.blocks.x % 4 == 0 && area.blocks.y % 4 == 0 &&
		       area.blocks.width % 4 == 0 && area.blocks.height % 4 == 0);
		for (uint32_t y = area.blocks.y; y < area.blocks.bottom(); y += 4) {
			for (uint32_t x = area.blocks.x; x < area.blocks.right(); x += 4) {
				// Numbers count blocks of the whole frame, not of the area, so areas of one frame
				// must share the same image width.
				places.push_back({y / 4 * columns + x / 4, a});
			}
		}
	}
	std::sort(places.begin(), places.end());
	// Sorting puts the lowest area first among equal numbers and unique keeps the first: (5, 0)
	// and (5, 2) leave (5, 0).
	places.erase(std::unique(places.begin(), places.end(),
	                         [](const Place &a, const Place &b) { return a.number == b.number; }),
	             places.end());
	AnalysedBlocks out;
	out.matches.reserve(places.size());
	out.numbers.reserve(places.size());
	out.areas.reserve(places.size());
	for (const Place &p : places) {
		const BlockImages &im = areas[p.area].images;
		const uint32_t columns = uint32_t(im.width / 4);
		out.matches.push_back(
		    analyseBlock(im, int(p.number % columns * 4), int(p.number / columns * 4), out.extras));
		out.numbers.push_back(p.number);
		out.areas.push_back(p.area);
	}
	return out;
}

// Counts, for each displacement, the blocks whose motion set holds it. Unchanged blocks have empty
// sets and don't vote; on a tie the lowest index wins, as max_element returns the first maximum.
int mostCommonMotion(const std::vector<BlockMatches> &blocks) {
	std::array<uint32_t, SHIFTS * SHIFTS> blocksMoved{};
	for (const BlockMatches &b : blocks) {
		b.motion().forEach([&](int index) { ++blocksMoved[size_t(index)]; });
	}
	const auto most = std::max_element(blocksMoved.begin(), blocksMoved.end());
	return *most > 0 ? int(most - blocksMoved.begin()) : -1;
}

} // namespace zirn
