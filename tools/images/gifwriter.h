// SPDX-License-Identifier: MIT
#ifndef ZIRN_GIFWRITER_H
#define ZIRN_GIFWRITER_H

#include "gifframes.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

struct GifFileType;

namespace zirn {

// Writes an animated, endlessly looping GIF frame by frame through giflib,
// each frame shown `delay` hundredths of a second and each pixel enlarged to
// scale x scale. The first frame's palette is the global colour table; a
// frame shown in other colours carries its palette as a local one. Every
// later frame stores only the rectangle that changed, with every pixel or
// with the unchanged ones transparent, whichever codes smaller. Holds two
// frames whatever the length. Throws std::runtime_error when giflib fails.
class GifWriter {
public:
	using Sink = std::function<void(const uint8_t *bytes, size_t n)>;

	// How frames are stored: OPTIMISED as above, or WHOLE, every frame the
	// whole canvas with every pixel (a plain GIF, to measure against).
	enum Storage { OPTIMISED, WHOLE };

	GifWriter(Sink sink, uint32_t width, uint32_t height, int scale, int delay,
	          Storage storage = OPTIMISED);
	~GifWriter();
	GifWriter(const GifWriter &) = delete;
	GifWriter &operator=(const GifWriter &) = delete;

	// Before the first frame: every colour any frame will show, at most 256
	// (RGB, 3 bytes each). They become the global colour table, as few
	// entries as hold them, and no frame needs a local one.
	void shareColors(const std::vector<uint8_t> &colors);

	// One frame: width x height palette indices and 768 bytes of RGB.
	void addFrame(const uint8_t *pixels, const uint8_t *palette);
	// The frame before, shown again in the same colours: the same bytes as
	// addFrame of that image would write, without looking at the image.
	// Returns false, writing nothing, when there is no frame before to
	// repeat (or every frame is stored whole): then addFrame it.
	bool repeatFrame();
	// Writes the trailer; nothing may be added after it.
	void finish();

private:
	void start(const uint8_t *palette);
	class Smallest;
	void codeSmallest(const ShownImage &after);
	void codeArea(const ShownImage &before, const ShownImage &after, const Rect &area);
	void codeVariants(Smallest &smallest, const Rect &area, const std::vector<uint8_t> &pixels,
	                  const uint8_t *palette, int transparent);
	// The frame in the shared colours' numbering.
	ShownImage translate(const ShownImage &frame);
	// Appends one coded frame to `pending`: its control block and image.
	// pixels are the area's, scaled; localPalette is tableSize colours, or
	// null for the global table.
	void codeFrame(const Rect &area, const std::vector<uint8_t> &pixels,
	               const uint8_t *localPalette, int tableSize, int transparent,
	               bool interlaced = false);
	void flush();

	Sink sink;
	uint32_t width, height;
	int scale, delay;
	Storage storage;
	GifFileType *gif = nullptr;
	std::vector<uint8_t> pending; // what giflib wrote and the sink has not had
	std::vector<uint8_t> globalPalette, previousPixels, previousPalette;
	int globalSize = 256; // entries of the global colour table
	// With shared colours: the palette last translated, its translation
	// into the shared table, and the frame translated.
	bool shared = false;
	std::vector<uint8_t> translatedPalette, translatedPixels;
	std::array<uint8_t, 256> translation{};
	friend int gifOutput(GifFileType *, const uint8_t *, int);
};

} // namespace zirn

#endif
