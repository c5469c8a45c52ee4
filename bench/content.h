// SPDX-License-Identifier: MIT
#ifndef ZIRN_BENCH_CONTENT_H
#define ZIRN_BENCH_CONTENT_H

#include "blockencoder.h"
#include "moviewriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zirnbench {

using zirn::Bytes;

// A movie size and how it is coded.
struct Geometry {
	const char *name;
	uint16_t width;
	uint16_t height;
	uint8_t flags; // 0, FLAG_INTERLACED or FLAG_DOUBLE_HEIGHT
	uint16_t codedHeight() const { return flags ? height / 2 : height; }
	uint32_t frameSize() const { return uint32_t(width) * height; }
	uint32_t codedSize() const { return uint32_t(width) * codedHeight(); }
};

const std::vector<Geometry> &geometries();

// A scrolling, partly changing scene of width x codedHeight pixels: a banded
// landscape scrolling 2 pixels left and 1 up a frame over three quarters of
// the image, a static panel with a line of changing two-colour text below,
// a flat box moving over the landscape and a small window of fresh noise.
class Scene {
public:
	explicit Scene(const Geometry &g, int frames);
	Bytes image(int t) const;

private:
	int width, height, frames;
	int texWidth;
	Bytes texture;
};

// Block streams that cost the decoder most per pixel, as many blocks of the
// kind as the frame's chunk buffer can hold, every later block kept. Their
// pixels are noise, so the payload hardly compresses.
enum class WorstCase { RAW, QUARTERS_RAW, FOUR_COLORS, MASKED };
zirn::BlockStreams worstCaseStreams(WorstCase kind, const Geometry &g, uint32_t seed);

// The worst case that real content comes closer to: every code the decoder
// knows (kept blocks too) and every quarter selector, at random, with noise
// for pixels, masks and motion, so that no branch on them can be learnt.
// Blocks are coded while the chunk buffer has room, every later one kept.
// With `run` above 1 each code is drawn for that many blocks in a row, so
// that the dispatch on the code is learnt while everything else stays as
// random.
zirn::BlockStreams mixedStreams(const Geometry &g, uint32_t seed, uint32_t run = 1);

// A 256-colour palette.
zirn::Palette benchPalette();

// The start of a bench movie: its header for frames of width x height, and
// no sound.
void startMovie(zirn::MovieWriter &w, uint16_t width, uint16_t height, uint16_t frames);
// The palette slot before frame t of a bench movie: the bench palette before
// the first frame, none after.
void writePaletteSlot(zirn::MovieWriter &w, int t);

// Noise that is the same on every run: a well-mixed value of a position and
// a seed.
uint32_t hash(uint32_t x, uint32_t y, uint32_t seed);

} // namespace zirnbench

#endif
