// SPDX-License-Identifier: MIT
#ifndef ZIRN_THUMBNAIL_H
#define ZIRN_THUMBNAIL_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zirn {

// An RGB picture, 3 bytes a pixel, rows without gaps.
struct RgbImage {
	uint32_t width = 0, height = 0;
	std::vector<uint8_t> rgb;
};

// Chooses the frame a thumbnail shows, from frames offered in order. Movies
// often begin with black, a fade in or a title on a plain ground, so the
// first frames are only candidates: the first of them that looks like a
// picture is taken, at least 16 distinct colours with a standard deviation
// of the brightness of at least 16 (of 255). Candidates are the frames up
// to a tenth of the movie, but at least the first 3 seconds and at most the
// first 30; when none looks like a picture, the one with the most varied
// brightness (the earliest of equals) is taken.
class ThumbnailFramePicker {
public:
	explicit ThumbnailFramePicker(uint32_t framesCount);

	// How many frames from the start are candidates.
	uint32_t candidates() const { return candidateCount; }
	// Looks at the next frame (width x height palette indices and its 768
	// bytes of palette); true when it is taken and no more are needed.
	bool offer(const uint8_t *indices, uint32_t width, uint32_t height, const uint8_t *palette);
	// The chosen frame in RGB: the last one offered that was taken, or the
	// best so far. Empty before any frame was offered.
	const RgbImage &chosen() const { return best; }

private:
	uint32_t candidateCount;
	double bestVariance = -1;
	RgbImage best;
};

// image shrunk to fit size x size, its shape kept, each pixel the average
// of the area of the image it covers; an image that fits already is left
// as it is (a thumbnail never enlarges).
RgbImage fitByAreaAverage(const RgbImage &image, uint32_t size);

} // namespace zirn

#endif
