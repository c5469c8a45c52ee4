// SPDX-License-Identifier: MIT
// Playing movies whose records do not match their header, through the real
// binary: payloads larger than the image, files that end early, more frames
// announced than recorded. The player plays on, ends with status 0 and logs
// exactly the frames it found.

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

namespace {

using zirn::Bytes;
using zirntest::pattern;
using zirn::MovieWriter;

constexpr uint16_t W = 16;
constexpr uint16_t H = 16;
constexpr size_t FRAME_SIZE = size_t(W) * H;

const Bytes IMAGE = pattern(FRAME_SIZE, 7, 3);
const Bytes ZLIB_IMAGE = zirn::zlibCompress(IMAGE);
// Stored blocks: a valid zlib stream longer than the image it holds.
const Bytes LONG_ZLIB = zirn::zlibCompress(pattern(FRAME_SIZE + 100, 3, 1), 0);

// Where the records of the standard movie below start and what they hold.
constexpr size_t PALETTE_SLOT = 4 + 768;
constexpr size_t FRAME_HEAD = 4 + 1 + 4; // tag, type, size
constexpr size_t RECORD0 = 15 + 4;       // after the header and the sound slot
constexpr size_t RECORD1 = RECORD0 + PALETTE_SLOT + FRAME_HEAD + FRAME_SIZE;
constexpr size_t RECORD1_FRAME = RECORD1 + PALETTE_SLOT;
constexpr size_t NO_CUT = 0;

// Three records: a palette and a replacing image, a palette and a shorter
// XOR payload, then a zlib image without a palette.
constexpr size_t SHORT = 200;

void standardRecords(MovieWriter &w) {
	w.palette(zirntest::distinctPalette());
	w.frame(4, IMAGE);
	w.palette(zirntest::distinctPalette());
	w.frame(5, Bytes(IMAGE.begin(), IMAGE.begin() + SHORT));
	w.noPalette();
	w.frame(2, ZLIB_IMAGE);
}

using zirntest::frameLine;

const std::string STANDARD_LINE0 = frameLine(0, 4, FRAME_SIZE);
const std::string STANDARD_LINE1 = frameLine(1, 5, SHORT);
const std::string STANDARD_LINE2 = frameLine(2, 2, ZLIB_IMAGE.size());

struct MovieCase {
	const char *name;
	uint16_t framesCount;
	std::function<void(MovieWriter &)> records;
	size_t cutAt;           // the file's length after cutting, or NO_CUT
	std::string frameLines; // the log after the header lines
	// The frame after which the file ends, as standard error says, or -1
	// when it holds every frame announced.
	int endsAfter = -1;
};

std::ostream &operator<<(std::ostream &os, const MovieCase &c) { return os << c.name; }

const MovieCase CASES[] = {
	{"Complete", 3, standardRecords, NO_CUT, STANDARD_LINE0 + STANDARD_LINE1 + STANDARD_LINE2},

	// Oversized payloads: logged with their real size; the next record is
	// read from where it really starts.
	{"RawPayloadLargerThanImage", 3,
	 [](MovieWriter &w) {
		 w.palette(zirntest::distinctPalette());
		 w.frame(4, pattern(FRAME_SIZE + 300, 1, 0));
		 w.noPalette();
		 w.frame(5, IMAGE);
		 w.noPalette();
		 w.frame(2, ZLIB_IMAGE);
	 },
	 NO_CUT, frameLine(0, 4, FRAME_SIZE + 300) + frameLine(1, 5, FRAME_SIZE) + STANDARD_LINE2},
	{"ZlibPayloadLargerThanImage", 2,
	 [](MovieWriter &w) {
		 w.palette(zirntest::distinctPalette());
		 w.frame(2, LONG_ZLIB);
		 w.noPalette();
		 w.frame(3, ZLIB_IMAGE);
	 },
	 NO_CUT, frameLine(0, 2, LONG_ZLIB.size()) + frameLine(1, 3, ZLIB_IMAGE.size())},
	// The skip runs past the end of the file: every later tag reads as 0.
	{"SizeFarBeyondEndOfFile", 2,
	 [](MovieWriter &w) {
		 w.palette(zirntest::distinctPalette());
		 w.frameWithSize(4, 0xFFFFFFF0u, IMAGE);
		 w.noPalette();
		 w.frame(5, IMAGE);
	 },
	 NO_CUT, frameLine(0, 4, 0xFFFFFFF0u), 1},
	{"SizeAboveInt32Max", 2,
	 [](MovieWriter &w) {
		 w.noPalette();
		 w.frameWithSize(6, 0x80000000u, IMAGE);
		 w.noPalette();
		 w.frame(5, IMAGE);
	 },
	 NO_CUT, frameLine(0, 6, 0x80000000u), 1},

	// Files that end early: tags past the end match nothing.
	{"EndsInsideSoundSlot", 3, standardRecords, 17, "", 0},
	{"EndsAfterFirstRecord", 3, standardRecords, RECORD1, STANDARD_LINE0, 1},
	{"EndsInsidePalette", 3, standardRecords, RECORD1 + 100, STANDARD_LINE0, 1},
	{"EndsInsideFrameTag", 3, standardRecords, RECORD1_FRAME + 2, STANDARD_LINE0, 1},
	// Size 00 00 00 C8 cut after three bytes: the missing byte reads as 0.
	{"EndsInsideSize", 3, standardRecords, RECORD1_FRAME + 4 + 1 + 3,
	 STANDARD_LINE0 + frameLine(1, 5, 0), 1},
	{"EndsInsidePayload", 3, standardRecords, RECORD1_FRAME + FRAME_HEAD + 5,
	 STANDARD_LINE0 + STANDARD_LINE1, 1},

	// The header, not the file, says how many frames are played.
	{"MoreFramesAnnouncedThanRecorded", 6, standardRecords, NO_CUT,
	 STANDARD_LINE0 + STANDARD_LINE1 + STANDARD_LINE2, 3},
	{"FewerFramesAnnouncedThanRecorded", 2, standardRecords, NO_CUT, STANDARD_LINE0 + STANDARD_LINE1},
	{"NoFramesAnnounced", 0, standardRecords, NO_CUT, ""},
};

class Playback : public ::testing::TestWithParam<MovieCase> {};

TEST_P(Playback, PlaysOnAndLogsWhatItFound) {
	const MovieCase &c = GetParam();
	zirntest::TempDir dir;
	const std::string path = dir.file("movie.zirn");
	MovieWriter w;
	ASSERT_TRUE(w.open(path));
	w.header(zirntest::header(W, H, c.framesCount));
	w.noSound();
	c.records(w);
	ASSERT_TRUE(w.close());
	if (c.cutAt != NO_CUT) {
		const std::string whole = zirntest::readFile(path);
		ASSERT_LT(c.cutAt, whole.size());
		std::ofstream(path, std::ios::binary | std::ios::trunc) << whole.substr(0, c.cutAt);
	}

	const zirntest::RunResult run = zirntest::runPlayer(dir.path(), {"movie.zirn"});
	EXPECT_EQ(run.signal, 0);
	EXPECT_EQ(run.exitStatus, 0) << run.stdErr;
	EXPECT_EQ(run.stdErr, c.endsAfter < 0 ? ""
	                                      : "zirnplay: 'movie.zirn' ends after frame " +
	                                            std::to_string(c.endsAfter) + " of " +
	                                            std::to_string(c.framesCount) +
	                                            ": the last image stays until the count runs out\n");
	EXPECT_EQ(run.log, zirntest::headerLog("movie.zirn", c.framesCount, W, H) + c.frameLines);
}

INSTANTIATE_TEST_SUITE_P(Movies, Playback, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<MovieCase> &info) {
	                         return std::string(info.param.name);
                         });

} // namespace
