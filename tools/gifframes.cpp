/*
 * Compares two shown images and prepares the part of the later one that has to be stored. Pixels
 * are compared by colour, not by index, since each image brings its own palette. changedRect finds
 * the area, freeIndex an index that can mark a hole in it, and rectPixels writes the area out,
 * enlarged. The last two must be given the same images and area, or a changed pixel could carry
 * the hole's index and vanish.
 */
#include "gifframes.h"

#include <algorithm>
#include <bitset>

namespace zirn {

PackedPalette packPalette(const uint8_t *palette) {
	PackedPalette packed;
	for (int i = 0; i < 256; ++i) {
		packed[i] = uint32_t(palette[3 * i]) << 16 | uint32_t(palette[3 * i + 1]) << 8 |
		            palette[3 * i + 2];
	}
	return packed;
}

namespace {

// Looks at pixels of two shown images through their palettes.
class Comparison {
public:
	// Keeps references to both images, which must outlive it; the palettes are packed once here,
	// so that each pixel test is two lookups.
	Comparison(const ShownImage &before, const ShownImage &after, uint32_t width)
	    : before(before), after(after), width(width), colorsBefore(packPalette(before.palette)),
	      colorsAfter(packPalette(after.palette)) {}

	bool changed(size_t i) const {
		return colorsBefore[before.pixels[i]] != colorsAfter[after.pixels[i]];
	}
	// The first and last changed column of row y, or false when none is.
	bool changedSpan(uint32_t y, uint32_t &first, uint32_t &last) const {
		const size_t row = size_t(y) * width;
		uint32_t x = 0;
		while (x < width && !changed(row + x)) {
			++x;
		}
		if (x == width) {
			return false;
		}
		first = x;
		uint32_t end = width;
		// Needs no lower bound, as the scan stops at `first` at the latest. With width 8 and
		// changes in columns 2 and 5, end falls from 8 to 6 and last is 5.
		while (!changed(row + end - 1)) {
			--end;
		}
		last = end - 1;
		return true;
	}

	const ShownImage &before, &after;
	const uint32_t width;

private:
	const PackedPalette colorsBefore, colorsAfter;
};

} // namespace

Rect changedRect(const ShownImage &before, const ShownImage &after, uint32_t width,
                 uint32_t height) {
	const Comparison cmp(before, after, width);
	bool any = false;
	uint32_t top = 0, bottom = 0, left = width, right = 0;
	for (uint32_t y = 0; y < height; ++y) {
		uint32_t first, last;
		if (!cmp.changedSpan(y, first, last)) {
			continue;
		}
		if (!any) {
			top = y;
			any = true;
		}
		bottom = y;
		left = std::min(left, first);
		right = std::max(right, last);
	}
	if (!any) {
		return Rect{};
	}
	// right and bottom are inclusive, hence the + 1: columns 2 to 5 are 4 wide.
	return Rect{left, top, right - left + 1, bottom - top + 1};
}

int freeIndex(const ShownImage &before, const ShownImage &after, uint32_t width,
              const Rect &area) {
	const Comparison cmp(before, after, width);
	std::bitset<256> used;
	for (uint32_t y = area.y; y < area.y + area.height; ++y) {
		const size_t row = size_t(y) * width;
		for (uint32_t x = area.x; x < area.x + area.width; ++x) {
			// Unchanged pixels don't block an index: rectPixels turns them into holes anyway, so
			// losing their own index costs nothing.
			if (cmp.changed(row + x)) {
				used.set(after.pixels[row + x]);
			}
		}
	}
	for (int i = 0; i < 256; ++i) {
		if (!used.test(i)) {
			return i;
		}
	}
	return -1;
}

std::vector<uint8_t> rectPixels(const ShownImage &before, const ShownImage &after,
                                uint32_t width, const Rect &area, int scale, int transparent) {
	const Comparison cmp(before, after, width);
	const size_t scaledWidth = size_t(area.width) * scale;
	std::vector<uint8_t> out(scaledWidth * area.height * scale);
	uint8_t *line = out.data();
	for (uint32_t y = area.y; y < area.y + area.height; ++y) {
		const size_t row = size_t(y) * width;
		uint8_t *first = line;
		for (uint32_t x = area.x; x < area.x + area.width; ++x) {
			const bool keep = transparent >= 0 && !cmp.changed(row + x);
			const uint8_t value = keep ? uint8_t(transparent) : after.pixels[row + x];
			line = std::fill_n(line, scale, value);
		}
		// The other lines of a scaled row repeat its first.
		for (int copy = 1; copy < scale; ++copy) {
			line = std::copy_n(first, scaledWidth, line);
		}
	}
	return out;
}

} // namespace zirn
