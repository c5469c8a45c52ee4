// SPDX-License-Identifier: MIT
#ifndef ZIRN_BLOCKCODES_H
#define ZIRN_BLOCKCODES_H

#include <cstdint>

// The vocabulary of type-13 frames, shared by the block decoder, the block
// encoder and the benchmarks: block and quarter geometry, the stream header,
// block codes, quarter actions and the layout of a motion byte.

constexpr int BLOCK_SIDE = 4;
constexpr int BLOCK_PIXELS = BLOCK_SIDE * BLOCK_SIDE;
constexpr int QUARTER_SIDE = 2;
constexpr int QUARTERS = 4;

// The inflated payload starts with dataSize, motSize and maskSize, each a
// little-endian 32-bit value; the code stream follows them.
constexpr uint32_t BLOCK_HEADER_BYTES = 12;
constexpr uint32_t DATA_SIZE_OFFSET = 0;
constexpr uint32_t MOT_SIZE_OFFSET = 4;
constexpr uint32_t MASK_SIZE_OFFSET = 8;

// One code byte per block, in block order.
enum BlockCode : uint8_t {
	BLOCK_KEEP = 0,
	BLOCK_MASKED = 1,
	BLOCK_FILL = 2,
	BLOCK_RAW = 3,
	BLOCK_MOTION = 4,
	BLOCK_QUARTERS = 8,
	BLOCK_TWO_COLORS = 32,
	BLOCK_THREE_COLORS = 33,
	BLOCK_FOUR_COLORS = 34,
};

// The colour-table slots a colour block loads: 2, 3 or 4.
constexpr int colorsLoaded(BlockCode code) { return code - BLOCK_TWO_COLORS + 2; }
// Mask bytes of a colour block: one bit per pixel for two colours, two bits
// for three and four.
constexpr int colorMaskBytes(BlockCode code) { return code == BLOCK_TWO_COLORS ? 2 : 4; }

// What a quarter of a BLOCK_QUARTERS block does; its selector byte holds one
// action per quarter, the top-left quarter in the most significant two bits.
enum QuarterAction : uint8_t {
	QUARTER_KEEP = 0,
	QUARTER_FILL = 1,
	QUARTER_MOTION = 2,
	QUARTER_RAW = 3,
};

// Quarter q lies at column quarterX(q), row quarterY(q) of its block:
// top-left, top-right, bottom-left, bottom-right.
constexpr int quarterX(int q) { return (q & 1) * QUARTER_SIDE; }
constexpr int quarterY(int q) { return (q >> 1) * QUARTER_SIDE; }

constexpr QuarterAction quarterAction(uint8_t selector, int q) {
	return QuarterAction((selector >> (6 - 2 * q)) & 3);
}
constexpr uint8_t withQuarterAction(uint8_t selector, int q, QuarterAction action) {
	return uint8_t(selector | (action << (6 - 2 * q)));
}
// The selector that gives every quarter the same action.
constexpr uint8_t allQuarters(QuarterAction action) { return uint8_t(action * 0x55); }

// A motion byte: bit 7 the sign of dx (set: to the left), bits 6-4 its
// magnitude; bit 3 the sign of dy (set: upwards), bits 2-0 its magnitude.
constexpr uint8_t MOTION_DX_NEGATIVE = 0x80;
constexpr int MOTION_DX_SHIFT = 4;
constexpr uint8_t MOTION_DY_NEGATIVE = 0x08;
constexpr int MOTION_MAGNITUDE = 7; // mask of a magnitude, and the largest one

constexpr int motionDx(uint8_t motion) {
	const int m = (motion >> MOTION_DX_SHIFT) & MOTION_MAGNITUDE;
	return (motion & MOTION_DX_NEGATIVE) ? -m : m;
}
constexpr int motionDy(uint8_t motion) {
	const int m = motion & MOTION_MAGNITUDE;
	return (motion & MOTION_DY_NEGATIVE) ? -m : m;
}
// dx and dy in -MOTION_MAGNITUDE ... MOTION_MAGNITUDE.
constexpr uint8_t motionByte(int dx, int dy) {
	return uint8_t((dx < 0 ? MOTION_DX_NEGATIVE : 0) | ((dx < 0 ? -dx : dx) << MOTION_DX_SHIFT) |
	               (dy < 0 ? MOTION_DY_NEGATIVE : 0) | (dy < 0 ? -dy : dy));
}

#endif
