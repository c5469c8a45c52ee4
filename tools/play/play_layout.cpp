// SPDX-License-Identifier: MIT
#include "play_layout.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace zirn::play {

// Works out the scale and place of the movie in a window or on the full screen. Both layouts clamp
// the wanted scale to largestScale, full screen also to fitScale, and never go below 1. Division
// rounds down: 320 x 200 on 1920 x 1080 gives min(6, 5) = 5.
int fitScale(Size movie, Size area) {
	if (movie.width <= 0 || movie.height <= 0) {
		return 1;
	}
	return std::max(1, std::min(area.width / movie.width, area.height / movie.height));
}

int largestScale(Size movie) {
	constexpr int64_t MAX_ROW_BYTES = UINT16_MAX;
	const int64_t w = std::max(movie.width, 1), h = std::max(movie.height, 1);
	int64_t scale = MAX_ROW_BYTES / (4 * w);
	// The row limit alone allows 163 for a 100 x 1000 movie; the byte size brings it down to 73.
	while (scale > 1 && (w * scale * 4) * (h * scale) > INT_MAX) {
		--scale;
	}
	return int(std::max<int64_t>(scale, 1));
}

Layout windowLayout(Size movie, int scale) {
	Layout l;
	l.scale = std::clamp(scale, 1, largestScale(movie));
	// SDL takes a 0 x 0 mode for the desktop's size; a movie of no pixels
	// gets one black pixel.
	l.surface = {std::max(movie.width * l.scale, 1), std::max(movie.height * l.scale, 1)};
	return l;
}

Layout fullscreenLayout(Size movie, int scale, Size screen) {
	Layout l;
	l.scale = std::clamp(scale, 1, std::min(fitScale(movie, screen), largestScale(movie)));
	l.surface = {std::max(screen.width, 1), std::max(screen.height, 1)};
	// A movie larger than the screen starts at 0, not at a negative offset.
	l.x = std::max(0, (l.surface.width - movie.width * l.scale) / 2);
	l.y = std::max(0, (l.surface.height - movie.height * l.scale) / 2);
	return l;
}

} // namespace zirn::play
