// SPDX-License-Identifier: MIT
#include "thumbnail.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace zirn {

namespace {

// Picks a frame for a thumbnail and shrinks it. ThumbnailFramePicker measures each offered frame
// with look and keeps an RGB copy of the best so far, so the caller's indices and palette need not
// outlive the call. The caller offers frames in order, stops at the first true or after
// candidates() frames, and reads chosen(). fitByAreaAverage is independent of the picker and
// scales in two passes, across and then down, with weights from covers.
constexpr uint32_t FRAMES_PER_SECOND = 25;
constexpr uint32_t MIN_CANDIDATE_SECONDS = 3;
constexpr uint32_t MAX_CANDIDATE_SECONDS = 30;
constexpr uint32_t PICTURE_COLOURS = 16;
constexpr double PICTURE_DEVIATION = 16;

// What a frame shows: how many distinct colours, and how much its
// brightness varies (ITU-R BT.601 weights), from its histogram of indices.
struct FrameLook {
	uint32_t colours = 0;
	double variance = 0;
};

// Counting indices first means that brightness is worked out at most 256 times, not once a pixel.
FrameLook look(const uint8_t *indices, size_t pixels, const uint8_t *palette) {
	uint64_t count[256] = {};
	for (size_t i = 0; i < pixels; ++i) {
		++count[indices[i]];
	}
	std::vector<uint32_t> shown;
	double sum = 0, squares = 0;
	for (int i = 0; i < 256; ++i) {
		if (count[i] == 0) {
			continue;
		}
		const uint8_t *c = palette + 3 * i;
		// Packed into one number, equal colours under different indices become neighbours after
		// sorting and count once.
		shown.push_back(uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2]);
		const double y = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
		sum += y * double(count[i]);
		squares += y * y * double(count[i]);
	}
	std::sort(shown.begin(), shown.end());
	FrameLook result;
	result.colours = uint32_t(std::unique(shown.begin(), shown.end()) - shown.begin());
	if (pixels > 0) {
		const double mean = sum / double(pixels);
		// The mean of the squares less the square of the mean; rounding can take it just below 0
		// for a flat frame. Half the pixels at brightness 0 and half at 32 give 512 - 256 = 256, a
		// deviation of 16.
		result.variance = std::max(0.0, squares / double(pixels) - mean * mean);
	}
	return result;
}

RgbImage toRgb(const uint8_t *indices, uint32_t width, uint32_t height, const uint8_t *palette) {
	RgbImage image;
	image.width = width;
	image.height = height;
	const size_t pixels = size_t(width) * height;
	image.rgb.resize(pixels * 3);
	uint8_t *to = image.rgb.data();
	for (size_t i = 0; i < pixels; ++i, to += 3) {
		memcpy(to, palette + 3 * indices[i], 3);
	}
	return image;
}

// The source pixels each output pixel of one axis covers, and how much of
// each: source pixel i spans [i * out, (i + 1) * out) and output pixel o
// spans [o * in, (o + 1) * in) in units of 1 / (in * out) of the axis, so
// the weights of an output pixel add up to `in`.
struct Cover {
	uint32_t first = 0;
	std::vector<uint32_t> weights;
};

// With in = 5 and out = 2, output pixel 0 covers source pixels 0, 1, 2 with weights 2, 2, 1, and
// output pixel 1 covers 2, 3, 4 with 1, 2, 2. Source pixel 2 is shared, and each set adds up to 5.
std::vector<Cover> covers(uint32_t in, uint32_t out) {
	std::vector<Cover> result(out);
	for (uint32_t o = 0; o < out; ++o) {
		const uint64_t lo = uint64_t(o) * in, hi = uint64_t(o + 1) * in;
		Cover &c = result[o];
		c.first = uint32_t(lo / out);
		for (uint64_t i = c.first; i * out < hi; ++i) {
			const uint64_t from = std::max(lo, i * out), to = std::min(hi, (i + 1) * out);
			c.weights.push_back(uint32_t(to - from));
		}
		assert(c.first + c.weights.size() <= in);
	}
	return result;
}

// Rounds to the nearest pixel, and the long side comes out as exactly size. The minimum of 1 keeps
// thin images: 1000 x 1 fitted to 128 would otherwise get height 0.
uint32_t fitted(uint32_t side, uint32_t longSide, uint32_t size) {
	return std::max<uint32_t>(1, uint32_t((uint64_t(side) * size + longSide / 2) / longSide));
}

} // namespace

ThumbnailFramePicker::ThumbnailFramePicker(uint32_t framesCount) {
	const uint32_t tenth = framesCount / 10;
	// 1000 frames give 100 candidates, 500 give 75 (the minimum), and 40 give 40, since there are
	// no more.
	candidateCount = std::min(framesCount, std::clamp(tenth, MIN_CANDIDATE_SECONDS * FRAMES_PER_SECOND,
	                                                  MAX_CANDIDATE_SECONDS * FRAMES_PER_SECOND));
}

bool ThumbnailFramePicker::offer(const uint8_t *indices, uint32_t width, uint32_t height,
                                 const uint8_t *palette) {
	const FrameLook l = look(indices, size_t(width) * height, palette);
	const bool picture =
	    l.colours >= PICTURE_COLOURS && l.variance >= PICTURE_DEVIATION * PICTURE_DEVIATION;
	// bestVariance starts at -1, so even a flat first frame is kept. A frame that counts as a
	// picture replaces the best even if an earlier one with too few colours varied more.
	if (picture || l.variance > bestVariance) {
		bestVariance = l.variance;
		best = toRgb(indices, width, height, palette);
	}
	return picture;
}

RgbImage fitByAreaAverage(const RgbImage &image, uint32_t size) {
	assert(image.rgb.size() == size_t(image.width) * image.height * 3);
	// A size of 0 leaves the image as it is. Past this point longSide is above size, so fitted
	// never divides by 0.
	if (size == 0 || (image.width <= size && image.height <= size)) {
		return image;
	}
	const uint32_t longSide = std::max(image.width, image.height);
	RgbImage out;
	out.width = fitted(image.width, longSide, size);
	out.height = fitted(image.height, longSide, size);
	out.rgb.resize(size_t(out.width) * out.height * 3);

	// Across, into sums of weight image.width per pixel, then down.
	const std::vector<Cover> across = covers(image.width, out.width);
	const std::vector<Cover> down = covers(image.height, out.height);
	std::vector<uint64_t> rows(size_t(out.width) * image.height * 3);
	for (uint32_t y = 0; y < image.height; ++y) {
		const uint8_t *from = &image.rgb[size_t(y) * image.width * 3];
		uint64_t *to = &rows[size_t(y) * out.width * 3];
		for (const Cover &c : across) {
			for (size_t k = 0; k < c.weights.size(); ++k) {
				const uint8_t *p = from + (c.first + k) * 3;
				to[0] += uint64_t(p[0]) * c.weights[k];
				to[1] += uint64_t(p[1]) * c.weights[k];
				to[2] += uint64_t(p[2]) * c.weights[k];
			}
			to += 3;
		}
	}
	// The weights across add up to the width and those down to the height, so each final sum
	// carries this total. Dividing only here rounds once, to the nearest value, and a plain area
	// of 255 stays 255.
	const uint64_t total = uint64_t(image.width) * image.height;
	for (uint32_t oy = 0; oy < out.height; ++oy) {
		const Cover &c = down[oy];
		uint8_t *to = &out.rgb[size_t(oy) * out.width * 3];
		for (size_t x = 0; x < size_t(out.width) * 3; ++x) {
			uint64_t sum = 0;
			for (size_t k = 0; k < c.weights.size(); ++k) {
				sum += rows[(c.first + k) * out.width * 3 + x] * c.weights[k];
			}
			to[x] = uint8_t((sum + total / 2) / total);
		}
	}
	return out;
}

} // namespace zirn
