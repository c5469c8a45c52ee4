// SPDX-License-Identifier: MIT
#ifndef ZIRN_RESOURCELIMITS_H
#define ZIRN_RESOURCELIMITS_H

#include <cstdint>

// What a movie or a picture may cost before it is refused. A header or a GIF
// screen claims its size in a few bytes; these limits keep a tiny hostile
// file from making a program allocate and touch gigabytes.
namespace zirn {

// The largest image opened by default: 4096 x 4096 pixels, so every movie
// of 4K and below passes, while a command's buffers stay far under 1 GiB
// (a movie takes at most four images of 1 byte a pixel, a true-colour
// picture 3 or 4 bytes a pixel).
constexpr uint64_t DEFAULT_MAX_PIXELS = uint64_t(4096) * 4096;
// The bytes of image buffers a movie, or the pictures a command holds at
// once, may take by default.
constexpr uint64_t DEFAULT_MAX_MEMORY = uint64_t(512) << 20;
// The bytes of saved decoder states a viewer keeps to seek with.
constexpr uint64_t DEFAULT_SEEK_INDEX_BYTES = uint64_t(128) << 20;

struct Limits {
	uint64_t maxPixels = DEFAULT_MAX_PIXELS; // largest width x height; 0: no limit
	uint64_t maxMemory = DEFAULT_MAX_MEMORY; // bytes of buffers in all; 0: no limit

	bool allowsPixels(uint64_t pixels) const { return maxPixels == 0 || pixels <= maxPixels; }
	bool allowsBytes(uint64_t bytes) const { return maxMemory == 0 || bytes <= maxMemory; }
};

} // namespace zirn

#endif
