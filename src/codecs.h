// SPDX-License-Identifier: MIT
#ifndef ZIRN_CODECS_H
#define ZIRN_CODECS_H

#include <array>
#include <cstdint>
#include <cstdio>

// The frame codecs as plain functions, callable by any program: each works in
// place on a chunk buffer that holds a frame's payload, over the images that
// a FrameContext describes.
//
//   zirn::FrameContext cx;            // width, codedHeight, frameSize,
//   cx.previous = prev; cx.work = w;  // the images, and where to log
//   zirn::decodeBlockFrame(cx, chunk, payloadSize, cx.frameSize);
//   // chunk and w now hold the frame's image; prev is unchanged
namespace zirn {

// --- What the decoders found, for tools that check movies ---
// The player passes none; a decoder fills one only on its rare paths, so
// that asking for it costs next to nothing.

enum class InflateOutcome : uint8_t {
	NOT_RUN,    // the frame has no zlib stage
	OK,         // the stream ended properly
	ERROR,      // corrupt data, a bad header, a dictionary asked for, no memory
	UNFINISHED, // the payload or the room for the output ended first
};

struct ZlibReport {
	InflateOutcome outcome = InflateOutcome::NOT_RUN;
	int result = 0;        // what zlib's inflate returned (or inflateInit, if it failed)
	uint32_t produced = 0; // bytes written from the start of the buffer
	uint32_t capacity = 0; // the room given: for types 2 and 3, the image's size
};

// How often something happened in a frame, and at which block first (block
// index in block order).
struct BlockProblem {
	uint32_t count = 0;
	uint32_t firstBlock = 0;
	void note(uint32_t block) {
		if (count++ == 0) {
			firstBlock = block;
		}
	}
};

enum BlockStream : uint8_t { STREAM_CODE, STREAM_DATA, STREAM_MOTION, STREAM_MASK, STREAM_COUNT };

struct BlockReport {
	bool decoded = false; // a block stage ran
	uint32_t codeSize = 0, dataSize = 0, motSize = 0, maskSize = 0;
	uint32_t blocks = 0;         // blocks of the grid
	uint32_t blocksDecoded = 0;  // visited before the decode ended
	std::array<uint32_t, 256> codes{}; // blocks decoded, by code byte
	BlockProblem unknownCode;
	// A stream that ran out: the decode stopped at its firstBlock, which
	// and every later block keep the previous image.
	BlockProblem streamRanOut;
	BlockStream ranOutStream = STREAM_COUNT;
	// Bit s set: stream s starts past the bytes the zlib stage produced.
	uint8_t streamsPastPayload = 0;
	// Motion sources outside the previous image: the block or quarter keeps.
	BlockProblem motionOutsideBlock, motionOutsideQuarter;
	// A code-33 block that selects slot 3 before any code-34 block of the
	// frame has loaded it (the slot then holds 0).
	BlockProblem slot3Unloaded;
	bool sizeNotMultipleOf4 = false; // width or codedHeight
	bool noWorkImage = false; // none could be had: the frame shows the previous image
};

struct DecodeReport {
	ZlibReport zlib;
	BlockReport blocks;
};

// --- The images and the log a codec works with ---
struct FrameContext {
	uint16_t width = 0;       // pixels per row, the pitch of every image
	uint16_t codedHeight = 0; // rows that frames code
	uint32_t frameSize = 0;   // bytes of each image and of the chunk buffer
	// The image before this frame, frameSize bytes; never written.
	const uint8_t *previous = nullptr;
	// The block codec builds the frame's image here: frameSize bytes, or
	// null when none could be had.
	uint8_t *work = nullptr;
	FILE *log = nullptr;             // null: nothing is logged
	DecodeReport *report = nullptr;  // null: nothing is reported
	// For a caller that keeps its chunk buffer lazily, as zirn::Movie does:
	// the buffer's bytes from `filled` on are not in it yet, and are those
	// of the previous image at the same offsets. The block codec copies them
	// in when it has to read them; the other codecs take none of them.
	uint32_t filled = UINT32_MAX;
	// The block codec leaves the image it built in `work` alone, without
	// copying it into the buffer: the caller counts the buffer as holding
	// that image from then on.
	bool imageInWorkOnly = false;
};

// Types 2 and 3 (and the first stage of 13): inflates the zlib stream in the
// first `size` bytes of buf in place. buf has room for max(size, capacity)
// bytes; at most capacity bytes of output are written from its start, and
// the bytes after the output keep what they held. Returns the bytes of
// output.
uint32_t decodeZlibFrame(const FrameContext &cx, uint8_t *buf, uint32_t size, uint32_t capacity);

// Types 4 to 7: no coding; the payload is the image.
void decodeType4Frame(uint8_t *buf, uint32_t size);
void decodeType6Frame(uint8_t *buf, uint32_t size, uint32_t capacity);

// Type 13: the zlib stage, then the block stage. capacity is cx.frameSize.
// Afterwards buf and cx.work (when given) hold the frame's image; without
// cx.work, buf holds the previous image.
void decodeBlockFrame(const FrameContext &cx, uint8_t *buf, uint32_t size, uint32_t capacity);
// The block stage alone, on an inflated layout in buf.
void decodeBlockLayout(const FrameContext &cx, uint8_t *buf, uint32_t capacity);

} // namespace zirn

#endif
