#include "bytereader.h"
#include "player.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Inflates a zlib payload in place. The buffer holds the payload in its first
// `size` bytes and has room for max(size, capacity) bytes; at most capacity
// bytes of output are written from its start, and the bytes after the output
// keep what they held. Errors in the stream are not reported: whatever was
// inflated before them stays.
void Player::decodeZlibFrame(uint8_t *buf, uint32_t size, uint32_t capacity) {
	uint8_t *copy = static_cast<uint8_t *>(malloc(size));
	if (!copy) {
		return;
	}
	memcpy(copy, buf, size);
	z_stream zs;
	memset(&zs, 0, sizeof(zs));
	zs.next_in = copy;
	zs.avail_in = size;
	zs.next_out = buf;
	zs.avail_out = capacity;
	if (inflateInit(&zs) == Z_OK) {
		inflate(&zs, Z_FINISH);
		inflateEnd(&zs);
	}
	free(copy);
}

// No coding is defined for types 4 to 7: the payload is the image.
void Player::decodeType4Frame(uint8_t *, uint32_t) {}

void Player::decodeType6Frame(uint8_t *, uint32_t, uint32_t) {}

namespace {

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

enum QuarterAction : uint8_t {
	QUARTER_KEEP = 0,
	QUARTER_FILL = 1,
	QUARTER_MOTION = 2,
	QUARTER_RAW = 3,
};

constexpr uint16_t ALL_PIXELS = 0xFFFF;

// The previous image, which motion reads, and the image being built. Both
// hold `size` bytes; blocks write only inside the coded area.
struct Canvas {
	const uint8_t *prev;
	uint8_t *work;
	uint32_t size;
	int width;
	int codedHeight;
};

struct Streams {
	ByteReader code, data, motion, mask;
};

// One decoded 4x4 block: its pixels in pixel order, and the ones it writes.
struct Patch {
	uint8_t px[16] = {};
	uint16_t written = 0;
};

// The part of a w x h area at (x, y) that lies inside the coded image; its
// width or height is 0 or less when none of it does.
struct Area {
	int x, y, w, h;
};

Area clipToImage(const Canvas &cv, int x, int y, int w, int h) {
	return {x, y, std::min(w, cv.width - x), std::min(h, cv.codedHeight - y)};
}

// Motion policy. Sources are always the previous image, never the one being
// built. Addressing is linear, so a source that crosses the left or right
// edge continues in the neighbouring row. A source that would start above
// the first row or before the first pixel, or end past the last byte of the
// previous image, lies outside it: the block or quarter keeps its pixels, and
// its motion byte stays consumed so that the streams stay in step.
//
// The source of the area a moved by the motion byte, or null when it lies
// outside the previous image.
const uint8_t *motionSource(const Canvas &cv, const Area &a, uint8_t motion) {
	const int mx = (motion >> 4) & 7;
	const int my = motion & 7;
	const int64_t sx = a.x + ((motion & 0x80) ? -mx : mx);
	const int64_t sy = a.y + ((motion & 0x08) ? -my : my);
	const int64_t first = sy * cv.width + sx;
	const int64_t last = (sy + a.h - 1) * cv.width + sx + a.w - 1;
	if (sy < 0 || first < 0 || last >= cv.size) {
		return nullptr;
	}
	return cv.prev + first;
}

void copyMotion(const Canvas &cv, int bx, int by, int ox, int oy, int side, uint8_t motion,
                Patch &patch) {
	const Area a = clipToImage(cv, bx + ox, by + oy, side, side);
	if (a.w <= 0 || a.h <= 0) {
		return;
	}
	const uint8_t *src = motionSource(cv, a, motion);
	if (!src) {
		return;
	}
	const unsigned rowBits = (1u << a.w) - 1;
	for (int r = 0; r < a.h; ++r) {
		const int i = (oy + r) * 4 + ox;
		memcpy(patch.px + i, src + int64_t(r) * cv.width, size_t(a.w));
		patch.written |= uint16_t(rowBits << i);
	}
}

// Writes the patch's pixels that fall inside the coded image.
void storePatch(const Canvas &cv, int x, int y, const Patch &patch) {
	const Area a = clipToImage(cv, x, y, 4, 4);
	for (int r = 0; r < a.h; ++r) {
		uint8_t *row = cv.work + size_t(y + r) * cv.width + x;
		const unsigned rowBits = (patch.written >> (4 * r)) & 0xF;
		if (rowBits == 0xF && a.w == 4) {
			memcpy(row, patch.px + 4 * r, 4);
			continue;
		}
		for (int c = 0; c < a.w; ++c) {
			if (rowBits & (1u << c)) {
				row[c] = patch.px[4 * r + c];
			}
		}
	}
}

// Each decoder below returns false when a stream it needs has run out.

bool decodeMasked(Streams &s, Patch &patch) {
	uint16_t mask;
	if (!s.mask.readUint16LE(mask)) {
		return false;
	}
	const uint8_t *data = s.data.take(__builtin_popcount(mask));
	if (!data) {
		return false;
	}
	// Most significant bit first: bit 15 is pixel 0.
	for (int i = 0; i < 16; ++i) {
		if (mask & (0x8000u >> i)) {
			patch.px[i] = *data++;
			patch.written |= uint16_t(1u << i);
		}
	}
	return true;
}

bool decodeFill(Streams &s, Patch &patch) {
	uint8_t color;
	if (!s.data.readByte(color)) {
		return false;
	}
	memset(patch.px, color, sizeof(patch.px));
	patch.written = ALL_PIXELS;
	return true;
}

bool decodeRaw(Streams &s, Patch &patch) {
	const uint8_t *data = s.data.take(16);
	if (!data) {
		return false;
	}
	memcpy(patch.px, data, 16);
	patch.written = ALL_PIXELS;
	return true;
}

bool decodeMotion(Streams &s, const Canvas &cv, int x, int y, Patch &patch) {
	uint8_t motion;
	if (!s.motion.readByte(motion)) {
		return false;
	}
	copyMotion(cv, x, y, 0, 0, 4, motion, patch);
	return true;
}

// The quarter's pixels in its own pixel order: two above, two below.
void setQuarter(Patch &patch, int ox, int oy, const uint8_t values[4]) {
	const int i = oy * 4 + ox;
	memcpy(patch.px + i, values, 2);
	memcpy(patch.px + i + 4, values + 2, 2);
	patch.written |= uint16_t(0x33u << i);
}

bool decodeQuarter(Streams &s, const Canvas &cv, int x, int y, int q, uint8_t action,
                   Patch &patch) {
	const int ox = (q & 1) * 2;
	const int oy = (q >> 1) * 2;
	switch (action) {
	case QUARTER_FILL: {
		uint8_t color;
		if (!s.data.readByte(color)) {
			return false;
		}
		const uint8_t values[4] = {color, color, color, color};
		setQuarter(patch, ox, oy, values);
		return true;
	}
	case QUARTER_MOTION: {
		uint8_t motion;
		if (!s.motion.readByte(motion)) {
			return false;
		}
		copyMotion(cv, x, y, ox, oy, 2, motion, patch);
		return true;
	}
	case QUARTER_RAW: {
		const uint8_t *values = s.data.take(4);
		if (!values) {
			return false;
		}
		setQuarter(patch, ox, oy, values);
		return true;
	}
	default:
		return true;
	}
}

bool decodeQuarters(Streams &s, const Canvas &cv, int x, int y, Patch &patch) {
	uint8_t selector;
	if (!s.mask.readByte(selector)) {
		return false;
	}
	// The most significant pair of bits is the top-left quarter.
	for (int q = 0; q < 4; ++q) {
		const uint8_t action = (selector >> (6 - 2 * q)) & 3;
		if (!decodeQuarter(s, cv, x, y, q, action, patch)) {
			return false;
		}
	}
	return true;
}

// Eight pixels as one 64-bit word in memory order: byte k of the word in
// memory is pixel k.
constexpr int pixelShift(int k) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	return 8 * (7 - k);
#else
	return 8 * k;
#endif
}

// For each mask byte, the word whose pixel k is 0xFF when bit k is set.
constexpr std::array<uint64_t, 256> makeByteMasks() {
	std::array<uint64_t, 256> masks{};
	for (int v = 0; v < 256; ++v) {
		for (int k = 0; k < 8; ++k) {
			if (v & (1 << k)) {
				masks[v] |= uint64_t(0xFF) << pixelShift(k);
			}
		}
	}
	return masks;
}
constexpr std::array<uint64_t, 256> BYTE_MASKS = makeByteMasks();

constexpr uint64_t broadcast(uint32_t color) { return uint64_t(color & 0xFF) * 0x0101010101010101ull; }

// Bits 0, 2, 4, ... 14 of x as bits 0 to 7.
unsigned evenBits(unsigned x) {
	x &= 0x5555;
	x = (x | (x >> 1)) & 0x3333;
	x = (x | (x >> 2)) & 0x0F0F;
	return (x | (x >> 4)) & 0x00FF;
}

// Codes 32 to 34 load the first code - 30 slots of the frame's colour table;
// the slots they do not load keep what earlier blocks put there. The table
// is one word, slot k in bits 8k to 8k + 7, so that it stays in a register.
// The block comes back as two words of eight pixels (rows 0-1 and 2-3),
// computed eight pixels at a time: each pixel's slot bits are widened to
// byte masks that select between the colours.
bool colorPixels(Streams &s, uint8_t code, uint32_t &table, uint64_t pixels[2]) {
	const int loaded = code - 30;
	const uint8_t *values = s.data.take(loaded);
	if (!values) {
		return false;
	}
	uint32_t loadedSlots = 0;
	for (int k = 0; k < loaded; ++k) {
		loadedSlots |= uint32_t(values[k]) << (8 * k);
	}
	// A block that loads every slot does not depend on the blocks before it.
	table = loaded == 4 ? loadedSlots : (table & (~0u << (8 * loaded))) | loadedSlots;
	const uint64_t c0 = broadcast(table), c1 = broadcast(table >> 8);
	if (code == BLOCK_TWO_COLORS) {
		uint16_t mask;
		if (!s.mask.readUint16LE(mask)) {
			return false;
		}
		// Bit i of the mask selects slot 1 for pixel i.
		pixels[0] = c0 ^ (BYTE_MASKS[mask & 0xFF] & (c0 ^ c1));
		pixels[1] = c0 ^ (BYTE_MASKS[mask >> 8] & (c0 ^ c1));
		return true;
	}
	uint32_t mask;
	if (!s.mask.readUint32LE(mask)) {
		return false;
	}
	const uint64_t c2 = broadcast(table >> 16), c3 = broadcast(table >> 24);
	// Bits 2i and 2i + 1 of the mask are pixel i's slot: low bit l, high h.
	for (int half = 0; half < 2; ++half) {
		const unsigned bits = (mask >> (16 * half)) & 0xFFFF;
		const uint64_t l = BYTE_MASKS[evenBits(bits)], h = BYTE_MASKS[evenBits(bits >> 1)];
		pixels[half] = c0 ^ (l & (c0 ^ c1)) ^ (h & (c0 ^ c2)) ^ (l & h & (c0 ^ c1 ^ c2 ^ c3));
	}
	return true;
}

bool decodeColors(Streams &s, uint8_t code, uint32_t &colors, Patch &patch) {
	uint64_t pixels[2];
	if (!colorPixels(s, code, colors, pixels)) {
		return false;
	}
	memcpy(patch.px, pixels, sizeof(pixels));
	patch.written = ALL_PIXELS;
	return true;
}

bool decodeBlock(uint8_t code, Streams &s, const Canvas &cv, int x, int y, uint32_t &colors,
                 Patch &patch) {
	switch (code) {
	case BLOCK_KEEP:
		return true;
	case BLOCK_MASKED:
		return decodeMasked(s, patch);
	case BLOCK_FILL:
		return decodeFill(s, patch);
	case BLOCK_RAW:
		return decodeRaw(s, patch);
	case BLOCK_MOTION:
		return decodeMotion(s, cv, x, y, patch);
	case BLOCK_QUARTERS:
		return decodeQuarters(s, cv, x, y, patch);
	case BLOCK_TWO_COLORS:
	case BLOCK_THREE_COLORS:
	case BLOCK_FOUR_COLORS:
		return decodeColors(s, code, colors, patch);
	default:
		puts("unknown type #############");
		return true;
	}
}

// A block wholly inside the image, written straight into the working image
// with the same result as decodeBlock and storePatch, but without staging
// its pixels: this is where nearly all the time of a frame goes.
enum class Direct { DONE, OUT_OF_DATA, STAGED };

// Copies a side x side area, side 2 or 4, between images of the same pitch.
void copySquare(uint8_t *dst, const uint8_t *src, size_t pitch, int side) {
	for (int r = 0; r < side; ++r, dst += pitch, src += pitch) {
		if (side == 4) {
			memcpy(dst, src, 4);
		} else {
			memcpy(dst, src, 2);
		}
	}
}

void fillSquare(uint8_t *dst, uint8_t color, size_t pitch, int side) {
	for (int r = 0; r < side; ++r, dst += pitch) {
		if (side == 4) {
			memset(dst, color, 4);
		} else {
			memset(dst, color, 2);
		}
	}
}

// The data and motion bytes that a quarters selector consumes.
struct QuarterNeeds {
	uint8_t data, motion;
};

constexpr std::array<QuarterNeeds, 256> makeQuarterNeeds() {
	std::array<QuarterNeeds, 256> needs{};
	for (int selector = 0; selector < 256; ++selector) {
		for (int q = 0; q < 4; ++q) {
			const int action = (selector >> (6 - 2 * q)) & 3;
			needs[selector].data += action == QUARTER_FILL ? 1 : action == QUARTER_RAW ? 4 : 0;
			needs[selector].motion += action == QUARTER_MOTION ? 1 : 0;
		}
	}
	return needs;
}
constexpr std::array<QuarterNeeds, 256> QUARTER_NEEDS = makeQuarterNeeds();

// The block's data and motion bytes are taken before anything is written, so
// that a quarter that runs out leaves the whole block as it was, as on the
// staged path; the quarters then consume them in quarter order.
Direct quartersInterior(Streams &s, const Canvas &cv, int x, int y, uint8_t *dst) {
	uint8_t selector;
	if (!s.mask.readByte(selector)) {
		return Direct::OUT_OF_DATA;
	}
	const uint8_t *data = s.data.take(QUARTER_NEEDS[selector].data);
	const uint8_t *motion = s.motion.take(QUARTER_NEEDS[selector].motion);
	if (!data || !motion) {
		return Direct::OUT_OF_DATA;
	}
	const size_t pitch = size_t(cv.width);
	for (int q = 0; q < 4; ++q) {
		const int ox = (q & 1) * 2, oy = (q >> 1) * 2;
		uint8_t *quarter = dst + oy * pitch + ox;
		switch ((selector >> (6 - 2 * q)) & 3) {
		case QUARTER_FILL:
			fillSquare(quarter, *data++, pitch, 2);
			break;
		case QUARTER_MOTION: {
			const uint8_t *src = motionSource(cv, Area{x + ox, y + oy, 2, 2}, *motion++);
			if (src) {
				copySquare(quarter, src, pitch, 2);
			}
			break;
		}
		case QUARTER_RAW:
			memcpy(quarter, data, 2);
			memcpy(quarter + pitch, data + 2, 2);
			data += 4;
			break;
		default:
			break;
		}
	}
	return Direct::DONE;
}

Direct decodeInterior(uint8_t code, Streams &s, const Canvas &cv, int x, int y,
                      uint32_t &colors) {
	const size_t pitch = size_t(cv.width);
	uint8_t *const dst = cv.work + size_t(y) * pitch + x;
	switch (code) {
	case BLOCK_KEEP:
		return Direct::DONE;
	case BLOCK_FILL: {
		uint8_t color;
		if (!s.data.readByte(color)) {
			return Direct::OUT_OF_DATA;
		}
		fillSquare(dst, color, pitch, 4);
		return Direct::DONE;
	}
	case BLOCK_RAW: {
		const uint8_t *data = s.data.take(16);
		if (!data) {
			return Direct::OUT_OF_DATA;
		}
		for (int r = 0; r < 4; ++r) {
			memcpy(dst + r * pitch, data + 4 * r, 4);
		}
		return Direct::DONE;
	}
	case BLOCK_MOTION: {
		uint8_t motion;
		if (!s.motion.readByte(motion)) {
			return Direct::OUT_OF_DATA;
		}
		if (const uint8_t *src = motionSource(cv, Area{x, y, 4, 4}, motion)) {
			copySquare(dst, src, pitch, 4);
		}
		return Direct::DONE;
	}
	case BLOCK_QUARTERS:
		return quartersInterior(s, cv, x, y, dst);
	case BLOCK_TWO_COLORS:
	case BLOCK_THREE_COLORS:
	case BLOCK_FOUR_COLORS: {
		uint64_t pixels[2];
		if (!colorPixels(s, code, colors, pixels)) {
			return Direct::OUT_OF_DATA;
		}
		const uint8_t *rows = reinterpret_cast<const uint8_t *>(pixels);
		for (int r = 0; r < 4; ++r) {
			memcpy(dst + r * pitch, rows + 4 * r, 4);
		}
		return Direct::DONE;
	}
	default:
		return Direct::STAGED;
	}
}

// Visits the block grid in block order. The grid covers the coded area
// rounded up to whole blocks; pixels of a block outside the image are not
// written. A block whose streams run out stops the decode: it and every
// block after it keep the previous image.
void decodeBlocks(const Canvas &cv, Streams &s) {
	uint32_t colors = 0;
	// The loop's own state in locals, out of reach of the pixel stores, which
	// could alias anything in memory: otherwise every block reloads it.
	ByteReader codes = s.code;
	const int width = cv.width, height = cv.codedHeight;
	for (int y = 0; y < height; y += 4) {
		const bool wholeRows = y + 4 <= height;
		for (int x = 0; x < width; x += 4) {
			uint8_t code;
			if (!codes.readByte(code)) {
				return;
			}
			if (wholeRows && x + 4 <= width) {
				const Direct d = decodeInterior(code, s, cv, x, y, colors);
				if (d == Direct::OUT_OF_DATA) {
					return;
				}
				if (d == Direct::DONE) {
					continue;
				}
			}
			Patch patch;
			if (!decodeBlock(code, s, cv, x, y, colors, patch)) {
				return;
			}
			if (patch.written) {
				storePatch(cv, x, y, patch);
			}
		}
		fflush(stdout);
	}
}

// A stream starting at offset, running to the end of the buffer: a stream
// that is shorter than its codes need runs on into the next one.
ByteReader streamAt(const uint8_t *buf, uint32_t capacity, uint64_t offset) {
	return ByteReader(buf + std::min<uint64_t>(offset, capacity), buf + capacity);
}

// A size field cut off by the end of the buffer reads as 0.
uint32_t sizeField(const uint8_t *buf, uint32_t capacity, uint32_t offset) {
	uint32_t value = 0;
	streamAt(buf, capacity, offset).readUint32LE(value);
	return value;
}

} // namespace

void Player::decodeBlockFrame(uint8_t *buf, uint32_t size, uint32_t capacity) {
	// Motion reads the previous image and blocks write the coded rows, both
	// within the capacity.
	assert(capacity <= frameSize && uint64_t(width) * codedHeight <= capacity);
	puts("---------------------------");
	decodeZlibFrame(buf, size, capacity);
	decodeBlockLayout(buf, capacity);
}

void Player::decodeBlockLayout(uint8_t *buf, uint32_t capacity) {
	assert(capacity <= frameSize && uint64_t(width) * codedHeight <= capacity);
	uint8_t *work = static_cast<uint8_t *>(malloc(std::max<size_t>(capacity, 1)));

	const uint32_t codeSize = uint32_t(width) * codedHeight / 16;
	const uint32_t dataSize = sizeField(buf, capacity, 0);
	const uint32_t motSize = sizeField(buf, capacity, 4);
	const uint32_t maskSize = sizeField(buf, capacity, 8);
	printf("codeSize = %08X\n", codeSize);
	printf("dataSize = %08X\n", dataSize);
	printf("motSize = %08X\n", motSize);
	printf("maskSize = %08X\n", maskSize);

	if (work) {
		memcpy(work, frameBuffer, capacity);
		const uint64_t dataStart = 12 + uint64_t(codeSize);
		const uint64_t motStart = dataStart + dataSize;
		const uint64_t maskStart = motStart + motSize;
		Streams streams{streamAt(buf, capacity, 12), streamAt(buf, capacity, dataStart),
		                streamAt(buf, capacity, motStart), streamAt(buf, capacity, maskStart)};
		decodeBlocks(Canvas{frameBuffer, work, capacity, width, codedHeight}, streams);
		memcpy(buf, work, capacity);
		free(work);
	} else {
		// Without room for the working image the frame shows the previous one.
		memcpy(buf, frameBuffer, capacity);
	}
	puts("decode done");
	fflush(stdout);
}
