// SPDX-License-Identifier: MIT
#ifndef ZIRN_IMAGEFILES_H
#define ZIRN_IMAGEFILES_H

// PNG and GIF files for the tests and the fuzz seeds, written with the
// libraries people's tools use (libspng, giflib).

#include "moviewriter.h"

#include <string>
#include <vector>

namespace zirntest {

// An RGB PNG of width x height x 3 bytes.
zirn::Bytes rgbPng(int width, int height, const zirn::Bytes &rgb);
// An indexed PNG of the indices (one byte each, below 1 << bitDepth), stored
// with bitDepth bits (1, 2, 4 or 8), and the first `entries` colours of palette.
zirn::Bytes indexedPng(int width, int height, const zirn::Bytes &indices,
                       const zirn::Palette &palette, int entries = 256, int bitDepth = 8);
// A PNG of any kind from its rows as the format stores them (samples packed
// most significant first, each row starting on a byte), its rows in seven
// passes (Adam7) when interlaced. An indexed one (colour type 3) has the
// first `entries` colours of palette.
struct PngKind {
	int width = 0, height = 0;
	int colourType = 2; // 0 grey, 2 RGB, 3 indexed, 4 grey and alpha, 6 RGBA
	int bitDepth = 8;
	bool interlaced = false;
};
zirn::Bytes pngOf(const PngKind &kind, const zirn::Bytes &rows, const zirn::Palette &palette = {},
                  int entries = 256);

// One image of a GIF: an area of the canvas, its indices, and how it is drawn.
struct GifImage {
	int left = 0, top = 0, width = 0, height = 0;
	zirn::Bytes indices;
	int disposal = 0;     // DISPOSAL_UNSPECIFIED, DISPOSE_BACKGROUND, DISPOSE_PREVIOUS...
	int transparent = -1; // the transparent index, or -1
	bool localColours = false;
	zirn::Palette colours{}; // with localColours, its own 256-colour table
	int delay = 4;           // hundredths of a second
};
// An animated GIF with a 256-colour global table.
zirn::Bytes animatedGif(int width, int height, const zirn::Palette &global, int background,
                        const std::vector<GifImage> &images);

void writeFile(const std::string &path, const zirn::Bytes &bytes);

} // namespace zirntest

#endif
