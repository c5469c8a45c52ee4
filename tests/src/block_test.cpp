// SPDX-License-Identifier: MIT
// The block codec of type-13 frames, decoded in-process against a previous
// image whose every pixel holds its own offset, so that each motion source
// shows where it came from.

#include "blockcodes.h"
#include "codecs.h"
#include "moviewriter.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using zirn::BlockStreams;
using zirn::Bytes;

const char UNKNOWN_LINE[] = "unknown type #############\n";

Bytes ramp(size_t size) { return zirntest::pattern(size, 1, 0); }

// Pixels an expected image holds instead of the previous ones: rows of
// values from (x, y) on.
struct Paint {
	int x, y;
	std::vector<Bytes> rows;
};

Paint fill(int x, int y, int w, int h, uint8_t value) {
	return {x, y, std::vector<Bytes>(h, Bytes(w, value))};
}

Bytes expectedImage(uint16_t width, uint16_t height, const std::vector<Paint> &paints) {
	Bytes image = ramp(size_t(width) * height);
	for (const Paint &p : paints) {
		for (size_t r = 0; r < p.rows.size(); ++r) {
			for (size_t c = 0; c < p.rows[r].size(); ++c) {
				image.at((p.y + r) * width + p.x + c) = p.rows[r][c];
			}
		}
	}
	return image;
}

struct Decoded {
	Bytes image;    // the chunk buffer afterwards
	Bytes work;     // the working image afterwards
	Bytes previous; // the previous image afterwards
	std::string log;
};

// One type-13 frame through the codec: images of exactly frameSize bytes, so
// that the sanitizers see any access past them. A null working image stands
// for one that could not be allocated.
Decoded decodeFrame(uint16_t width, uint16_t height, uint16_t codedHeight, const Bytes &payload,
                    const Bytes &previous, bool withWorkImage = true) {
	zirn::FrameContext cx;
	cx.width = width;
	cx.codedHeight = codedHeight;
	cx.frameSize = uint32_t(width) * height;
	Bytes frame = previous;
	Bytes work(cx.frameSize, 0x5A);
	Bytes chunk(cx.frameSize, 0);
	EXPECT_LE(payload.size(), chunk.size()) << "the player cuts payloads to the chunk buffer";
	const size_t stored = std::min(payload.size(), chunk.size());
	std::copy_n(payload.begin(), stored, chunk.begin());
	cx.previous = frame.data();
	cx.work = withWorkImage ? work.data() : nullptr;
	FILE *log = tmpfile();
	cx.log = log;
	zirn::decodeBlockFrame(cx, chunk.data(), uint32_t(stored), cx.frameSize);
	const std::string text = zirntest::readStream(log);
	fclose(log);
	return {chunk, work, frame, text};
}

Bytes packed(const Bytes &code, const Bytes &data, const Bytes &motion, const Bytes &mask) {
	return zirn::blockPayload(BlockStreams{code, data, motion, mask});
}

// A payload whose size fields say something else than its streams' lengths.
Bytes packedWithSizes(const BlockStreams &s, uint32_t dataSize, uint32_t motSize,
                      uint32_t maskSize) {
	return zirn::zlibCompress(zirn::blockLayout(s, dataSize, motSize, maskSize));
}

Bytes counting(uint8_t first, size_t n) { return zirntest::pattern(n, 1, first); }

using zirntest::joined;

size_t countOf(const std::string &text, const std::string &line) {
	size_t n = 0;
	for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
		++n;
	}
	return n;
}

struct Case {
	const char *name;
	uint16_t width, height, codedHeight;
	Bytes payload;
	std::vector<Paint> paints; // where the result differs from the previous image
	std::vector<std::string> logLines;
	size_t unknownLines;
};

void expectDecodes(const Case &c) {
	SCOPED_TRACE(c.name);
	const Bytes previous = ramp(size_t(c.width) * c.height);
	const Decoded d = decodeFrame(c.width, c.height, c.codedHeight, c.payload, previous);
	EXPECT_EQ(d.image, expectedImage(c.width, c.height, c.paints));
	EXPECT_EQ(d.work, d.image) << "the working image holds the frame's image too";
	EXPECT_EQ(d.previous, previous) << "the previous image is never written";
	EXPECT_EQ(d.log.rfind("---------------------------\n", 0), 0u) << d.log;
	EXPECT_EQ(d.log.size() - d.log.rfind("decode done\n"), 12u) << d.log;
	for (const std::string &line : c.logLines) {
		EXPECT_NE(d.log.find(line + "\n"), std::string::npos) << line << " in\n" << d.log;
	}
	EXPECT_EQ(countOf(d.log, UNKNOWN_LINE), c.unknownLines) << d.log;
}

TEST(BlockCodec, WorkedExamples) {
	const Case cases[] = {
	    {"code 1, mask bytes 0x81 0x42", 8, 4, 4, packed({1, 0}, {0x11, 0x22, 0x33, 0x44}, {}, {0x81, 0x42}),
	     {{0, 0, {{0, 0x11, 2, 3}, {8, 9, 0x22, 11}, {0x33, 17, 18, 19}, {24, 25, 26, 0x44}}}}, {}, 0},
	    {"code 8 at (4,4) of 8x8, mask byte 0x6C", 8, 8, 8,
	     packed({0, 0, 0, 8}, {0xAA, 0xB1, 0xB2, 0xB3, 0xB4}, {0x9A}, {0x6C}),
	     {{4, 4, {{0xAA, 0xAA, 0x15, 0x16}, {0xAA, 0xAA, 0x1D, 0x1E}, {0xB1, 0xB2, 0x36, 0x37},
	              {0xB3, 0xB4, 0x3E, 0x3F}}}},
	     {}, 0},
	    {"code 32, mask bytes 0x0F 0xF0", 8, 4, 4, packed({32, 0}, {0x10, 0x20}, {}, {0x0F, 0xF0}),
	     {fill(0, 0, 4, 1, 0x20), fill(0, 1, 4, 2, 0x10), fill(0, 3, 4, 1, 0x20)}, {}, 0},
	    {"code 34, mask bytes 0xE4 0x1B 0x00 0xFF", 8, 4, 4,
	     packed({34, 0}, {0x10, 0x20, 0x30, 0x40}, {}, {0xE4, 0x1B, 0x00, 0xFF}),
	     {{0, 0, {{0x10, 0x20, 0x30, 0x40}, {0x40, 0x30, 0x20, 0x10}, Bytes(4, 0x10), Bytes(4, 0x40)}}},
	     {}, 0},
	    {"code 4 at (4,0) of 8 wide, motion byte 0x93", 8, 8, 8, packed({0, 4, 0, 0}, {}, {0x93}, {}),
	     {{4, 0, {{27, 28, 29, 30}, {35, 36, 37, 38}, {43, 44, 45, 46}, {51, 52, 53, 54}}}}, {}, 0},
	    {"320x200 at full height", 320, 200, 200, packed(Bytes(4000, 0), {}, {}, {}), {},
	     {"codeSize = 00000FA0"}, 0},
	    {"320x200 at half height", 320, 200, 100, packed(Bytes(2000, 0), {}, {}, {}), {},
	     {"codeSize = 000007D0"}, 0},
	};
	for (const Case &c : cases) {
		expectDecodes(c);
	}
}

// The block under test sits at (4,0) of a 12x4 image, between a fill block
// and a sentinel. The sentinel (code 8, selector 0x60) fills its top-left
// quarter with the next data byte and moves its top-right quarter by the
// next motion byte, so its pixels show where all three cursors stood.
struct Accounting {
	const char *name;
	uint8_t code;
	Bytes data, motion, mask;
	std::vector<Bytes> block; // the block afterwards; empty when it keeps its pixels
	size_t unknownLines;
};

Case withNeighbours(const Accounting &a) {
	const Bytes data = joined(joined({0xC0}, a.data), {0xD0, 0xD1});
	const Bytes motion = joined(a.motion, {0x01, 0x02});
	const Bytes mask = joined(a.mask, {0x60, 0x00});
	std::vector<Paint> paints = {fill(0, 0, 4, 4, 0xC0),
	                             {8, 0, {{0xD0, 0xD0, 22, 23}, {0xD0, 0xD0, 34, 35}}}};
	if (!a.block.empty()) {
		paints.push_back({4, 0, a.block});
	}
	return {a.name, 12, 4, 4, packed({2, a.code, 8}, data, motion, mask), paints, {}, a.unknownLines};
}

TEST(BlockCodec, StreamAccounting) {
	const std::vector<Bytes> raw = {counting(0x40, 4), counting(0x44, 4), counting(0x48, 4),
	                                counting(0x4C, 4)};
	const Accounting cases[] = {
	    {"code 0", 0, {}, {}, {}, {}, 0},
	    {"code 1, mask 0x0000", 1, {}, {}, {0x00, 0x00}, {}, 0},
	    {"code 1, mask 0xFFFF", 1, counting(0x40, 16), {}, {0xFF, 0xFF}, raw, 0},
	    {"code 1, mask 0x4281", 1, {0x11, 0x22, 0x33, 0x44}, {}, {0x81, 0x42},
	     {{4, 0x11, 6, 7}, {16, 17, 0x22, 19}, {0x33, 29, 30, 31}, {40, 41, 42, 0x44}}, 0},
	    {"code 1, mask bytes 0x01 0x00", 1, {0x77}, {}, {0x01, 0x00},
	     {{4, 5, 6, 7}, {16, 17, 18, 19}, {28, 29, 30, 31}, {40, 41, 42, 0x77}}, 0},
	    {"code 1, mask bytes 0x00 0x80", 1, {0x77}, {}, {0x00, 0x80},
	     {{0x77, 5, 6, 7}, {16, 17, 18, 19}, {28, 29, 30, 31}, {40, 41, 42, 43}}, 0},
	    {"code 2", 2, {0x55}, {}, {}, std::vector<Bytes>(4, Bytes(4, 0x55)), 0},
	    {"code 3", 3, counting(0x40, 16), {}, {}, raw, 0},
	    {"code 4, motion 0x00", 4, {}, {0x00}, {}, {}, 0},
	    {"code 4, motion 0x08", 4, {}, {0x08}, {}, {}, 0},
	    {"code 4, motion 0x80", 4, {}, {0x80}, {}, {}, 0},
	    {"code 4, motion 0x88", 4, {}, {0x88}, {}, {}, 0},
	    {"code 8, selector 0x00", 8, {}, {}, {0x00}, {}, 0},
	    {"code 8, selector 0x55", 8, {0xA0, 0xA1, 0xA2, 0xA3}, {}, {0x55},
	     {{0xA0, 0xA0, 0xA1, 0xA1}, {0xA0, 0xA0, 0xA1, 0xA1}, {0xA2, 0xA2, 0xA3, 0xA3},
	      {0xA2, 0xA2, 0xA3, 0xA3}},
	     0},
	    {"code 8, selector 0xAA", 8, {}, {0x01, 0x02, 0x10, 0x99}, {0xAA},
	     {{16, 17, 30, 31}, {28, 29, 42, 43}, {29, 30, 17, 18}, {41, 42, 29, 30}}, 0},
	    {"code 8, selector 0xAA, zero motion bytes", 8, {}, {0x00, 0x08, 0x80, 0x88}, {0xAA}, {}, 0},
	    {"code 8, selector 0xFF", 8, counting(0x40, 16), {}, {0xFF},
	     {{0x40, 0x41, 0x44, 0x45}, {0x42, 0x43, 0x46, 0x47}, {0x48, 0x49, 0x4C, 0x4D},
	      {0x4A, 0x4B, 0x4E, 0x4F}},
	     0},
	    {"code 32, mask bytes 0x01 0x00", 32, {0x10, 0x20}, {}, {0x01, 0x00},
	     {{0x20, 0x10, 0x10, 0x10}, Bytes(4, 0x10), Bytes(4, 0x10), Bytes(4, 0x10)}, 0},
	    {"code 33, index 3 with no code 34 before", 33, {0x10, 0x20, 0x30}, {},
	     {0xE4, 0x00, 0x00, 0x00},
	     {{0x10, 0x20, 0x30, 0x00}, Bytes(4, 0x10), Bytes(4, 0x10), Bytes(4, 0x10)}, 0},
	    {"code 34", 34, {0x10, 0x20, 0x30, 0x40}, {}, {0xE4, 0x1B, 0x00, 0xFF},
	     {{0x10, 0x20, 0x30, 0x40}, {0x40, 0x30, 0x20, 0x10}, Bytes(4, 0x10), Bytes(4, 0x40)}, 0},
	    {"unknown code 5", 5, {}, {}, {}, {}, 1},
	    {"unknown code 200", 200, {}, {}, {}, {}, 1},
	};
	for (const Accounting &a : cases) {
		expectDecodes(withNeighbours(a));
	}
}

TEST(BlockCodec, FrameCases) {
	const Case cases[] = {
	    {"code 33 after code 34 uses its fourth colour", 8, 4, 4,
	     packed({34, 33}, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70}, {},
	            {0x00, 0x00, 0x00, 0x00, 0xFF, 0xE4, 0x00, 0x1B}),
	     {fill(0, 0, 4, 4, 0x10),
	      {4, 0, {Bytes(4, 0x40), {0x50, 0x60, 0x70, 0x40}, Bytes(4, 0x50), {0x40, 0x70, 0x60, 0x50}}}},
	     {}, 0},
	    {"motion over a block rewritten earlier takes the previous pixels", 8, 4, 4,
	     packed({2, 4}, {0xEE}, {0xC0}, {}),
	     {fill(0, 0, 4, 4, 0xEE), {4, 0, {{0, 1, 2, 3}, {8, 9, 10, 11}, {16, 17, 18, 19}, {24, 25, 26, 27}}}},
	     {}, 0},
	    // In an image 2 pixels wide a block's rows overlap: every pixel a
	    // masked block keeps is the one before the block was written, and
	    // its rows are written top to bottom, so that rows 1 and 3, kept,
	    // put back the pixels rows 0 and 2 wrote in their last two columns.
	    // The code stream (4 bytes for 2x32) runs on into the data stream,
	    // whose first four bytes, 0, keep the last four blocks.
	    {"code 1 in an image narrower than a block, mask 0xF0F0", 2, 32, 32,
	     packed({1, 0, 0, 0}, {0, 0, 0, 0, 0x44, 0x45, 0x46, 0x47}, {}, {0xF0, 0xF0}),
	     {{0, 0, {{0, 0}}}, {0, 2, {{0x44, 0x45}}}}, {}, 0},
	    {"codedHeight 0 decodes no block", 8, 8, 0, packed({2}, {0xEE}, {}, {}), {},
	     {"codeSize = 00000000"}, 0},
	    // The second block takes its pixels from the uncoded rows 4 to 7.
	    {"half height: the rows below the coded ones keep the previous image", 8, 8, 4,
	     packed({2, 4}, {0xEE}, {0x04}, {}),
	     {fill(0, 0, 4, 4, 0xEE), {4, 0, {{36, 37, 38, 39}, {44, 45, 46, 47}, {52, 53, 54, 55}, {60, 61, 62, 63}}}},
	     {"codeSize = 00000002"}, 0},
	};
	for (const Case &c : cases) {
		expectDecodes(c);
	}
}

TEST(BlockCodec, ColourTableStartsAtZeroInEveryFrame) {
	const Bytes previous = ramp(32);
	const Bytes allThree = {0xFF, 0xFF, 0xFF, 0xFF};
	decodeFrame(8, 4, 4, packed({34, 0}, {0x10, 0x20, 0x30, 0x40}, {}, allThree), previous);
	const Decoded d = decodeFrame(8, 4, 4, packed({33, 0}, {0x10, 0x20, 0x30}, {}, allThree), previous);
	EXPECT_EQ(d.image, expectedImage(8, 4, {fill(0, 0, 4, 4, 0x00)}));
}

// The allocation of the working image can fail: the frame then shows the
// previous image, and nothing is written anywhere else.
TEST(BlockCodec, WithoutAWorkingImageTheFrameShowsThePreviousImage) {
	const Bytes previous = ramp(64);
	const Decoded d = decodeFrame(8, 8, 8, packed({2, 3, 4, 0}, Bytes(17, 0xEE), {0x11}, {}), previous,
	                              false);
	EXPECT_EQ(d.image, previous);
	EXPECT_EQ(d.previous, previous);
	EXPECT_EQ(d.log, "---------------------------\ncodeSize = 00000004\ndataSize = 00000011\n"
	                 "motSize = 00000001\nmaskSize = 00000000\ndecode done\n");
}

// What the decoders report of a frame, for a tool that checks movies.
zirn::DecodeReport reportOf(uint16_t width, uint16_t height, uint16_t codedHeight,
                            const Bytes &payload) {
	zirn::FrameContext cx;
	cx.width = width;
	cx.codedHeight = codedHeight;
	cx.frameSize = uint32_t(width) * height;
	const Bytes previous = ramp(cx.frameSize);
	Bytes work(cx.frameSize), chunk(cx.frameSize);
	std::copy_n(payload.begin(), std::min(payload.size(), chunk.size()), chunk.begin());
	cx.previous = previous.data();
	cx.work = work.data();
	zirn::DecodeReport report;
	cx.report = &report;
	zirn::decodeBlockFrame(cx, chunk.data(), uint32_t(std::min(payload.size(), chunk.size())),
	                       cx.frameSize);
	return report;
}

std::string problem(const zirn::BlockProblem &p) {
	return p.count ? std::to_string(p.count) + " from block " + std::to_string(p.firstBlock) : "none";
}

TEST(BlockCodec, ReportsWhatTheDecodeFound) {
	using zirn::InflateOutcome;
	{
		SCOPED_TRACE("a frame without problems");
		const Bytes layout = zirn::blockLayout({{2, 4, 0, 34}, {0xEE, 1, 2, 3, 4}, {0x11}, Bytes(4, 0)});
		const zirn::DecodeReport r = reportOf(8, 8, 8, zirn::zlibCompress(layout));
		EXPECT_EQ(r.zlib.outcome, InflateOutcome::OK);
		EXPECT_EQ(r.zlib.produced, layout.size());
		EXPECT_EQ(r.zlib.capacity, 64u);
		EXPECT_TRUE(r.blocks.decoded);
		EXPECT_EQ(r.blocks.blocks, 4u);
		EXPECT_EQ(r.blocks.blocksDecoded, 4u);
		EXPECT_EQ(r.blocks.dataSize, 5u);
		EXPECT_EQ(r.blocks.codes[BLOCK_FILL], 1u);
		EXPECT_EQ(r.blocks.codes[BLOCK_MOTION], 1u);
		EXPECT_EQ(r.blocks.codes[BLOCK_KEEP], 1u);
		EXPECT_EQ(r.blocks.codes[BLOCK_FOUR_COLORS], 1u);
		EXPECT_EQ(r.blocks.streamRanOut.count + r.blocks.unknownCode.count +
		              r.blocks.motionOutsideBlock.count + r.blocks.slot3Unloaded.count,
		          0u);
		EXPECT_EQ(r.blocks.streamsPastPayload, 0);
		EXPECT_FALSE(r.blocks.sizeNotMultipleOf4);
	}
	{
		SCOPED_TRACE("unknown codes");
		const zirn::DecodeReport r = reportOf(8, 8, 8, packed({0, 5, 0, 200}, {}, {}, {}));
		EXPECT_EQ(problem(r.blocks.unknownCode), "2 from block 1");
		EXPECT_EQ(r.blocks.codes[5] + r.blocks.codes[200], 2u);
	}
	{
		SCOPED_TRACE("the data stream runs out in the second block");
		const zirn::DecodeReport r = reportOf(8, 4, 4, packed({3, 3}, Bytes(18, 0x41), {}, {}));
		EXPECT_EQ(problem(r.blocks.streamRanOut), "1 from block 1");
		EXPECT_EQ(r.blocks.ranOutStream, zirn::STREAM_DATA);
		EXPECT_EQ(r.blocks.blocksDecoded, 1u);
	}
	{
		SCOPED_TRACE("a buffer too small for a code stream");
		const zirn::DecodeReport r = reportOf(2, 2, 2, {0x01, 0x00, 0x00, 0x00});
		EXPECT_EQ(r.zlib.outcome, InflateOutcome::ERROR);
		EXPECT_EQ(problem(r.blocks.streamRanOut), "1 from block 0");
		EXPECT_EQ(r.blocks.ranOutStream, zirn::STREAM_CODE);
		EXPECT_TRUE(r.blocks.sizeNotMultipleOf4);
	}
	{
		SCOPED_TRACE("streams that start past the payload");
		const zirn::DecodeReport r =
		    reportOf(8, 8, 8, packedWithSizes({{2, 4, 2, 0}, {0xEE, 0xEF}, {}, {}}, 0xFFFFFFF0, 0, 0));
		EXPECT_EQ(r.blocks.streamsPastPayload, (1 << zirn::STREAM_MOTION) | (1 << zirn::STREAM_MASK));
		EXPECT_EQ(problem(r.blocks.streamRanOut), "1 from block 1");
		EXPECT_EQ(r.blocks.ranOutStream, zirn::STREAM_MOTION);
	}
	{
		SCOPED_TRACE("motion sources outside the image");
		const zirn::DecodeReport blocks =
		    reportOf(8, 8, 8, packed({4, 4, 4, 4}, {}, {0x90, 0x79, 0x90, 0x10}, {}));
		EXPECT_EQ(problem(blocks.blocks.motionOutsideBlock), "3 from block 0");
		const zirn::DecodeReport quarters =
		    reportOf(8, 8, 8, packed({8, 4, 0, 0}, {}, {0x09, 0x01, 0x10}, {0xA0}));
		EXPECT_EQ(problem(quarters.blocks.motionOutsideQuarter), "1 from block 0");
		EXPECT_EQ(problem(quarters.blocks.motionOutsideBlock), "none");
	}
	{
		SCOPED_TRACE("slot 3 before and after a code-34 block");
		const Bytes selects3 = {0xFF, 0x00, 0x00, 0x00};
		const zirn::DecodeReport r = reportOf(
		    16, 4, 4,
		    packed({33, 34, 33, 33}, Bytes(13, 0x10), {}, joined(joined(selects3, Bytes(4, 0)), joined(selects3, selects3))));
		EXPECT_EQ(problem(r.blocks.slot3Unloaded), "1 from block 0");
	}
	{
		SCOPED_TRACE("a stream cut short");
		Bytes payload = zirn::zlibCompress(zirn::blockLayout({Bytes(4, 0), {}, {}, {}}));
		payload.resize(payload.size() - 6);
		const zirn::DecodeReport r = reportOf(8, 8, 8, payload);
		EXPECT_EQ(r.zlib.outcome, InflateOutcome::UNFINISHED);
	}
}

TEST(BlockCodec, HostilePayloads) {
	const Case cases[] = {
	    // The motion stream starts past the buffer: the motion block stops
	    // the decode, and the fill block after it is not decoded.
	    {"data size past the buffer", 8, 8, 8,
	     packedWithSizes({{2, 4, 2, 0}, {0xEE, 0xEF}, {}, {}}, 0xFFFFFFF0, 0, 0), {fill(0, 0, 4, 4, 0xEE)},
	     {"dataSize = FFFFFFF0"}, 0},
	    {"motion size past the buffer", 8, 8, 8,
	     packedWithSizes({{2, 4, 1, 2}, {0xEE, 0xEF}, {0x90}, {}}, 2, 0xFFFFFFF0, 0),
	     {fill(0, 0, 4, 4, 0xEE), {4, 0, {{3, 4, 5, 6}, {11, 12, 13, 14}, {19, 20, 21, 22}, {27, 28, 29, 30}}}},
	     {"motSize = FFFFFFF0"}, 0},
	    // Summed in 32 bits the sizes would put the mask stream at the second
	    // data byte; they put it past the buffer.
	    {"sizes whose sum passes 32 bits", 8, 8, 8,
	     packedWithSizes({{2, 1, 0, 0}, joined({0xEE, 0xFF, 0xFF}, counting(0x40, 16)), {}, {}},
	                     0xFFFFFFFF, 2, 0),
	     {fill(0, 0, 4, 4, 0xEE)}, {"dataSize = FFFFFFFF", "motSize = 00000002"}, 0},
	    // The mask stream's two bytes end the buffer: the second code 1 block
	    // finds none and stops the decode; the motion block after it keeps.
	    {"mask stream runs out at the end of the buffer", 8, 8, 8,
	     packed({3, 1, 1, 4}, joined(joined(Bytes(16, 0x41), Bytes(16, 0x42)), Bytes(12, 0x43)),
	            {0x90, 0x90}, {0xFF, 0xFF}),
	     {fill(0, 0, 4, 4, 0x41), fill(4, 0, 4, 4, 0x42)}, {}, 0},
	    {"data stream ends inside a block", 8, 4, 4, packed({3, 3}, Bytes(18, 0x41), {}, {}),
	     {fill(0, 0, 4, 4, 0x41)}, {}, 0},
	    {"a short data stream runs on into the motion stream", 8, 4, 4,
	     packedWithSizes({{2, 4}, {}, {0x90}, {}}, 0, 1, 0),
	     {fill(0, 0, 4, 4, 0x90), {4, 0, {{3, 4, 5, 6}, {11, 12, 13, 14}, {19, 20, 21, 22}, {27, 28, 29, 30}}}},
	     {}, 0},
	    // Before pixel 0; a row above the first (at linear offset 3); across
	    // the left edge into row 3 (legal); one byte past the end.
	    {"block motion outside the image", 8, 8, 8, packed({4, 4, 4, 4}, {}, {0x90, 0x79, 0x90, 0x10}, {}),
	     {{0, 4, {{31, 32, 33, 34}, {39, 40, 41, 42}, {47, 48, 49, 50}, {55, 56, 57, 58}}}}, {}, 0},
	    // A quarter above the first row keeps, its neighbour moves; the block
	    // at (4,0) crosses the right edge into row 1 (legal).
	    {"quarter motion outside the image", 8, 8, 8, packed({8, 4, 0, 0}, {}, {0x09, 0x01, 0x10}, {0xA0}),
	     {{2, 0, {{10, 11}, {18, 19}}}, {4, 0, {{5, 6, 7, 8}, {13, 14, 15, 16}, {21, 22, 23, 24}, {29, 30, 31, 32}}}},
	     {}, 0},
	    // codeSize 90 / 16 = 5, so the data stream starts at the sixth of the
	    // nine code bytes: the first four fills take code bytes 2. The blocks
	    // at x = 8 run on past the right edge into the first two pixels of
	    // the next rows; the last row of blocks writes only row 8, the rest
	    // would lie past the image's end.
	    {"10x9: blocks past the right and bottom edges", 10, 9, 9,
	     packed({2, 2, 2, 2, 2}, {2, 2, 2, 2, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4}, {}, {}),
	     {fill(0, 0, 10, 4, 0x02), fill(0, 4, 4, 4, 0x02), fill(4, 4, 4, 4, 0xE0), fill(8, 4, 2, 4, 0xE1),
	      fill(0, 5, 2, 3, 0xE1), fill(0, 8, 4, 1, 0xE2), fill(4, 8, 4, 1, 0xE3), fill(8, 8, 2, 1, 0xE4)},
	     {"codeSize = 00000005"}, 0},
	    // codeSize 30 / 16 = 1: the data stream starts at the second code
	    // byte. The last block moves the pixels it holds inside the image,
	    // its columns 8-9 and the first two pixels of the next rows, each
	    // from one pixel to its left, read linearly (row 1's first pixels
	    // from the end of row 0).
	    {"10x3: motion in a block past both edges", 10, 3, 3, packed({2}, {2, 4}, {0x90}, {}),
	     {fill(0, 0, 4, 3, 0x02), fill(4, 0, 4, 3, 0x04), {8, 0, {{7, 8}, {17, 18}, {27, 28}}},
	      {0, 1, {{9, 10}, {19, 20}}}},
	     {"codeSize = 00000001"}, 0},
	    // The source is checked at the last pixel the block holds: the block
	    // at x = 8 holds offset 29 and nothing after it, so a shift of one
	    // pixel to the right takes a source past the image, and it keeps.
	    {"10x3: a source past the last pixel held", 10, 3, 3, packed({2}, {0, 4}, {0x10}, {}),
	     {fill(0, 0, 4, 3, 0x00)}, {"codeSize = 00000001"}, 0},
	    // Width 6: the second block runs on into the next row's first two
	    // pixels, down into row 4, below the coded rows of a half-height image.
	    {"6x9 at half height: the last column runs on into the uncoded rows", 6, 9, 4,
	     packed({2}, {2, 0xA1}, {}, {}),
	     {fill(0, 0, 4, 4, 0x02), fill(4, 0, 2, 4, 0xA1), fill(0, 1, 2, 4, 0xA1)},
	     {"codeSize = 00000001"}, 0},
	    // Not a zlib stream (header bytes 02 00): the payload is read as the
	    // inflated layout it is.
	    {"zlib stage fails on an uncompressed layout", 8, 8, 8,
	     zirn::blockLayout({{2, 0, 0, 2}, {0xEE, 0xEF}, {}, {}}),
	     {fill(0, 0, 4, 4, 0xEE), fill(4, 4, 4, 4, 0xEF)}, {"dataSize = 00000002"}, 0},
	    {"zlib stage fails on bytes 0xFF", 8, 8, 8, Bytes(64, 0xFF), {},
	     {"dataSize = FFFFFFFF", "motSize = FFFFFFFF", "maskSize = FFFFFFFF"}, 4},
	    {"2x2: a buffer without a code stream", 2, 2, 2, {0x01, 0x00, 0x00, 0x00}, {},
	     {"codeSize = 00000000", "dataSize = 00000001", "motSize = 00000000"}, 0},
	    {"3x2: a size field cut off by the buffer end reads as 0", 3, 2, 2,
	     {0x01, 0x00, 0x00, 0x00, 0x05, 0x00}, {},
	     {"dataSize = 00000001", "motSize = 00000000", "maskSize = 00000000"}, 0},
	};
	for (const Case &c : cases) {
		expectDecodes(c);
	}
}

// The log of a type-13 frame, as the real binary writes it.
TEST(BlockCodec, LogOfABlockFrame) {
	zirntest::TempDir dir;
	zirn::MovieWriter w;
	ASSERT_TRUE(w.open(dir.file("movie.zirn")));
	w.header(zirntest::header(8, 8, 1));
	w.noSound();
	w.palette(zirntest::distinctPalette());
	const Bytes payload = packed({2, 7, 0, 1}, {0xEE, 0x11}, {}, {0x00, 0x80});
	w.frame(13, payload);
	ASSERT_TRUE(w.close());

	const zirntest::RunResult r = zirntest::runPlayer(dir.path(), {"movie.zirn"});
	EXPECT_EQ(r.exitStatus, 0);
	EXPECT_EQ(r.log, zirntest::headerLog("movie.zirn", 1, 8, 8) +
	                     zirntest::frameLine(0, 13, uint32_t(payload.size())) +
	                     "---------------------------\n"
	                     "codeSize = 00000004\n"
	                     "dataSize = 00000002\n"
	                     "motSize = 00000000\n"
	                     "maskSize = 00000002\n"
	                     "unknown type #############\n"
	                     "decode done\n");
}

} // namespace
