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

// The helpers of the block loop are small and called once per block or
// quarter; inlined into it, their arguments stay in registers.
#define BLOCK_HELPER [[gnu::always_inline]] inline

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

// The previous image, which motion reads, and the image being built. Both
// hold `size` bytes; blocks write only inside the coded area.
struct Canvas {
	const uint8_t *prev;
	uint8_t *work;
	uint32_t size;
	int width;
	int codedHeight;
};

// The data, motion and mask streams, which the blocks read; the code stream
// is read a row of blocks at a time.
enum Stream { DATA, MOTION, MASK };
using Streams = StreamCursors<3>;

// The block being decoded: where it lies in the image, where its top-left
// pixel lies in the working image, and how many of its columns and rows lie
// inside the coded image (4 and 4 except in the last column or row of blocks
// of an image whose sizes are not multiples of 4). Every write of a block
// goes through the store helpers below, which keep it to those columns and
// rows: this is the only place where a block is clipped. That a block is
// whole (WHOLE), as all but the last column and row of blocks are, is known
// at compile time, so that its clipping folds away; each block code has one
// implementation, made for both kinds of block.
template <bool WHOLE> struct Block {
	uint8_t *origin;
	size_t pitch;
	int x, y;
	int colsInside, rowsInside;
	int cols() const { return WHOLE ? 4 : colsInside; }
	int rows() const { return WHOLE ? 4 : rowsInside; }
};

// A side x side piece of a block (the whole block, or a quarter) whose
// top-left pixel lies at column ox, row oy of the block, cut to the part
// inside the image: w or h is 0 or less when none of it is.
struct Piece {
	int ox, oy, w, h;
	bool empty() const { return w <= 0 || h <= 0; }
};

template <class B>
BLOCK_HELPER Piece pieceOf(const B &b, int ox, int oy, int side) {
	return {ox, oy, std::min(side, b.cols() - ox), std::min(side, b.rows() - oy)};
}

// Copies the piece's pixels from src, whose rows lie srcPitch bytes apart.
// A whole piece, the common case, is SIDE fixed-size row copies.
template <int SIDE, class B>
BLOCK_HELPER void copyPiece(const B &b, const Piece &p, const uint8_t *src, size_t srcPitch) {
	uint8_t *dst = b.origin + size_t(p.oy) * b.pitch + size_t(p.ox);
	if (p.w == SIDE && p.h == SIDE) {
		for (int r = 0; r < SIDE; ++r) {
			memcpy(dst + r * b.pitch, src + r * srcPitch, SIDE);
		}
		return;
	}
	if (p.empty()) {
		return;
	}
	for (int r = 0; r < p.h; ++r) {
		memcpy(dst + r * b.pitch, src + r * srcPitch, size_t(p.w));
	}
}

// Every row of the piece takes the same SIDE pixels of one colour.
template <int SIDE, class B> BLOCK_HELPER void fillPiece(const B &b, const Piece &p, uint8_t color) {
	uint8_t row[SIDE];
	memset(row, color, SIDE);
	copyPiece<SIDE>(b, p, row, 0);
}

// Writes the pixels of a 16-pixel block image whose bits are set in
// `selected` (bit i is pixel i in pixel order).
template <class B>
BLOCK_HELPER void storeSelected(const B &b, const uint8_t px[16], uint16_t selected) {
	const unsigned inside = (1u << b.cols()) - 1;
	for (int r = 0; r < b.rows(); ++r) {
		uint8_t *row = b.origin + r * b.pitch;
		const unsigned rowBits = (selected >> (4 * r)) & inside;
		for (int c = 0; c < 4; ++c) {
			if (rowBits & (1u << c)) {
				row[c] = px[4 * r + c];
			}
		}
	}
}

// A motion byte's displacement: bit 7 is the sign of dx (set: to the left),
// bits 6-4 its magnitude; bit 3 the sign of dy (set: upwards), bits 2-0 its
// magnitude. Looked up, because motion bytes vary too much for branches.
struct Displacement {
	int8_t dx, dy;
};

constexpr std::array<Displacement, 256> makeDisplacements() {
	std::array<Displacement, 256> table{};
	for (int motion = 0; motion < 256; ++motion) {
		const int mx = (motion >> 4) & 7, my = motion & 7;
		table[motion].dx = int8_t((motion & 0x80) ? -mx : mx);
		table[motion].dy = int8_t((motion & 0x08) ? -my : my);
	}
	return table;
}
constexpr std::array<Displacement, 256> DISPLACEMENTS = makeDisplacements();

// Motion policy. Sources are always the previous image, never the one being
// built. Addressing is linear, so a source that crosses the left or right
// edge continues in the neighbouring row. A source that would start above
// the first row or before the first pixel, or end past the last byte of the
// previous image, lies outside it: the block or quarter keeps its pixels, and
// its motion byte stays consumed so that the streams stay in step. Only the
// part of a piece inside the image is copied, and only its source counts.
//
// The source of the piece of block b moved by the motion byte, or null when
// it lies outside the previous image.
template <class B>
BLOCK_HELPER const uint8_t *motionSource(const Canvas &cv, const B &b, const Piece &p, uint8_t motion) {
	const Displacement d = DISPLACEMENTS[motion];
	const int64_t sx = b.x + p.ox + d.dx;
	const int64_t sy = b.y + p.oy + d.dy;
	const int64_t first = sy * cv.width + sx;
	const int64_t last = first + int64_t(p.h - 1) * cv.width + p.w - 1;
	if (sy < 0 || first < 0 || last >= cv.size) {
		return nullptr;
	}
	return cv.prev + first;
}

template <int SIDE, class B>
BLOCK_HELPER void movePiece(const Canvas &cv, const B &b, int ox, int oy, uint8_t motion) {
	const Piece p = pieceOf(b, ox, oy, SIDE);
	if (p.empty()) {
		return;
	}
	if (const uint8_t *src = motionSource(cv, b, p, motion)) {
		copyPiece<SIDE>(b, p, src, size_t(cv.width));
	}
}

// Each code below first takes every byte it needs from its streams and
// returns false, having written nothing, when one of them has run out; only
// then does it write the block.

template <class B>
BLOCK_HELPER bool decodeMasked(Streams &s, const B &b) {
	uint16_t mask;
	const uint8_t *data;
	if (!s.readUint16LE(MASK, mask) || !s.take(DATA, __builtin_popcount(mask), data)) {
		return false;
	}
	// Most significant bit first: bit 15 is pixel 0.
	uint8_t px[16] = {};
	uint16_t selected = 0;
	for (int i = 0; i < 16; ++i) {
		if (mask & (0x8000u >> i)) {
			px[i] = *data++;
			selected |= uint16_t(1u << i);
		}
	}
	storeSelected(b, px, selected);
	return true;
}

template <class B>
BLOCK_HELPER bool decodeFill(Streams &s, const B &b) {
	uint8_t color;
	if (!s.readByte(DATA, color)) {
		return false;
	}
	fillPiece<4>(b, pieceOf(b, 0, 0, 4), color);
	return true;
}

template <class B>
BLOCK_HELPER bool decodeRaw(Streams &s, const B &b) {
	const uint8_t *data;
	if (!s.take(DATA, 16, data)) {
		return false;
	}
	copyPiece<4>(b, pieceOf(b, 0, 0, 4), data, 4);
	return true;
}

template <class B>
BLOCK_HELPER bool decodeMotion(Streams &s, const Canvas &cv, const B &b) {
	uint8_t motion;
	if (!s.readByte(MOTION, motion)) {
		return false;
	}
	movePiece<4>(cv, b, 0, 0, motion);
	return true;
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
// that a quarter that runs out leaves the whole block as it was; the quarters
// then consume them in quarter order.
template <class B>
BLOCK_HELPER bool decodeQuarters(Streams &s, const Canvas &cv, const B &b) {
	uint8_t selector;
	const uint8_t *data, *motion;
	if (!s.readByte(MASK, selector) || !s.take(DATA, QUARTER_NEEDS[selector].data, data) ||
	    !s.take(MOTION, QUARTER_NEEDS[selector].motion, motion)) {
		return false;
	}
	// The most significant pair of bits is the top-left quarter.
	for (int q = 0; q < 4; ++q) {
		const int ox = (q & 1) * 2, oy = (q >> 1) * 2;
		switch ((selector >> (6 - 2 * q)) & 3) {
		case QUARTER_FILL:
			fillPiece<2>(b, pieceOf(b, ox, oy, 2), *data++);
			break;
		case QUARTER_MOTION:
			movePiece<2>(cv, b, ox, oy, *motion++);
			break;
		case QUARTER_RAW:
			// The quarter's own pixel order: two above, two below.
			copyPiece<2>(b, pieceOf(b, ox, oy, 2), data, 2);
			data += 4;
			break;
		default:
			break;
		}
	}
	return true;
}

// The sixteen pixels of a block in pixel order, as one vector: element i
// is pixel i, whatever the byte order. Plain operators on it compile to SIMD
// instructions where the machine has them.
typedef uint8_t Pixels16 __attribute__((vector_size(16)));
typedef uint16_t Words8 __attribute__((vector_size(16)));
typedef uint32_t Words4 __attribute__((vector_size(16)));

// Four bytes, in their order in memory, as elements 0 to 3.
BLOCK_HELPER Pixels16 fourBytes(const uint8_t *bytes) {
	uint32_t word;
	memcpy(&word, bytes, sizeof(word));
	return Pixels16(Words4{word, 0, 0, 0});
}

// Elements 0 to 3 of v, each repeated four times: a row of a block each.
BLOCK_HELPER Pixels16 eachFourTimes(Pixels16 v) {
	const Pixels16 twice =
	    __builtin_shufflevector(v, v, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
	const Words8 pairs = Words8(twice);
	return Pixels16(__builtin_shufflevector(pairs, pairs, 0, 8, 1, 9, 2, 10, 3, 11));
}

// Elements 0 and 1 of v, each repeated eight times.
BLOCK_HELPER Pixels16 eachEightTimes(Pixels16 v) {
	const Words4 quads = Words4(eachFourTimes(v));
	return Pixels16(__builtin_shufflevector(quads, quads, 0, 4, 1, 5));
}

// 0xFF where an element of a is not 0.
BLOCK_HELPER Pixels16 nonZero(Pixels16 a) { return Pixels16(a != 0); }

// Codes 32 to 34 load the first code - 30 slots of the frame's colour table;
// the slots they do not load keep what earlier blocks put there. The table
// lives in memory order, slot k in byte k, so that it stays in a register
// and its slots can be spread over a vector. Each pixel's slot bits are
// widened to byte masks that select between the colours, for all sixteen
// pixels at once. Each of the three codes is made on its own, so that the
// number of slots it loads is a constant.
template <uint8_t CODE, class B>
BLOCK_HELPER bool decodeColors(Streams &s, Pixels16 &table, const B &b) {
	constexpr int loaded = CODE - 30;
	const uint8_t *values, *maskBytes;
	if (!s.take(DATA, loaded, values) ||
	    !s.take(MASK, CODE == BLOCK_TWO_COLORS ? 2 : 4, maskBytes)) {
		return false;
	}
	uint8_t fresh[4] = {};
	memcpy(fresh, values, loaded);
	// A block that loads every slot does not depend on the blocks before it.
	if constexpr (loaded == 4) {
		table = fourBytes(fresh);
	} else {
		const Pixels16 kept = {0, 0, loaded == 2 ? 0xFF : 0, 0xFF};
		table = (table & kept) | fourBytes(fresh);
	}
	const Pixels16 c0 = __builtin_shufflevector(table, table, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	                                            0, 0, 0, 0);
	const Pixels16 c1 = __builtin_shufflevector(table, table, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
	                                            1, 1, 1, 1);
	Pixels16 px;
	if constexpr (CODE == BLOCK_TWO_COLORS) {
		// Bit i of the two mask bytes, least significant first, selects
		// slot 1 for pixel i.
		uint8_t four[4] = {maskBytes[0], maskBytes[1], 0, 0};
		const Pixels16 spread = eachEightTimes(fourBytes(four));
		const Pixels16 bit = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
		px = c0 ^ (nonZero(spread & bit) & (c0 ^ c1));
	} else {
		// Mask byte r holds block row r; bits 2c and 2c + 1 are the low and
		// high bit of the slot of the pixel in column c.
		const Pixels16 spread = eachFourTimes(fourBytes(maskBytes));
		const Pixels16 lowBit = {1, 4, 16, 64, 1, 4, 16, 64, 1, 4, 16, 64, 1, 4, 16, 64};
		const Pixels16 l = nonZero(spread & lowBit), h = nonZero(spread & (lowBit + lowBit));
		const Pixels16 c2 = __builtin_shufflevector(table, table, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
		                                            2, 2, 2, 2, 2, 2);
		const Pixels16 c3 = __builtin_shufflevector(table, table, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
		                                            3, 3, 3, 3, 3, 3);
		px = c0 ^ (l & (c0 ^ c1)) ^ (h & (c0 ^ c2)) ^ (l & h & (c0 ^ c1 ^ c2 ^ c3));
	}
	uint8_t bytes[16];
	memcpy(bytes, &px, sizeof(bytes));
	copyPiece<4>(b, pieceOf(b, 0, 0, 4), bytes, 4);
	return true;
}

// Returns false when the block's streams have run out.
template <class B>
BLOCK_HELPER bool decodeBlock(uint8_t code, Streams &s, const Canvas &cv, const B &b,
                              Pixels16 &colors) {
	switch (code) {
	case BLOCK_KEEP:
		return true;
	case BLOCK_MOTION:
		return decodeMotion(s, cv, b);
	case BLOCK_MASKED:
		return decodeMasked(s, b);
	case BLOCK_FILL:
		return decodeFill(s, b);
	case BLOCK_RAW:
		return decodeRaw(s, b);
	case BLOCK_QUARTERS:
		return decodeQuarters(s, cv, b);
	case BLOCK_TWO_COLORS:
		return decodeColors<BLOCK_TWO_COLORS>(s, colors, b);
	case BLOCK_THREE_COLORS:
		return decodeColors<BLOCK_THREE_COLORS>(s, colors, b);
	case BLOCK_FOUR_COLORS:
		return decodeColors<BLOCK_FOUR_COLORS>(s, colors, b);
	default:
		puts("unknown type #############");
		return true;
	}
}

// Most blocks of a typical frame keep the previous image, among motion
// blocks in no pattern a branch could learn. So the codes of a row of blocks
// are looked at GROUP_BLOCKS at a time, eight per word, and only the blocks
// whose code is not BLOCK_KEEP are visited.
constexpr int GROUP_BLOCKS = 64;

// Bit i is set when code i of the group is not 0.
uint64_t activeBlocks(const uint8_t (&codes)[GROUP_BLOCKS]) {
	constexpr uint64_t LOW7 = 0x7F7F7F7F7F7F7F7Full;
	uint64_t active = 0;
	for (int w = 0; w < GROUP_BLOCKS / 8; ++w) {
		uint64_t word;
		memcpy(&word, codes + 8 * w, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
		word = __builtin_bswap64(word);
#endif
		// Bit 7 of each byte: set when the byte is not 0.
		const uint64_t nonzero = (((word & LOW7) + LOW7) | word) & ~LOW7;
		// Gathers the eight bits 7, 15, ..., 63 into bits 56 to 63.
		const uint64_t gathered = ((nonzero >> 7) * 0x0102040810204080ull) >> 56;
		active |= gathered << (8 * w);
	}
	return active;
}

// Visits the block grid in block order. The grid covers the coded area
// rounded up to whole blocks; pixels of a block outside the image are not
// written. A block whose streams run out stops the decode: it and every
// block after it keep the previous image.
//
// The working image starts as a copy of the previous one. That copy is made
// a row of blocks at a time, just before the row is decoded, so that the
// row is still in the cache when its blocks are written. Returns how many
// bytes from the start of the working image have been copied.
size_t decodeBlocks(const Canvas &canvas, ByteReader codeStream, const Streams &streams) {
	// The loop's state in locals whose address nothing else sees, out of
	// reach of the pixel stores, which could alias anything in memory:
	// otherwise every block reloads its cursors from memory.
	const Canvas cv = canvas;
	Streams s = streams;
	Pixels16 colors = {};
	const size_t pitch = size_t(cv.width);
	const int blocksPerRow = (cv.width + 3) / 4;
	for (int y = 0; y < cv.codedHeight; y += 4) {
		const int rows = std::min(4, cv.codedHeight - y);
		uint8_t *rowOrigin = cv.work + size_t(y) * pitch;
		memcpy(rowOrigin, cv.prev + size_t(y) * pitch, size_t(rows) * pitch);
		const size_t copied = size_t(y + rows) * pitch;
		for (int first = 0; first < blocksPerRow; first += GROUP_BLOCKS) {
			const size_t wanted = size_t(std::min(GROUP_BLOCKS, blocksPerRow - first));
			const size_t present = std::min(wanted, codeStream.remaining());
			uint8_t codes[GROUP_BLOCKS] = {};
			memcpy(codes, codeStream.take(present), present);
			uint64_t active = activeBlocks(codes);
			if (rows == 4 && 4 * (first + int(wanted)) <= cv.width) {
				// Every block of the group is whole: no clipping to decide.
				for (; active != 0; active &= active - 1) {
					const int i = __builtin_ctzll(active);
					const int x = 4 * (first + i);
					if (!decodeBlock(codes[i], s, cv, Block<true>{rowOrigin + x, pitch, x, y, 4, 4},
					                 colors)) {
						return copied;
					}
				}
			}
			for (; active != 0; active &= active - 1) {
				const int x = 4 * (first + __builtin_ctzll(active));
				const uint8_t code = codes[x / 4 - first];
				const int cols = std::min(4, cv.width - x);
				const bool done =
				    cols == 4 && rows == 4
				        ? decodeBlock(code, s, cv, Block<true>{rowOrigin + x, pitch, x, y, 4, 4},
				                      colors)
				        : decodeBlock(code, s, cv,
				                      Block<false>{rowOrigin + x, pitch, x, y, cols, rows}, colors);
				if (!done) {
					return copied;
				}
			}
			if (present < wanted) {
				// The code stream ended inside this group.
				return copied;
			}
		}
		fflush(stdout);
	}
	return size_t(cv.codedHeight) * pitch;
}

// Every stream starts at its offset and runs to the end of the buffer: a
// stream that is shorter than its codes need runs on into the next one. A
// stream that would start past the end is empty.
const uint8_t *streamStart(const uint8_t *buf, uint32_t capacity, uint64_t offset) {
	return buf + std::min<uint64_t>(offset, capacity);
}

ByteReader streamAt(const uint8_t *buf, uint32_t capacity, uint64_t offset) {
	return ByteReader(streamStart(buf, capacity, offset), buf + capacity);
}

// A size field cut off by the end of the buffer reads as 0.
uint32_t sizeField(const uint8_t *buf, uint32_t capacity, uint32_t offset) {
	uint32_t value = 0;
	streamAt(buf, capacity, offset).readUint32LE(value);
	return value;
}

} // namespace

void Player::decodeBlockFrame(uint8_t *buf, uint32_t size, uint32_t capacity, uint8_t **image) {
	puts("---------------------------");
	decodeZlibFrame(buf, size, capacity);
	decodeBlockLayout(buf, capacity, image);
}

void Player::decodeBlockLayout(uint8_t *buf, uint32_t capacity, uint8_t **image) {
	// Motion reads the previous image and blocks write the coded rows, both
	// within the capacity.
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
		const uint64_t dataStart = 12 + uint64_t(codeSize);
		const uint64_t motStart = dataStart + dataSize;
		const uint64_t maskStart = motStart + motSize;
		const Streams streams({streamStart(buf, capacity, dataStart),
		                       streamStart(buf, capacity, motStart),
		                       streamStart(buf, capacity, maskStart)},
		                      buf + capacity);
		const size_t copied = decodeBlocks(Canvas{frameBuffer, work, capacity, width, codedHeight},
		                                   streamAt(buf, capacity, 12), streams);
		// The rows after the last decoded row of blocks, and those below
		// the coded ones, keep the previous image.
		memcpy(work + copied, frameBuffer + copied, capacity - copied);
		memcpy(buf, work, capacity);
	} else {
		// Without room for the working image the frame shows the previous one.
		memcpy(buf, frameBuffer, capacity);
	}
	if (image) {
		*image = work;
	} else {
		free(work);
	}
	puts("decode done");
	fflush(stdout);
}
