// SPDX-License-Identifier: MIT
#include "codecs.h"

#include "blockcodes.h"
#include "invariant.h"
#include "streamcursors.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zirn {

namespace {

InflateOutcome outcomeOf(int result) {
	switch (result) {
	case Z_STREAM_END:
		return InflateOutcome::OK;
	case Z_OK:
	case Z_BUF_ERROR:
		return InflateOutcome::UNFINISHED;
	default:
		return InflateOutcome::ERROR;
	}
}

void noteInflate(const FrameContext &cx, uint32_t capacity, int result, uint32_t produced) {
	if (cx.report) {
		ZlibReport &z = cx.report->zlib;
		z.capacity = capacity;
		z.result = result;
		z.produced = produced;
		z.outcome = outcomeOf(result);
	}
}

} // namespace

// Errors in the stream are not reported to the caller: whatever was
// inflated before them stays.
uint32_t decodeZlibFrame(const FrameContext &cx, uint8_t *buf, uint32_t size, uint32_t capacity) {
	// The payload is the buffer's own, never bytes it has not taken in yet.
	ZIRN_INVARIANT(size <= cx.filled);
	uint8_t *copy = static_cast<uint8_t *>(malloc(size));
	if (!copy) {
		noteInflate(cx, capacity, Z_MEM_ERROR, 0);
		return 0;
	}
	memcpy(copy, buf, size);
	z_stream zs;
	memset(&zs, 0, sizeof(zs));
	zs.next_in = copy;
	zs.avail_in = size;
	zs.next_out = buf;
	zs.avail_out = capacity;
	uint32_t produced = 0;
	const int init = inflateInit(&zs);
	if (init == Z_OK) {
		if (!cx.report) {
			// Only a report tells the outcome; the bytes inflated are the
			// same whether or not the stream's checksum is verified.
			inflateValidate(&zs, 0);
		}
		const int result = inflate(&zs, Z_FINISH);
		produced = uint32_t(zs.total_out);
		noteInflate(cx, capacity, result, produced);
		inflateEnd(&zs);
	} else {
		noteInflate(cx, capacity, init, 0);
	}
	free(copy);
	return produced;
}

void decodeType4Frame(uint8_t *, uint32_t) {}

void decodeType6Frame(uint8_t *, uint32_t, uint32_t) {}

// The block codec, and what it does with a payload that breaks its layout.
//
// The inflated payload lies in the buffer of `capacity` bytes (frameSize);
// the previous image and the working image hold `capacity` bytes too.
// - Streams. The code stream starts at byte 12, the data stream codeSize
//   bytes later, the motion stream dataSize bytes after that and the mask
//   stream motSize bytes after that, summed without overflow; a start past
//   the buffer's end is its end. Every stream runs to the end of the buffer:
//   one that is shorter than its codes need runs on into the next stream's
//   bytes, and maskSize is only logged. Each stream is read through a cursor
//   that cannot pass the buffer's end.
// - Running short. A block whose bytes (its code byte included) are not all
//   in the buffer stops the decode: neither it nor any block after it is
//   written, and they keep the previous image. A block takes every byte it
//   needs before it writes anything. An unknown code consumes its code byte
//   only, and the block keeps the previous image.
// - Writes. A block's pixel (r, c) lies at (y + r) * width + (x + c) of the
//   working image, also when that runs past the right edge into the next
//   row, or below the coded rows of a half-height movie: every such write
//   is kept while it lies inside the working image, and only writes past its
//   end are dropped.
// - Motion. Sources are always the previous image, at the pixel's own offset
//   plus dy * width + dx, so a source that crosses the left or right edge
//   continues in the neighbouring row. A block or quarter whose source would
//   start above the first row or before the first pixel, or whose last
//   written pixel's source lies past the previous image's end, is outside
//   it: it keeps its pixels, and its motion byte stays consumed.
// - A code-33 block selects slot 3 of the colour table as loaded by the last
//   code-34 block of the frame; the table starts at 0 in every frame.
// - When the zlib stage fails, the buffer is read as the layout it holds.
// - Without a working image, the buffer receives the previous image.

namespace {

// The helpers of the block loop are small and called once per block or
// quarter; inlined into it, their arguments stay in registers. The out-of-
// line helpers take only values, so that the loop's state never has its
// address taken.
#define BLOCK_HELPER [[gnu::always_inline]] inline

// The previous image, which motion reads, and the image being built, both
// `size` bytes; and where the rare events of the decode are reported.
struct Canvas {
	const uint8_t *prev;
	uint8_t *work;
	uint32_t size;
	int width;
	int codedHeight;
	int blocksPerRow;
	FILE *log;                // null: none
	BlockReport *report;      // null: none
	uint32_t firstFourColors; // block index of the first code-34 block, for the report
	uint32_t logFrom;         // blocks before this one have been logged already
};

// The data, motion and mask streams, which the blocks read, in the order of
// BlockStream after the code stream; the code stream, read a group of
// blocks at a time, has a cursor of its own, so that the blocks' cursors
// take fewer registers.
using Streams = StreamCursors<STREAM_COUNT - 1>;
using CodeStream = StreamCursors<1>;
constexpr size_t DATA = STREAM_DATA - 1, MOTION = STREAM_MOTION - 1, MASK = STREAM_MASK - 1;

// The block being decoded: where its top-left pixel lies in the working
// image and in the image. That a block is whole (WHOLE: all its pixels lie
// inside the working image, as they do for all blocks but some of the last
// row) is known at compile time, so that the test of each write folds away;
// each block code has one implementation, made for both kinds of block.
template <bool WHOLE, bool REPORTS> struct Block {
	uint8_t *origin;
	size_t pitch;
	int x, y;
	size_t room; // bytes of the working image from origin on
	// The one clipping rule: a write at this offset from origin is kept.
	bool holds(size_t offset) const { return WHOLE || offset < room; }
	uint32_t index(const Canvas &cv) const {
		return uint32_t(y / BLOCK_SIDE) * uint32_t(cv.blocksPerRow) + uint32_t(x / BLOCK_SIDE);
	}
};

// Copies the SIDE x SIDE piece at column ox, row oy of the block from src,
// whose rows lie srcPitch bytes apart.
template <int SIDE, bool WHOLE, bool REPORTS>
BLOCK_HELPER void copyPiece(const Block<WHOLE, REPORTS> &b, int ox, int oy, const uint8_t *src,
                            size_t srcPitch) {
	const size_t at = size_t(oy) * b.pitch + size_t(ox);
	if (WHOLE) {
		for (int r = 0; r < SIDE; ++r) {
			memcpy(b.origin + at + r * b.pitch, src + r * srcPitch, SIDE);
		}
		return;
	}
	for (int r = 0; r < SIDE; ++r) {
		for (int c = 0; c < SIDE; ++c) {
			if (b.holds(at + r * b.pitch + c)) {
				b.origin[at + r * b.pitch + c] = src[r * srcPitch + c];
			}
		}
	}
}

// Every row of the piece takes the same SIDE pixels of one colour.
template <int SIDE, bool WHOLE, bool REPORTS>
BLOCK_HELPER void fillPiece(const Block<WHOLE, REPORTS> &b, int ox, int oy, uint8_t color) {
	uint8_t row[SIDE];
	memset(row, color, SIDE);
	copyPiece<SIDE>(b, ox, oy, row, 0);
}

// Writes the pixels of a 16-pixel block image whose bits are set in
// `selected` (bit i is pixel i in pixel order).
template <bool WHOLE, bool REPORTS>
BLOCK_HELPER void storeSelected(const Block<WHOLE, REPORTS> &b, const uint8_t px[BLOCK_PIXELS],
                                uint16_t selected) {
	for (int r = 0; r < BLOCK_SIDE; ++r) {
		uint8_t *row = b.origin + r * b.pitch;
		const unsigned rowBits = (selected >> (BLOCK_SIDE * r)) & 0xF;
		for (int c = 0; c < BLOCK_SIDE; ++c) {
			if ((rowBits & (1u << c)) && b.holds(r * b.pitch + c)) {
				row[c] = px[BLOCK_SIDE * r + c];
			}
		}
	}
}

// A motion byte's displacement, looked up, because motion bytes vary too
// much for branches.
struct Displacement {
	int8_t dx, dy;
};

constexpr std::array<Displacement, 256> makeDisplacements() {
	std::array<Displacement, 256> table{};
	for (int motion = 0; motion < 256; ++motion) {
		table[motion].dx = int8_t(motionDx(uint8_t(motion)));
		table[motion].dy = int8_t(motionDy(uint8_t(motion)));
	}
	return table;
}
constexpr std::array<Displacement, 256> DISPLACEMENTS = makeDisplacements();

// The offset from the block's origin of the last pixel of the piece that
// lies inside the working image, or -1 when none does.
template <int SIDE, bool WHOLE, bool REPORTS>
BLOCK_HELPER int64_t lastHeld(const Block<WHOLE, REPORTS> &b, int ox, int oy) {
	const int64_t at = int64_t(oy) * int64_t(b.pitch) + ox;
	if (WHOLE) {
		return at + (SIDE - 1) * int64_t(b.pitch) + SIDE - 1;
	}
	int64_t last = -1;
	for (int r = 0; r < SIDE; ++r) {
		for (int c = 0; c < SIDE; ++c) {
			const int64_t offset = at + r * int64_t(b.pitch) + c;
			if (b.holds(size_t(offset))) {
				last = std::max(last, offset);
			}
		}
	}
	return last;
}

template <int SIDE, bool WHOLE, bool REPORTS>
BLOCK_HELPER void movePiece(const Canvas &cv, const Block<WHOLE, REPORTS> &b, int ox, int oy,
                            uint8_t motion) {
	const int64_t last = lastHeld<SIDE>(b, ox, oy);
	if (last < 0) {
		return;
	}
	const Displacement d = DISPLACEMENTS[motion];
	const int64_t origin = int64_t(b.y) * cv.width + b.x;
	const int64_t shift = int64_t(d.dy) * cv.width + d.dx;
	const int64_t first = origin + int64_t(oy) * cv.width + ox + shift;
	if (b.y + oy + d.dy < 0 || first < 0 || origin + last + shift >= cv.size) {
		if constexpr (REPORTS) {
			(SIDE == BLOCK_SIDE ? cv.report->motionOutsideBlock : cv.report->motionOutsideQuarter)
			    .note(b.index(cv));
		}
		return;
	}
	copyPiece<SIDE>(b, ox, oy, cv.prev + first, size_t(cv.width));
}

// Each code below first takes every byte it needs from its streams and
// returns false, having written nothing, when one of them has run out; only
// then does it write the block.

// The set bits of a mask, counted in registers: without a popcount
// instruction in the target's base set, __builtin_popcount is a call.
BLOCK_HELPER unsigned bitsSet(uint16_t mask) {
	unsigned v = mask;
	v = v - ((v >> 1) & 0x5555u);
	v = (v & 0x3333u) + ((v >> 2) & 0x3333u);
	v = (v + (v >> 4)) & 0x0F0Fu;
	return (v + (v >> 8)) & 0x1Fu;
}

// Words whose byte j is the byte at bytes + j, and back, whatever the byte
// order.
BLOCK_HELPER uint64_t loadBytes64(const uint8_t *bytes) {
	uint64_t word;
	memcpy(&word, bytes, sizeof(word));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	word = __builtin_bswap64(word);
#endif
	return word;
}
BLOCK_HELPER uint32_t loadBytes32(const uint8_t *bytes) {
	uint32_t word;
	memcpy(&word, bytes, sizeof(word));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	word = __builtin_bswap32(word);
#endif
	return word;
}
BLOCK_HELPER void storeBytes32(uint8_t *bytes, uint32_t word) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	word = __builtin_bswap32(word);
#endif
	memcpy(bytes, &word, sizeof(word));
}

// A masked block's data bytes spread over the pixels of its mask eight
// pixels (two rows) at a time, in a 64-bit word whose byte j is pixel j: the
// bytes start at the low end, and each moves up to its pixel's place in
// three steps of 4, 2 and 1 places, each step taken by the bytes whose
// distance has that bit. With the longest step first, no byte ever lands on
// one that stays (spreadsAreRight checks every mask byte).
constexpr int SPREAD_STEPS[3] = {4, 2, 1};

struct Spread {
	uint64_t moves[3]; // the bytes that move at each step, where they stand before it
	uint64_t selected; // the pixels that take a data byte
};

// For a mask byte whose bit 7 is pixel 0.
constexpr std::array<Spread, 256> makeSpreads() {
	std::array<Spread, 256> spreads{};
	for (int m = 0; m < 256; ++m) {
		int place[8] = {}, distance[8] = {}, count = 0;
		for (int j = 0; j < 8; ++j) {
			if (m & (0x80 >> j)) {
				spreads[m].selected |= 0xFFull << (8 * j);
				place[count] = count;
				distance[count] = j - count;
				++count;
			}
		}
		for (int step = 0; step < 3; ++step) {
			for (int e = 0; e < count; ++e) {
				if (distance[e] & SPREAD_STEPS[step]) {
					spreads[m].moves[step] |= 0xFFull << (8 * place[e]);
					place[e] += SPREAD_STEPS[step];
				}
			}
		}
	}
	return spreads;
}
constexpr std::array<Spread, 256> SPREADS = makeSpreads();

// The first `count` bytes of `bytes` (byte e the e-th data byte), each moved
// to the place of its pixel; the other places hold 0.
constexpr uint64_t spreadBytes(uint64_t bytes, unsigned count, const Spread &spread) {
	uint64_t x = bytes & (((1ull << (4 * count)) << (4 * count)) - 1);
	for (int step = 0; step < 3; ++step) {
		const uint64_t moving = x & spread.moves[step];
		x = (x ^ moving) | (moving << (8 * SPREAD_STEPS[step]));
	}
	return x;
}

constexpr bool spreadsAreRight() {
	for (int m = 0; m < 256; ++m) {
		unsigned count = 0;
		for (int j = 0; j < 8; ++j) {
			count += (m >> j) & 1;
		}
		// Data byte e is e + 1.
		const uint64_t x = spreadBytes(0x0807060504030201ull, count, SPREADS[m]);
		unsigned next = 1;
		for (int j = 0; j < 8; ++j) {
			const unsigned want = (m & (0x80 >> j)) ? next++ : 0;
			if (((x >> (8 * j)) & 0xFF) != want) {
				return false;
			}
		}
	}
	return true;
}
static_assert(spreadsAreRight(), "a masked block's data bytes reach their pixels");

// A whole block's masked pixels without a branch on the mask, whose bits
// follow no pattern: each half of the block (two rows) takes its data bytes
// spread over its mask's pixels and its own pixels elsewhere. (Built a byte
// at a time in memory and read back as rows, a masked block took twice as
// long.) All four rows are read before any is written, as rows overlap in
// an image narrower than a block.
template <bool REPORTS>
BLOCK_HELPER void storeMasked(const Streams &s, const Block<true, REPORTS> &b, uint16_t mask,
                              const uint8_t *data) {
	const unsigned count = bitsSet(mask);
	// The buffer holds sixteen bytes from data on, or they are copied.
	uint8_t fresh[BLOCK_PIXELS] = {};
	const uint8_t *bytes = data;
	if (count + s.available(DATA) < BLOCK_PIXELS) {
		memcpy(fresh, data, count);
		bytes = fresh;
	}
	// Most significant bit first: bit 15 is pixel 0.
	const unsigned upper = mask >> 8, lower = mask & 0xFFu;
	const unsigned upperCount = bitsSet(uint16_t(upper));
	uint32_t rows[BLOCK_SIDE];
	for (int r = 0; r < BLOCK_SIDE; ++r) {
		rows[r] = loadBytes32(b.origin + r * b.pitch);
	}
	const uint64_t halves[2] = {
	    spreadBytes(loadBytes64(bytes), upperCount, SPREADS[upper]),
	    spreadBytes(loadBytes64(bytes + upperCount), count - upperCount, SPREADS[lower])};
	const uint64_t selected[2] = {SPREADS[upper].selected, SPREADS[lower].selected};
	for (int h = 0; h < 2; ++h) {
		const uint64_t own = rows[2 * h] | uint64_t(rows[2 * h + 1]) << 32;
		const uint64_t px = (own & ~selected[h]) | halves[h];
		rows[2 * h] = uint32_t(px);
		rows[2 * h + 1] = uint32_t(px >> 32);
	}
	for (int r = 0; r < BLOCK_SIDE; ++r) {
		storeBytes32(b.origin + r * b.pitch, rows[r]);
	}
}

template <bool WHOLE, bool REPORTS>
BLOCK_HELPER bool decodeMasked(Streams &s, const Block<WHOLE, REPORTS> &b) {
	uint16_t mask;
	const uint8_t *data;
	if (!s.readUint16LE(MASK, mask) ||
	    !s.take(DATA, bitsSet(mask), data)) {
		return false;
	}
	if constexpr (WHOLE) {
		storeMasked(s, b, mask, data);
		return true;
	}
	// Most significant bit first: bit 15 is pixel 0.
	uint8_t px[BLOCK_PIXELS] = {};
	uint16_t selected = 0;
	for (int i = 0; i < BLOCK_PIXELS; ++i) {
		if (mask & (0x8000u >> i)) {
			px[i] = *data++;
			selected |= uint16_t(1u << i);
		}
	}
	storeSelected(b, px, selected);
	return true;
}

template <bool WHOLE, bool REPORTS>
BLOCK_HELPER bool decodeFill(Streams &s, const Block<WHOLE, REPORTS> &b) {
	uint8_t color;
	if (!s.readByte(DATA, color)) {
		return false;
	}
	fillPiece<BLOCK_SIDE>(b, 0, 0, color);
	return true;
}

template <bool WHOLE, bool REPORTS>
BLOCK_HELPER bool decodeRaw(Streams &s, const Block<WHOLE, REPORTS> &b) {
	const uint8_t *data;
	if (!s.take(DATA, BLOCK_PIXELS, data)) {
		return false;
	}
	copyPiece<BLOCK_SIDE>(b, 0, 0, data, BLOCK_SIDE);
	return true;
}

template <bool WHOLE, bool REPORTS>
BLOCK_HELPER bool decodeMotion(Streams &s, const Canvas &cv, const Block<WHOLE, REPORTS> &b) {
	uint8_t motion;
	if (!s.readByte(MOTION, motion)) {
		return false;
	}
	movePiece<BLOCK_SIDE>(cv, b, 0, 0, motion);
	return true;
}

// The data and motion bytes that a quarters selector consumes.
struct QuarterNeeds {
	uint8_t data, motion;
};

constexpr std::array<QuarterNeeds, 256> makeQuarterNeeds() {
	std::array<QuarterNeeds, 256> needs{};
	for (int selector = 0; selector < 256; ++selector) {
		for (int q = 0; q < QUARTERS; ++q) {
			const QuarterAction action = quarterAction(uint8_t(selector), q);
			needs[selector].data += action == QUARTER_FILL  ? 1
			                        : action == QUARTER_RAW ? QUARTER_SIDE * QUARTER_SIDE
			                                                : 0;
			needs[selector].motion += action == QUARTER_MOTION ? 1 : 0;
		}
	}
	return needs;
}
constexpr std::array<QuarterNeeds, 256> QUARTER_NEEDS = makeQuarterNeeds();


// The block's data and motion bytes are taken before anything is written, so
// that a quarter that runs out leaves the whole block as it was; the quarters
// then consume them in quarter order.
template <bool WHOLE, bool REPORTS>
BLOCK_HELPER bool decodeQuarters(Streams &s, const Canvas &cv, const Block<WHOLE, REPORTS> &b) {
	uint8_t selector;
	const uint8_t *data, *motion;
	if (!s.readByte(MASK, selector) ||
	    !s.take(DATA, QUARTER_NEEDS[selector].data, data) ||
	    !s.take(MOTION, QUARTER_NEEDS[selector].motion, motion)) {
		return false;
	}
	// Unrolled, so that each quarter's place is a constant: left to its
	// heuristics, the compiler may keep the loop, at half the speed.
#pragma GCC unroll 4
	for (int q = 0; q < QUARTERS; ++q) {
		const int ox = quarterX(q), oy = quarterY(q);
		switch (quarterAction(selector, q)) {
		case QUARTER_FILL:
			fillPiece<QUARTER_SIDE>(b, ox, oy, *data++);
			break;
		case QUARTER_MOTION:
			movePiece<QUARTER_SIDE>(cv, b, ox, oy, *motion++);
			break;
		case QUARTER_RAW:
			// The quarter's own pixel order: two above, two below.
			copyPiece<QUARTER_SIDE>(b, ox, oy, data, QUARTER_SIDE);
			data += QUARTER_SIDE * QUARTER_SIDE;
			break;
		case QUARTER_KEEP:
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

// The first N of the bytes as elements 0 to N - 1, the rest 0. Put together
// in a register: a load of a word whose bytes were stored one or two at a
// time waits until the stores have left the core (a three-colour block took
// twice as long as a four-colour one).
template <int N> BLOCK_HELPER Pixels16 firstBytes(const uint8_t *bytes) {
	uint32_t word = 0;
	for (int k = 0; k < N; ++k) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
		word |= uint32_t(bytes[k]) << (24 - 8 * k);
#else
		word |= uint32_t(bytes[k]) << (8 * k);
#endif
	}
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

// A code-33 block whose mask selects slot 3 while no code-34 block of the
// frame has come before it.
BLOCK_HELPER void noteSlot3(BlockReport *report, uint32_t firstFourColors, uint32_t block,
                            const uint8_t *mask) {
	uint32_t m;
	memcpy(&m, mask, sizeof(m));
	const bool selects3 = (m & (m >> 1) & 0x55555555u) != 0;
	if (selects3 && block < firstFourColors) {
		report->slot3Unloaded.note(block);
	}
}

// Codes 32 to 34 load their first slots of the frame's colour table; the
// slots they do not load keep what earlier blocks put there. The table
// lives in memory order, slot k in byte k, so that it stays in a register
// and its slots can be spread over a vector. Each pixel's slot bits are
// widened to byte masks that select between the colours, for all sixteen
// pixels at once. Each of the three codes is made on its own, so that the
// number of slots it loads is a constant.
template <BlockCode CODE, bool WHOLE, bool REPORTS>
BLOCK_HELPER bool decodeColors(Streams &s, const Canvas &cv, Pixels16 &table,
                               const Block<WHOLE, REPORTS> &b) {
	constexpr int loaded = colorsLoaded(CODE);
	const uint8_t *values, *maskBytes;
	if (!s.take(DATA, loaded, values) ||
	    !s.take(MASK, colorMaskBytes(CODE), maskBytes)) {
		return false;
	}
	if constexpr (REPORTS && CODE == BLOCK_THREE_COLORS) {
		noteSlot3(cv.report, cv.firstFourColors, b.index(cv), maskBytes);
	}
	// A block that loads every slot does not depend on the blocks before it.
	if constexpr (loaded == 4) {
		table = fourBytes(values);
	} else {
		const Pixels16 kept = {0, 0, loaded == 2 ? 0xFF : 0, 0xFF};
		table = (table & kept) | firstBytes<loaded>(values);
	}
	const Pixels16 c0 = __builtin_shufflevector(table, table, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	                                            0, 0, 0, 0);
	const Pixels16 c1 = __builtin_shufflevector(table, table, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
	                                            1, 1, 1, 1);
	Pixels16 px;
	if constexpr (CODE == BLOCK_TWO_COLORS) {
		// Bit i of the two mask bytes, least significant first, selects
		// slot 1 for pixel i.
		const Pixels16 spread = eachEightTimes(firstBytes<2>(maskBytes));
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
	uint8_t bytes[BLOCK_PIXELS];
	memcpy(bytes, &px, sizeof(bytes));
	copyPiece<BLOCK_SIDE>(b, 0, 0, bytes, BLOCK_SIDE);
	return true;
}

// The log is null for a block logged already.
[[gnu::noinline, gnu::cold]] void unknownCode(FILE *log, BlockReport *report, uint32_t block) {
	if (log) {
		fputs("unknown type #############\n", log);
	}
	if (report) {
		report->unknownCode.note(block);
	}
}

// Returns false when the block's streams have run out.
template <bool WHOLE, bool REPORTS>
BLOCK_HELPER bool decodeBlock(uint8_t code, Streams &s, const Canvas &cv,
                              const Block<WHOLE, REPORTS> &b, Pixels16 &colors) {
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
		return decodeColors<BLOCK_TWO_COLORS>(s, cv, colors, b);
	case BLOCK_THREE_COLORS:
		return decodeColors<BLOCK_THREE_COLORS>(s, cv, colors, b);
	case BLOCK_FOUR_COLORS:
		return decodeColors<BLOCK_FOUR_COLORS>(s, cv, colors, b);
	default: {
		const uint32_t block = b.index(cv);
		unknownCode(block >= cv.logFrom ? cv.log : nullptr, cv.report, block);
		return true;
	}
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

// Blocks that cross the end of the working image (a few of the last row at
// most) are decoded out of line, on copies of the loop's state, so that the
// loop's own state never has its address taken and stays in registers.
template <bool REPORTS>
[[gnu::noinline]] bool decodeCutBlock(uint8_t code, Streams &s, Canvas cv, Block<false, REPORTS> b,
                                      Pixels16 &colors) {
	return decodeBlock(code, s, cv, b, colors);
}

// How far the decode of a frame came.
struct BlocksDone {
	size_t copied;    // bytes of the previous image copied into the working image
	uint32_t visited; // blocks decoded, in block order
	bool ranOut;      // a stream ran out before the last block
};

[[gnu::noinline, gnu::cold]] BlocksDone stopped(BlockReport *report, size_t copied,
                                                uint32_t block, size_t stream) {
	if (report) {
		report->streamRanOut.note(block);
		report->ranOutStream = BlockStream(stream);
	}
	return {copied, block, true};
}

// Visits the block grid, which covers the coded area rounded up to whole
// blocks, in block order.
//
// The working image starts as a copy of the previous one. That copy is made
// a row of blocks at a time, just before the row is decoded, as far as the
// row's blocks write, so that the row is still in the cache when its blocks
// are written.
//
// Made twice: with REPORTS, for a caller that asks for a report, and
// without, for the player. Even a rare branch to the report in the loop
// costs it registers (quarters blocks a third of their speed).
template <bool REPORTS>
BlocksDone decodeBlocks(const Canvas &canvas, CodeStream codeStream, const Streams &streams) {
	// The loop's state in locals whose address nothing else sees, out of
	// reach of the pixel stores, which could alias anything in memory:
	// otherwise every block reloads its cursors from memory.
	const Canvas cv = canvas;
	Streams s = streams;
	Pixels16 colors = {};
	const size_t pitch = size_t(cv.width);
	const size_t size = cv.size;
	const int blocksPerRow = cv.blocksPerRow;
	// How far the blocks of the last column run on into the next row.
	const size_t runOn = size_t(BLOCK_SIDE * blocksPerRow - cv.width);
	size_t copied = 0;
	uint32_t rowIndex = 0; // of the row's first block
	for (int y = 0; y < cv.codedHeight; y += BLOCK_SIDE, rowIndex += uint32_t(blocksPerRow)) {
		const size_t rowOffset = size_t(y) * pitch;
		uint8_t *rowOrigin = cv.work + rowOffset;
		const size_t reach = std::min(size, rowOffset + BLOCK_SIDE * pitch + runOn);
		memcpy(cv.work + copied, cv.prev + copied, reach - copied);
		copied = reach;
		for (int first = 0; first < blocksPerRow; first += GROUP_BLOCKS) {
			const size_t wanted = size_t(std::min(GROUP_BLOCKS, blocksPerRow - first));
			const size_t present = std::min(wanted, codeStream.available(0));
			const uint8_t *codeBytes = nullptr;
			codeStream.take(0, present, codeBytes);
			uint8_t codes[GROUP_BLOCKS] = {};
			memcpy(codes, codeBytes, present);
			uint64_t active = activeBlocks(codes);
			const size_t lastOrigin = rowOffset + size_t(BLOCK_SIDE) * (first + wanted - 1);
			if (lastOrigin + (BLOCK_SIDE - 1) * (pitch + 1) < size) {
				// Every block of the group is whole: no write to test.
				for (; active != 0; active &= active - 1) {
					const int i = __builtin_ctzll(active);
					const int x = BLOCK_SIDE * (first + i);
					if (!decodeBlock(codes[i], s, cv, Block<true, REPORTS>{rowOrigin + x, pitch, x, y, 0},
					                 colors)) {
						return stopped(cv.report, copied, rowIndex + uint32_t(first + i),
						               STREAM_DATA + s.lastRanOut());
					}
				}
			}
			for (; active != 0; active &= active - 1) {
				const int i = __builtin_ctzll(active);
				const int x = BLOCK_SIDE * (first + i);
				const size_t origin = rowOffset + size_t(x);
				bool done;
				if (origin + (BLOCK_SIDE - 1) * (pitch + 1) < size) {
					done = decodeBlock(codes[i], s, cv, Block<true, REPORTS>{rowOrigin + x, pitch, x, y, 0},
					                   colors);
				} else {
					Streams cutStreams = s;
					Pixels16 cutColors = colors;
					done = decodeCutBlock(codes[i], cutStreams, cv,
					                      Block<false, REPORTS>{rowOrigin + x, pitch, x, y, size - origin},
					                      cutColors);
					s = cutStreams;
					colors = cutColors;
				}
				if (!done) {
					return stopped(cv.report, copied, rowIndex + uint32_t(first + i),
					               STREAM_DATA + s.lastRanOut());
				}
			}
			if (present < wanted) {
				return stopped(cv.report, copied, rowIndex + uint32_t(first + present), STREAM_CODE);
			}
		}
		if (cv.log) {
			fflush(cv.log);
		}
	}
	return {copied, rowIndex, false};
}

// A stream whose offset lies past the end of the buffer starts at its end.
const uint8_t *streamStart(const uint8_t *buf, uint32_t capacity, uint64_t offset) {
	return buf + std::min<uint64_t>(offset, capacity);
}

// A size field cut off by the end of the buffer reads as 0.
uint32_t sizeField(const uint8_t *buf, uint32_t capacity, uint32_t offset) {
	if (uint64_t(offset) + 4 > capacity) {
		return 0;
	}
	const uint8_t *p = buf + offset;
	return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

struct Layout {
	uint32_t codeSize, dataSize, motSize, maskSize;
	std::array<uint64_t, STREAM_COUNT> starts;
};

Layout layoutOf(const FrameContext &cx, const uint8_t *buf, uint32_t capacity) {
	Layout l;
	l.codeSize = uint32_t(cx.width) * cx.codedHeight / BLOCK_PIXELS;
	l.dataSize = sizeField(buf, capacity, DATA_SIZE_OFFSET);
	l.motSize = sizeField(buf, capacity, MOT_SIZE_OFFSET);
	l.maskSize = sizeField(buf, capacity, MASK_SIZE_OFFSET);
	l.starts[STREAM_CODE] = BLOCK_HEADER_BYTES;
	l.starts[STREAM_DATA] = l.starts[STREAM_CODE] + l.codeSize;
	l.starts[STREAM_MOTION] = l.starts[STREAM_DATA] + l.dataSize;
	l.starts[STREAM_MASK] = l.starts[STREAM_MOTION] + l.motSize;
	return l;
}

void logLayout(FILE *log, const Layout &l) {
	if (log) {
		fprintf(log, "codeSize = %08X\n", l.codeSize);
		fprintf(log, "dataSize = %08X\n", l.dataSize);
		fprintf(log, "motSize = %08X\n", l.motSize);
		fprintf(log, "maskSize = %08X\n", l.maskSize);
	}
}

// What can be told of a frame before its blocks are decoded.
void reportLayout(const FrameContext &cx, const Layout &l, const uint8_t *buf, uint32_t capacity,
                  Canvas &cv) {
	BlockReport &r = cx.report->blocks;
	r.decoded = true;
	r.codeSize = l.codeSize;
	r.dataSize = l.dataSize;
	r.motSize = l.motSize;
	r.maskSize = l.maskSize;
	const uint32_t rows = (uint32_t(cx.codedHeight) + BLOCK_SIDE - 1) / BLOCK_SIDE;
	r.blocks = rows * uint32_t(cv.blocksPerRow);
	r.sizeNotMultipleOf4 = cx.width % BLOCK_SIDE != 0 || cx.codedHeight % BLOCK_SIDE != 0;
	r.noWorkImage = cx.work == nullptr;
	// Without a zlib stage the whole buffer counts as the payload.
	const ZlibReport &z = cx.report->zlib;
	const uint64_t payload = z.outcome == InflateOutcome::NOT_RUN ? capacity : z.produced;
	for (int s = 0; s < STREAM_COUNT; ++s) {
		if (l.starts[s] > payload) {
			r.streamsPastPayload = uint8_t(r.streamsPastPayload | (1u << s));
		}
	}
	const uint64_t codeStart = std::min<uint64_t>(BLOCK_HEADER_BYTES, capacity);
	const size_t codeBytes = size_t(std::min<uint64_t>(r.blocks, capacity - codeStart));
	const void *found = memchr(buf + codeStart, BLOCK_FOUR_COLORS, codeBytes);
	cv.firstFourColors =
	    found ? uint32_t(static_cast<const uint8_t *>(found) - (buf + codeStart)) : UINT32_MAX;
}

// Counts the codes of the blocks decoded, from the code stream, which the
// decode leaves as it was.
void countCodes(BlockReport &r, const uint8_t *buf, uint32_t capacity, uint32_t visited) {
	r.blocksDecoded = visited;
	const uint8_t *code = streamStart(buf, capacity, BLOCK_HEADER_BYTES);
	for (uint32_t i = 0; i < visited; ++i) {
		++r.codes[code[i]];
	}
}

// A buffer whose bytes from `filled` on are still to be copied in from the
// previous image, which is what they are.
struct LazyTail {
	uint8_t *buf;
	const uint8_t *previous;
	uint32_t filled, capacity;
	void fill() {
		if (filled < capacity) {
			ZIRN_INVARIANT(previous);
			memcpy(buf + filled, previous + filled, capacity - filled);
			filled = capacity;
		}
	}
	bool complete() const { return filled == capacity; }
};

// The blocks on the streams of buf, read as far as its first `filled`
// bytes: a stream that starts after them reads as empty.
template <bool REPORTS>
BlocksDone decodeStreams(const Canvas &cv, const uint8_t *buf, uint32_t filled, const Layout &l) {
	std::array<const uint8_t *, STREAM_COUNT> starts;
	for (int s = 0; s < STREAM_COUNT; ++s) {
		starts[s] = streamStart(buf, filled, l.starts[s]);
	}
	const CodeStream codes({starts[STREAM_CODE]}, buf + filled);
	const Streams streams({starts[STREAM_DATA], starts[STREAM_MOTION], starts[STREAM_MASK]},
	                      buf + filled);
	return decodeBlocks<REPORTS>(cv, codes, streams);
}

} // namespace

void decodeBlockFrame(const FrameContext &cx, uint8_t *buf, uint32_t size, uint32_t capacity) {
	if (cx.log) {
		fputs("---------------------------\n", cx.log);
	}
	FrameContext inflated = cx;
	inflated.filled = std::max(cx.filled, decodeZlibFrame(cx, buf, size, capacity));
	decodeBlockLayout(inflated, buf, capacity);
}

void decodeBlockLayout(const FrameContext &cx, uint8_t *buf, uint32_t capacity) {
	// Motion reads the previous image and blocks write the working image,
	// both within the capacity.
	ZIRN_INVARIANT(capacity <= cx.frameSize && uint64_t(cx.width) * cx.codedHeight <= capacity);
	LazyTail tail{buf, cx.previous, std::min(cx.filled, capacity), capacity};
	if (tail.filled < BLOCK_HEADER_BYTES || cx.report) {
		tail.fill();
	}
	const Layout l = layoutOf(cx, buf, capacity);
	logLayout(cx.log, l);
	Canvas cv{cx.previous, cx.work, capacity, cx.width, cx.codedHeight,
	          (cx.width + BLOCK_SIDE - 1) / BLOCK_SIDE, cx.log, nullptr, UINT32_MAX, 0};
	if (cx.report) {
		cv.report = &cx.report->blocks;
		reportLayout(cx, l, buf, capacity, cv);
	}
	if (cx.work) {
		BlocksDone done = cx.report ? decodeStreams<true>(cv, buf, tail.filled, l)
		                            : decodeStreams<false>(cv, buf, tail.filled, l);
		if (done.ranOut && !tail.complete()) {
			// It may have run into the bytes still to come: decoded again
			// on the whole buffer. The blocks before the stop decode alike
			// and have been logged.
			ZIRN_INVARIANT(!cx.report);
			tail.fill();
			cv.logFrom = done.visited;
			done = decodeStreams<false>(cv, buf, tail.filled, l);
		}
		if (cx.report) {
			countCodes(cx.report->blocks, buf, capacity, done.visited);
		}
		// The rows after the last decoded row of blocks, and those below
		// the coded ones, keep the previous image.
		memcpy(cx.work + done.copied, cx.previous + done.copied, capacity - done.copied);
		if (!cx.imageInWorkOnly) {
			memcpy(buf, cx.work, capacity);
		}
	} else {
		memcpy(buf, cx.previous, capacity);
	}
	if (cx.log) {
		fputs("decode done\n", cx.log);
		fflush(cx.log);
	}
}

} // namespace zirn
