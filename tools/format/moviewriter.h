// SPDX-License-Identifier: MIT
#ifndef ZIRN_MOVIEWRITER_H
#define ZIRN_MOVIEWRITER_H

#include "container.h"
#include "file.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zirn {

using Bytes = std::vector<uint8_t>;
using Palette = std::array<uint8_t, PALETTE_BYTES>;

struct MovieHeader {
	uint32_t magic = TAG_ZIRN;
	uint8_t flags = 0;
	uint16_t framesCount = 0;
	uint32_t ticks = 0;
	uint16_t width = 0;
	uint16_t height = 0;
};

// The header as it is stored, big-endian: what MovieWriter::header writes and
// what the encoder's output writes first and again once it knows the count.
std::array<uint8_t, MOVIE_HEADER_BYTES> headerBytes(const MovieHeader &h);

// Any tag that is neither "CMAP" nor "FRAM": an empty palette or frame slot.
constexpr uint32_t TAG_NONE = makeTag("NONE");

// Writes a movie front to back through File's big-endian writers, one call
// per container element, in the order of the calls. Nothing is checked
// against the header, so malformed movies are written as easily as good ones.
class MovieWriter {
public:
	bool open(const std::string &path);
	// Flushes and closes; false when any write fell short.
	bool close();

	void header(const MovieHeader &h);
	// The sound slot: "WAVE", its size and the sound bytes, or another tag.
	void sound(const Bytes &data);
	void soundWithSize(int32_t declaredSize, const Bytes &data);
	void noSound(uint32_t tag = TAG_NONE);
	// The palette slot of a frame record.
	void palette(const Palette &rgb);
	void noPalette(uint32_t tag = TAG_NONE);
	// The frame slot: "FRAM", type, size and payload, or another tag.
	void frame(uint8_t type, const Bytes &payload);
	void frameWithSize(uint8_t type, uint32_t declaredSize, const Bytes &payload);
	void noFrame(uint32_t tag = TAG_NONE);
	// Raw bytes, for records no other call writes.
	void bytes(const Bytes &data);

private:
	File file;
};

// A zlib stream (RFC 1950) of raw.
Bytes zlibCompress(const Bytes &raw, int level = 6);

// a and b, two images of one size, XORed byte by byte: what an XOR frame
// carries to turn either into the other.
Bytes xorImages(const Bytes &a, const Bytes &b);

// The four streams of a type-13 frame, in the order they are stored.
struct BlockStreams {
	Bytes code, data, motion, mask;
};

// The inflated type-13 layout: the data, motion and mask stream sizes as
// little-endian 32-bit values, then the four streams back to back. The
// second form stores the sizes given instead of the true ones.
Bytes blockLayout(const BlockStreams &s);
Bytes blockLayout(const BlockStreams &s, uint32_t dataSize, uint32_t motSize, uint32_t maskSize);
// A type-13 payload: the layout, zlib-compressed.
inline Bytes blockPayload(const BlockStreams &s) { return zlibCompress(blockLayout(s)); }

// Writes one movie of the given frames in a single call: a header, no sound,
// and one record per image (type 2, with the palette on the first record).
bool writeSimpleMovie(const std::string &path, uint16_t width, uint16_t height,
                      const Palette &palette, const std::vector<Bytes> &images);

} // namespace zirn

#endif
