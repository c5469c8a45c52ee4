// SPDX-License-Identifier: MIT
#ifndef ZIRN_GIFFRAMES_H
#define ZIRN_GIFFRAMES_H

// How an animated GIF stores one frame over the one before: only the
// rectangle that changed, and in it either every pixel or the changed ones
// with the rest transparent.

#include "rect.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zirn {

// An image as shown: palette indices and the 256 colours they stand for.
struct ShownImage {
	const uint8_t *pixels; // width x height, row-major
	const uint8_t *palette; // 768 bytes, RGB
};

// Colours packed as 0xRRGGBB, one per index, to compare shown pixels.
using PackedPalette = std::array<uint32_t, 256>;
PackedPalette packPalette(const uint8_t *palette);

// The smallest rectangle holding every pixel whose colour differs between
// the two images (width x height each); empty when they look the same.
Rect changedRect(const ShownImage &before, const ShownImage &after, uint32_t width,
                 uint32_t height);

// The transparent indices worth trying for `area`: the first index below
// `limit` that no pixel of the area uses, when there is one, then up to
// `shared` indices that only unchanged pixels use, the most used first.
// Indices no pixel uses all code alike, but one that unchanged pixels show
// makes a hole and such a pixel the same value, which LZW can match.
std::vector<int> transparentChoices(const ShownImage &before, const ShownImage &after,
                                    uint32_t width, const Rect &area, int limit, size_t shared);

// Which pixels of a rectangle become the transparent index.
enum class Holes {
	NONE,      // none: every pixel as it is
	UNCHANGED, // every pixel that looks as before
	// an unchanged pixel only where it would not continue the run of its own
	// colour that the pixel before it ended: fewer changes of value per row,
	// which LZW codes in longer strings
	BETWEEN_RUNS,
	// unchanged pixels only in runs of at least minGap of them: short gaps
	// between changed pixels keep their colours
	LONG_GAPS,
	// unchanged pixels except in gaps where one colour runs from the changed
	// pixel before the gap to the one after it: the run stays whole
	BRIDGES,
};

// The pixels of `area` of `after`, row-major, each pixel repeated into a
// scale x scale square, the holes as `holes` says given the index
// `transparent` (ignored for Holes::NONE).
std::vector<uint8_t> rectPixels(const ShownImage &before, const ShownImage &after,
                                uint32_t width, const Rect &area, int scale, Holes holes,
                                int transparent, uint32_t minGap = 0);

// Pixels renumbered to the fewest colours, with a colour table of their
// own: one entry per colour they show (pixels of equal colour share it),
// in the order the colours first appear, and one for the transparent index
// when there is one. Fewer colours make shorter codes.
struct CompactColors {
	std::vector<uint8_t> pixels;
	std::vector<uint8_t> palette; // tableSize RGB entries
	int tableSize = 0;            // a power of 2, at least 2
	int transparent = -1;         // in the new numbering
};
// transparent < 0: no pixel is transparent.
CompactColors compactColors(const std::vector<uint8_t> &pixels, const uint8_t *palette,
                            int transparent);

} // namespace zirn

#endif
