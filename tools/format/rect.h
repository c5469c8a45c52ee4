// SPDX-License-Identifier: MIT
#ifndef ZIRN_RECT_H
#define ZIRN_RECT_H

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zirn {

// A rectangle of an image, in pixels; empty when width or height is 0.
struct Rect {
	uint32_t x = 0, y = 0, width = 0, height = 0;
	bool empty() const { return width == 0 || height == 0; }
	uint32_t right() const { return x + width; }   // the first column past it
	uint32_t bottom() const { return y + height; } // the first row past it
	uint64_t area() const { return uint64_t(width) * height; }
	bool operator==(const Rect &o) const {
		return x == o.x && y == o.y && width == o.width && height == o.height;
	}
};

// What of r lies inside a width x height image.
inline Rect clipped(const Rect &r, uint32_t width, uint32_t height) {
	const uint32_t left = std::min(r.x, width), top = std::min(r.y, height);
	const uint32_t right = uint32_t(std::min<uint64_t>(uint64_t(r.x) + r.width, width));
	const uint32_t bottom = uint32_t(std::min<uint64_t>(uint64_t(r.y) + r.height, height));
	return Rect{left, top, right - left, bottom - top};
}

// The smallest rectangle holding both; an empty one adds nothing.
inline Rect bounds(const Rect &a, const Rect &b) {
	if (a.empty()) {
		return b;
	}
	if (b.empty()) {
		return a;
	}
	const uint32_t left = std::min(a.x, b.x), top = std::min(a.y, b.y);
	return Rect{left, top, std::max(a.right(), b.right()) - left,
	            std::max(a.bottom(), b.bottom()) - top};
}

inline bool overlap(const Rect &a, const Rect &b) {
	return !a.empty() && !b.empty() && a.x < b.right() && b.x < a.right() && a.y < b.bottom() &&
	       b.y < a.bottom();
}

// Copies the pixels of r from one image into the same place of another,
// both row-major, `width` pixels of `pixelBytes` bytes a row and as large.
template <class Pixels>
void copyArea(const Pixels &from, Pixels &to, size_t width, const Rect &r, size_t pixelBytes = 1) {
	assert(r.right() <= width && from.size() == to.size() &&
	       (r.empty() || size_t(r.bottom()) * width * pixelBytes <= to.size()));
	for (uint32_t y = r.y; y < r.bottom(); ++y) {
		const size_t at = (size_t(y) * width + r.x) * pixelBytes;
		std::copy_n(from.begin() + ptrdiff_t(at), size_t(r.width) * pixelBytes,
		            to.begin() + ptrdiff_t(at));
	}
}

// The same pixels or more in rectangles that do not overlap: overlapping
// ones become their bounds. Empty ones are left out.
inline std::vector<Rect> disjoint(std::vector<Rect> rects) {
	rects.erase(std::remove_if(rects.begin(), rects.end(), [](const Rect &r) { return r.empty(); }),
	            rects.end());
	for (size_t i = 0; i < rects.size();) {
		size_t j = 0;
		while (j < rects.size() && (j == i || !overlap(rects[i], rects[j]))) {
			++j;
		}
		if (j == rects.size()) {
			++i;
			continue;
		}
		rects[std::min(i, j)] = bounds(rects[i], rects[j]);
		rects.erase(rects.begin() + ptrdiff_t(std::max(i, j)));
		i = 0; // the grown one may overlap others now
	}
	return rects;
}

} // namespace zirn

#endif
