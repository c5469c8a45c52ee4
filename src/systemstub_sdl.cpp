// SPDX-License-Identifier: MIT
#include "systemstub.h"

#include "videodriver.h"
#include "xconnection.h"

#include <SDL.h>
#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>

namespace SystemStub {

namespace {
SDL_Surface *screen = nullptr;
uint16_t palette[256];
std::string failure;
} // namespace

void setPalette(const uint8_t *colors, int numColors) {
	// One palette entry per 8-bit colour index: more colours is a bug in the
	// caller, never a movie's doing (the player always passes exactly 256).
	assert(numColors <= 256);
	if (!screen) {
		return;
	}
	for (int i = 0; i < numColors; ++i) {
		const uint8_t *rgb = colors + 3 * i;
		palette[i] = static_cast<uint16_t>(SDL_MapRGB(screen->format, rgb[0], rgb[1], rgb[2]));
	}
}

void destroy() {
	SDL_FreeSurface(screen);
}

namespace {
// SDL keeps a surface's row length in 16 bits and computes its byte size in
// an int; past either limit the surface memory would not match its size.
bool fitsSurface(int width, int height) {
	return width * 2 + 3 <= UINT16_MAX && int64_t(width) * height * 2 <= INT32_MAX;
}

// Two pixels at a time: the entry for the indices of two neighbouring
// pixels, loaded as one 16-bit value, is their two screen pixels, stored as
// one 32-bit value. Made from the palette when a copyRect large enough to pay
// for making it finds that the palette changed (pairsPay).
uint32_t pairs[65536];
uint16_t pairsMadeFrom[256];
bool pairsMade = false;

// Whichever the byte order, a 16-bit load of two indices is a then b as
// (a | b << 8) or (a << 8 | b), and a 32-bit store of (pa | pb << 16) or
// (pa << 16 | pb) writes pa then pb: one formula serves both. A row of the
// table at a time, so that the inner loop is a plain widening of the palette
// that the compiler makes into vector instructions.
void makePairs() {
	for (uint32_t high = 0; high < 256; ++high) {
		const uint32_t upper = uint32_t(palette[high]) << 16;
		uint32_t *row = pairs + (high << 8);
		for (uint32_t low = 0; low < 256; ++low) {
			row[low] = palette[low] | upper;
		}
	}
	memcpy(pairsMadeFrom, palette, sizeof(palette));
	pairsMade = true;
}

// The 16 bits of pair k (bytes 2k and 2k + 1) of eight bytes loaded as one
// word, and where the 32 bits of pair k go in four pixels stored as one.
constexpr int pairShift(int k) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	return 16 * (3 - k);
#else
	return 16 * k;
#endif
}
constexpr int halfShift(int k) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	return 32 * (1 - k);
#else
	return 32 * k;
#endif
}

// Converts count pixels to the screen's format, one lookup a pixel.
void convertRowSingly(const uint8_t *src, uint16_t *dst, int count) {
	for (int c = 0; c < count; ++c) {
		dst[c] = palette[src[c]];
	}
}

// Converts count pixels to the screen's format. Eight indices come in one
// load and make four lookups of pairs and two stores of four pixels each;
// written out, so that every build unrolls it.
void convertRowInPairs(const uint8_t *src, uint16_t *dst, int count) {
	int c = 0;
	for (; c + 8 <= count; c += 8) {
		uint64_t indices;
		memcpy(&indices, src + c, sizeof(indices));
		const uint64_t first = uint64_t(pairs[(indices >> pairShift(0)) & 0xFFFF]) << halfShift(0) |
		                       uint64_t(pairs[(indices >> pairShift(1)) & 0xFFFF]) << halfShift(1);
		const uint64_t second = uint64_t(pairs[(indices >> pairShift(2)) & 0xFFFF]) << halfShift(0) |
		                        uint64_t(pairs[(indices >> pairShift(3)) & 0xFFFF]) << halfShift(1);
		memcpy(dst + c, &first, sizeof(first));
		memcpy(dst + c + 4, &second, sizeof(second));
	}
	convertRowSingly(src + c, dst + c, count - c);
}

// Making the pair table (7 us here) costs what converting about 34000
// pixels through it instead of one lookup a pixel saves (0.2 ns a pixel;
// bench/README.md); this limit leaves a margin above that. A
// rectangle smaller than that, after the palette changed, is converted one
// lookup a pixel, so that a movie that changes its palette with every frame
// never pays more for the table than it gains.
constexpr int64_t PAIRS_PAY_PIXELS = 40000;

// Whether this rectangle is converted through the pair table, made anew
// when the palette changed and the rectangle pays for it.
bool usePairs(int64_t pixels) {
	if (pairsMade && memcmp(pairsMadeFrom, palette, sizeof(palette)) == 0) {
		return true;
	}
	if (pixels < PAIRS_PAY_PIXELS) {
		return false;
	}
	makePairs();
	return true;
}
} // namespace

bool init(int width, int height, const char *caption) {
	const bool userChoseDriver = VideoDriver::choose();
	XConnection::install("zirnplay", caption);
	if (SDL_Init(SDL_INIT_VIDEO) != 0) {
		failure = VideoDriver::explainFailure(userChoseDriver, SDL_GetError());
		return false;
	}
	SDL_ShowCursor(SDL_DISABLE);
	SDL_WM_SetCaption(caption, nullptr);
	std::fill(palette, palette + 256, 0);
	if (!fitsSurface(width, height)) {
		failure = "the window would be too large for a 16-bit surface";
		return false;
	}
	screen = SDL_SetVideoMode(width, height, 16, 0);
	if (!screen) {
		failure = SDL_GetError();
		return false;
	}
	XConnection::watchWindow();
	return true;
}

const char *errorText() { return failure.c_str(); }

void copyRect(const uint8_t *src, int pitch, int x, int y, int width, int height) {
	if (!screen) {
		return;
	}
	SDL_LockSurface(screen);
	// The caller keeps the rectangle on the screen; the clip only guards the
	// surface memory should the window have come out smaller than asked.
	const int rows = std::min(height, screen->h - y);
	const int cols = std::min(width, screen->w - x);
	const auto convertRow = usePairs(int64_t(std::max(rows, 0)) * std::max(cols, 0))
	                            ? convertRowInPairs
	                            : convertRowSingly;
	uint16_t *dst = static_cast<uint16_t *>(screen->pixels) + y * (screen->pitch >> 1) + x;
	for (int r = 0; r < rows; ++r) {
		convertRow(src, dst, cols);
		src += pitch;
		dst += screen->pitch >> 1;
	}
	SDL_UnlockSurface(screen);
	SDL_UpdateRect(screen, x, y, width, height);
}

bool processEvents(uint32_t ms) {
	bool quit = false;
	const uint32_t end = SDL_GetTicks() + ms;
	do {
		SDL_Event ev;
		while (SDL_PollEvent(&ev)) {
			if (ev.type == SDL_QUIT) {
				quit = true;
			}
		}
		SDL_Delay(20);
	} while (SDL_GetTicks() < end);
	return quit;
}

} // namespace SystemStub
