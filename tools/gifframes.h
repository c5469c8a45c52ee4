#ifndef ZIRN_GIFFRAMES_H
#define ZIRN_GIFFRAMES_H

// How an animated GIF stores one frame over the one before: only the
// rectangle that changed, and in it either every pixel or the changed ones
// with the rest transparent.

#include <array>
#include <cstdint>
#include <vector>

namespace zirn {

// A rectangle of an image, in pixels; empty when width or height is 0.
struct Rect {
	uint32_t x = 0, y = 0, width = 0, height = 0;
	bool empty() const { return width == 0 || height == 0; }
};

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

// A palette index that no changed pixel inside `area` uses, to stand for
// "unchanged" in that rectangle; -1 when every index is taken.
int freeIndex(const ShownImage &before, const ShownImage &after, uint32_t width,
              const Rect &area);

// The pixels of `area` of `after`, row-major, each pixel repeated into a
// scale x scale square; with transparent >= 0, the pixels that look as in
// `before` become that index.
std::vector<uint8_t> rectPixels(const ShownImage &before, const ShownImage &after,
                                uint32_t width, const Rect &area, int scale, int transparent);

} // namespace zirn

#endif
