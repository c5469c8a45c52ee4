// SPDX-License-Identifier: MIT
#ifndef ZIRN_CONTAINER_H
#define ZIRN_CONTAINER_H

#include <cstdint>

// Constants of the movie container, shared by the player and the writer.

// Four ASCII letters as the big-endian value a tag is read as.
constexpr uint32_t makeTag(const char (&s)[5]) {
	return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
	       (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

constexpr uint32_t TAG_ZIRN = makeTag("ZIRN");
constexpr uint32_t TAG_WAVE = makeTag("WAVE");
constexpr uint32_t TAG_CMAP = makeTag("CMAP");
constexpr uint32_t TAG_FRAM = makeTag("FRAM");

// Header flag bits selecting how a half-height movie is shown.
constexpr uint8_t FLAG_INTERLACED = 0x80;
constexpr uint8_t FLAG_DOUBLE_HEIGHT = 0x40;

constexpr uint32_t PALETTE_BYTES = 768;

// The header: magic, flags, frames_count, ticks, width, height.
constexpr uint32_t MOVIE_HEADER_BYTES = 15;

// Frame types that have a handler. Types 2, 4, 6 and 13 replace the
// previous image; every other type is XORed onto it.
enum FrameType : uint8_t {
	FRAME_ZLIB = 2,
	FRAME_ZLIB_XOR = 3,
	FRAME_TYPE4 = 4,
	FRAME_TYPE5 = 5,
	FRAME_TYPE6 = 6,
	FRAME_TYPE7 = 7,
	FRAME_BLOCKS = 13,
};

constexpr bool replacesImage(uint8_t type) {
	return type == FRAME_ZLIB || type == FRAME_TYPE4 || type == FRAME_TYPE6 || type == FRAME_BLOCKS;
}

#endif
