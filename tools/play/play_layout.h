// SPDX-License-Identifier: MIT
#ifndef ZIRN_PLAY_LAYOUT_H
#define ZIRN_PLAY_LAYOUT_H

namespace zirn::play {

struct Size {
	int width = 0;
	int height = 0;
};

// Where the enlarged picture lies on the screen surface: each movie pixel
// becomes scale x scale surface pixels, the top left one at (x, y).
struct Layout {
	Size surface;
	int scale = 1;
	int x = 0;
	int y = 0;
};

// The largest whole scale at which the movie fits the area, at least 1.
int fitScale(Size movie, Size area);

// The largest scale whose surface SDL 1.2 can hold: its row length in bytes
// (4 a pixel) is kept in 16 bits, its byte size in an int.
int largestScale(Size movie);

// A window just the size of the enlarged movie (scale limited to 1 ..
// largestScale).
Layout windowLayout(Size movie, int scale);

// The whole screen, the movie centred on it at the scale limited to what
// fits.
Layout fullscreenLayout(Size movie, int scale, Size screen);

} // namespace zirn::play

#endif
