// SPDX-License-Identifier: MIT
#ifndef ZIRN_PICTURE_H
#define ZIRN_PICTURE_H

#include "moviewriter.h"
#include "rect.h"

#include <cstddef>
#include <string>
#include <vector>

namespace zirn {

// One input image as a reader hands it over: palette indices with the
// palette they are shown in (an indexed PNG, a GIF), or RGB triples.
struct Picture {
	int width = 0;
	int height = 0;
	bool indexed = false;
	Bytes pixels;      // indexed: width x height indices; else width x height x 3 bytes
	Palette palette{}; // indexed only; entries the input does not define are black
	// How long the input shows it, in hundredths of a second (a GIF's
	// frames); 0 for a picture without a time of its own.
	int delay = 0;
	// With changesKnown, it shows what the picture before it from the same
	// input showed everywhere outside these rectangles: the same colours,
	// and the same indices when both are indexed (a GIF's frames). Without,
	// anything may have changed (a first picture, a PNG).
	bool changesKnown = false;
	std::vector<Rect> changed;
	size_t pixelCount() const { return size_t(width) * size_t(height); }
};

// The largest image an input may hold: a movie frame is at most 65535 x
// 65535, and the readers refuse a picture they could not hold in memory
// several times over.
constexpr size_t MAX_PICTURE_PIXELS = size_t(1) << 28;

} // namespace zirn

#endif
