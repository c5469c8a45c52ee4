#include "bytereader.h"
#include "player.h"

#include <zlib.h>

#include <algorithm>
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
void copyMotion(const Canvas &cv, int bx, int by, int ox, int oy, int side, uint8_t motion,
                Patch &patch) {
	const Area a = clipToImage(cv, bx + ox, by + oy, side, side);
	if (a.w <= 0 || a.h <= 0) {
		return;
	}
	const int mx = (motion >> 4) & 7;
	const int my = motion & 7;
	const int64_t sx = a.x + ((motion & 0x80) ? -mx : mx);
	const int64_t sy = a.y + ((motion & 0x08) ? -my : my);
	const int64_t first = sy * cv.width + sx;
	const int64_t last = (sy + a.h - 1) * cv.width + sx + a.w - 1;
	if (sy < 0 || first < 0 || last >= cv.size) {
		return;
	}
	for (int r = 0; r < a.h; ++r) {
		for (int c = 0; c < a.w; ++c) {
			const int i = (oy + r) * 4 + ox + c;
			patch.px[i] = cv.prev[first + int64_t(r) * cv.width + c];
			patch.written |= uint16_t(1u << i);
		}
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

void setQuarter(Patch &patch, int ox, int oy, const uint8_t values[4]) {
	for (int k = 0; k < 4; ++k) {
		const int i = (oy + k / 2) * 4 + ox + k % 2;
		patch.px[i] = values[k];
		patch.written |= uint16_t(1u << i);
	}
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

// Codes 32 to 34 load the first code - 30 slots of the frame's colour table;
// the slots they do not load keep what earlier blocks put there.
bool decodeColors(Streams &s, uint8_t code, uint8_t colors[4], Patch &patch) {
	const int loaded = code - 30;
	const uint8_t *values = s.data.take(loaded);
	if (!values) {
		return false;
	}
	memcpy(colors, values, loaded);
	if (code == BLOCK_TWO_COLORS) {
		uint16_t mask;
		if (!s.mask.readUint16LE(mask)) {
			return false;
		}
		for (int i = 0; i < 16; ++i) {
			patch.px[i] = colors[(mask >> i) & 1];
		}
	} else {
		uint32_t mask;
		if (!s.mask.readUint32LE(mask)) {
			return false;
		}
		for (int i = 0; i < 16; ++i) {
			patch.px[i] = colors[(mask >> (2 * i)) & 3];
		}
	}
	patch.written = ALL_PIXELS;
	return true;
}

bool decodeBlock(uint8_t code, Streams &s, const Canvas &cv, int x, int y, uint8_t colors[4],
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

// Visits the block grid in block order. The grid covers the coded area
// rounded up to whole blocks; pixels of a block outside the image are not
// written. A block whose streams run out stops the decode: it and every
// block after it keep the previous image.
void decodeBlocks(const Canvas &cv, Streams &s) {
	uint8_t colors[4] = {};
	for (int y = 0; y < cv.codedHeight; y += 4) {
		for (int x = 0; x < cv.width; x += 4) {
			uint8_t code;
			Patch patch;
			if (!s.code.readByte(code) || !decodeBlock(code, s, cv, x, y, colors, patch)) {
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
