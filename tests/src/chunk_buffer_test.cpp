// SPDX-License-Identifier: MIT
// What later frames read of the chunk buffer after a block frame: the bytes
// past their own payload are the block frame's image. The Movie copies that
// image into the chunk buffer only when something reads it; each movie here
// is decoded by it and by the codecs run in place on a chunk buffer that
// always holds every byte, frame by frame, and must show the same.

#include "blockcodes.h"
#include "inplacedecoder.h"
#include "movie.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using zirn::Bytes;
using zirntest::joined;
using zirntest::pattern;

constexpr uint16_t W = 16;
constexpr uint16_t H = 8;
constexpr uint32_t FRAME_SIZE = W * H;
constexpr uint8_t NO_FRAME = 0;
constexpr uint8_t UNKNOWN_CODE = 200;

struct Record {
	uint8_t type; // NO_FRAME: a record without a frame chunk
	Bytes payload;
	uint32_t declaredSize = 0; // more than the payload: the file ends inside it
};

Bytes blockLayout(const Bytes &codes, const Bytes &data, const Bytes &motion = {}) {
	return zirn::blockLayout({codes, data, motion, {}});
}

// Raw blocks everywhere: an image that shows any misplaced byte.
const Record RAW_IMAGE = {FRAME_BLOCKS, zirn::zlibCompress(blockLayout(Bytes(8, BLOCK_RAW),
                                                                       pattern(128, 7, 3)))};
// Half the blocks move, half keep: a second block frame.
const Record MOVED = {FRAME_BLOCKS,
                      zirn::blockPayload({{BLOCK_MOTION, 0, BLOCK_MOTION, 0, 0, BLOCK_MOTION, 0, 0},
                                          {},
                                          {motionByte(1, 0), motionByte(-2, 1), motionByte(0, -3)},
                                          {}})};

struct Decoded {
	std::vector<Bytes> screens;
	std::string log; // from the first frame line on
};

std::string readBack(FILE *f) {
	std::string text;
	rewind(f);
	for (int c = fgetc(f); c != EOF; c = fgetc(f)) {
		text += char(c);
	}
	fclose(f);
	return text;
}

// The codecs on a chunk buffer that holds every byte, as the frames give them.
Decoded decodedInPlace(const std::vector<Record> &records) {
	FILE *log = tmpfile();
	zirntest::InPlaceDecoder reference(W, H, FRAME_SIZE, log);
	Decoded out;
	for (size_t f = 0; f < records.size(); ++f) {
		const Record &r = records[f];
		if (r.type != NO_FRAME) {
			reference.frameChunk(int(f), r.type,
			                     std::max<uint32_t>(r.declaredSize, uint32_t(r.payload.size())),
			                     r.payload.data(), r.payload.size());
		}
		out.screens.emplace_back(reference.image(), reference.image() + FRAME_SIZE);
	}
	out.log = readBack(log);
	return out;
}

std::string writeMovie(const zirntest::TempDir &dir, const std::vector<Record> &records) {
	const std::string path = dir.file("movie.zirn");
	zirn::MovieWriter w;
	EXPECT_TRUE(w.open(path));
	w.header(zirntest::header(W, H, uint16_t(records.size())));
	w.noSound();
	for (const Record &r : records) {
		w.noPalette();
		if (r.type == NO_FRAME) {
			w.noFrame();
		} else {
			w.frameWithSize(r.type, std::max<uint32_t>(r.declaredSize, uint32_t(r.payload.size())),
			                r.payload);
		}
	}
	EXPECT_TRUE(w.close());
	return path;
}

Bytes screenOf(const zirn::Movie &m) { return Bytes(m.screen(), m.screen() + FRAME_SIZE); }

struct Case {
	const char *name;
	std::vector<Record> records;
};

const std::vector<Case> CASES = {
    {"a short type 4", {RAW_IMAGE, {FRAME_TYPE4, {1, 2, 3}}}},
    {"a short type 5", {RAW_IMAGE, {FRAME_TYPE5, {1, 2, 3}}}},
    {"a type without a codec", {RAW_IMAGE, {9, {4, 5, 6, 7, 8}}}},
    {"a type 2 inflating short", {RAW_IMAGE, {FRAME_ZLIB, zirn::zlibCompress(pattern(10, 3, 1))}}},
    {"a type 3 inflating short", {RAW_IMAGE, {FRAME_ZLIB_XOR, zirn::zlibCompress(pattern(10, 3, 1))}}},
    {"a record without a frame between",
     {RAW_IMAGE, {NO_FRAME, {}}, {NO_FRAME, {}}, {FRAME_TYPE4, {1, 2, 3}}}},
    {"two block frames, then a short type 4", {RAW_IMAGE, MOVED, {FRAME_TYPE4, {1, 2, 3}}}},
    {"block streams running on past their bytes",
     {RAW_IMAGE, {FRAME_BLOCKS, zirn::zlibCompress(blockLayout(Bytes(8, BLOCK_RAW), {9, 9, 9}))}, MOVED}},
    {"block streams starting past their bytes",
     {RAW_IMAGE,
      {FRAME_BLOCKS, zirn::zlibCompress(zirn::blockLayout({Bytes(8, BLOCK_MOTION), {}, {0x11}, {}}, 60, 1, 0))}}},
    {"a block layout shorter than its sizes", {RAW_IMAGE, {FRAME_BLOCKS, zirn::zlibCompress({1, 0, 0})}}},
    {"a block payload that does not inflate",
     {RAW_IMAGE, {FRAME_BLOCKS, {0x78, 0x9C, 0xFF, 0xFF, 0xFF}}, {FRAME_TYPE4, {1}}}},
    {"an unknown code, then streams running short",
     {RAW_IMAGE,
      {FRAME_BLOCKS,
       zirn::zlibCompress(blockLayout({UNKNOWN_CODE, BLOCK_FILL, UNKNOWN_CODE, BLOCK_RAW, BLOCK_RAW,
                                       BLOCK_RAW, BLOCK_RAW, BLOCK_RAW},
                                      {5}))}}},
    {"the file ending inside a block frame",
     {RAW_IMAGE, MOVED, {FRAME_BLOCKS, Bytes(RAW_IMAGE.payload.begin(), RAW_IMAGE.payload.begin() + 9), 100}}},
};

TEST(ChunkBuffer, LaterFramesReadTheBlockFramesImageInIt) {
	for (const Case &c : CASES) {
		SCOPED_TRACE(c.name);
		zirntest::TempDir dir;
		const std::string path = writeMovie(dir, c.records);
		const Decoded expected = decodedInPlace(c.records);
		FILE *log = tmpfile();
		zirn::Movie movie(log);
		ASSERT_TRUE(movie.open(path.c_str())) << movie.error();
		std::vector<zirn::MovieState> states(c.records.size());
		for (size_t f = 0; f < c.records.size(); ++f) {
			movie.save(states[f]);
			ASSERT_TRUE(movie.step());
			EXPECT_EQ(screenOf(movie), expected.screens[f]) << "frame " << f;
		}
		movie.close();
		const std::string logged = readBack(log);
		EXPECT_EQ(logged.substr(std::min(logged.find("frame "), logged.size())), expected.log);
		// A saved state holds the chunk buffer's bytes as later frames read them.
		for (size_t from = 1; from < c.records.size(); ++from) {
			zirn::Movie again(nullptr);
			ASSERT_TRUE(again.open(path.c_str()));
			ASSERT_TRUE(again.restore(states[from]));
			for (size_t f = from; f < c.records.size(); ++f) {
				ASSERT_TRUE(again.step());
				EXPECT_EQ(screenOf(again), expected.screens[f]) << "from " << from << ", frame " << f;
			}
		}
	}
}

} // namespace
