// SPDX-License-Identifier: MIT
// The decoder without a display, as the tool uses it: what each step tells
// of its record, the log through a sink of the caller's, going back to a
// saved state, and movies whose sizes are not multiples of 4.

#include "blockcodes.h"
#include "movie.h"
#include "moviefile.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using zirn::Bytes;
using zirn::MovieWriter;
using zirntest::writeMovie;
using zirntest::joined;
using zirntest::pattern;

Bytes screenOf(const zirn::Movie &m) {
	return Bytes(m.screen(), m.screen() + size_t(m.width) * m.height);
}

constexpr uint16_t W = 8;
constexpr uint16_t H = 4;
constexpr uint32_t FRAME_SIZE = W * H;
// Rows alike, so that its zlib stream fits the chunk buffer.
Bytes rowsAlike() {
	Bytes b(FRAME_SIZE);
	for (size_t i = 0; i < b.size(); ++i) {
		b[i] = uint8_t(1 + 3 * (i % W));
	}
	return b;
}
const Bytes A = rowsAlike();
const Bytes B = pattern(FRAME_SIZE, 5, 7);
const Bytes X = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA};
const zirn::Palette PALETTE = zirntest::distinctPalette();

// After a sound chunk: a palette and a zlib image, an empty record, an
// oversized type-4 payload, and an XOR payload (which writeFiveRecords cuts
// after 4 of its 10 bytes, and announces one more record than there are).
void fourRecords(MovieWriter &w) {
	w.palette(PALETTE);
	w.frame(2, zirn::zlibCompress(A));
	w.noPalette();
	w.noFrame();
	w.noPalette();
	w.frame(4, joined(B, {9, 9, 9, 9, 9}));
	w.noPalette();
	w.frame(5, X);
}
constexpr size_t CUT_OFF = 6; // bytes of the last payload missing

std::string writeFiveRecords(const zirntest::TempDir &dir) {
	const std::string path = writeMovie(dir, zirntest::header(W, H, 5, 0, 250), [](MovieWriter &w) {
		w.sound({1, 2, 3});
		fourRecords(w);
	});
	const std::string whole = zirntest::readFile(path);
	std::ofstream(path, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() - CUT_OFF);
	return path;
}

TEST(Movie, EachStepTellsWhatItsRecordHeld) {
	zirntest::TempDir dir;
	const std::string path = writeFiveRecords(dir);
	zirn::Movie movie(nullptr);
	ASSERT_TRUE(movie.open(path.c_str())) << movie.error();
	const zirn::MovieInfo &info = movie.info();
	EXPECT_EQ(info.framesCount, 5);
	EXPECT_EQ(info.ticksStored, 250u);
	EXPECT_EQ(info.ticks, 100u);
	EXPECT_EQ(info.width, W);
	EXPECT_EQ(info.height, H);
	EXPECT_EQ(info.codedHeight, H);
	EXPECT_TRUE(info.hasSound);
	EXPECT_EQ(info.waveSize, 3);
	EXPECT_EQ(info.soundOffset, 23u);
	EXPECT_EQ(info.firstRecord, 26u);

	const uint64_t zlibA = zirn::zlibCompress(A).size();
	struct Expected {
		uint64_t offset, end;
		bool palette, frame;
		uint8_t type;
		uint32_t declared, stored;
		bool endedHere, endedBefore;
		Bytes screen;
	};
	const uint64_t r1 = 26 + 772 + 9 + zlibA, r2 = r1 + 8, r3 = r2 + 4 + 9 + FRAME_SIZE + 5,
	               r4 = r3 + 4 + 9 + X.size();
	Bytes xored = zirn::xorImages(B, B);
	for (size_t i = 0; i < X.size() - CUT_OFF; ++i) {
		xored[i] = B[i] ^ X[i];
	}
	const Expected steps[] = {
	    {26, r1, true, true, 2, uint32_t(zlibA), uint32_t(zlibA), false, false, A},
	    {r1, r2, false, false, 0, 0, 0, false, false, A},
	    {r2, r3, false, true, 4, FRAME_SIZE + 5, FRAME_SIZE, false, false, B},
	    {r3, r4, false, true, 5, uint32_t(X.size()), uint32_t(X.size()), true, false, xored},
	    // Past the end, both tags read as 0: an empty record.
	    {r4, r4 + 8, false, false, 0, 0, 0, false, true, xored},
	};
	for (const Expected &e : steps) {
		SCOPED_TRACE("frame " + std::to_string(movie.frameNum));
		ASSERT_TRUE(movie.step());
		const zirn::RecordInfo &r = movie.record();
		EXPECT_EQ(r.offset, e.offset);
		EXPECT_EQ(r.end, e.end);
		EXPECT_EQ(r.hasPalette, e.palette);
		EXPECT_EQ(r.hasFrame, e.frame);
		EXPECT_EQ(r.type, e.type);
		EXPECT_EQ(r.declaredSize, e.declared);
		EXPECT_EQ(r.storedSize, e.stored);
		EXPECT_EQ(r.fileEndedHere, e.endedHere);
		EXPECT_EQ(r.fileEndedBefore, e.endedBefore);
		EXPECT_EQ(screenOf(movie), e.screen);
		EXPECT_EQ(Bytes(movie.palette(), movie.palette() + 768), Bytes(PALETTE.begin(), PALETTE.end()));
	}
	EXPECT_FALSE(movie.step());
	EXPECT_EQ(movie.fileSize(), r4 - CUT_OFF);
}

// The Movie's log, sent to a file of the caller's, is the player's log.
TEST(Movie, LogGoesToTheSinkGiven) {
	zirntest::TempDir dir;
	const std::string path = writeMovie(dir, zirntest::header(W, H, 5), [](MovieWriter &w) {
		w.sound({});
		fourRecords(w);
		w.noPalette();
		w.frame(13, zirn::blockPayload({{BLOCK_FILL, 200}, {0x42}, {}, {}}));
	});
	FILE *log = tmpfile();
	{
		zirn::Movie movie(log);
		ASSERT_TRUE(movie.open(path.c_str()));
		while (movie.step()) {
		}
	}
	const std::string logged = zirntest::readStream(log);
	fclose(log);
	const zirntest::RunResult run = zirntest::runPlayer(dir.path(), {"movie.zirn"});
	EXPECT_EQ(run.exitStatus, 0);
	EXPECT_NE(run.log.find("unknown type"), std::string::npos) << run.log;
	// The Movie opened the path it was given; the player a relative one.
	const std::string opening = "opening '" + path + "'\n";
	ASSERT_EQ(logged.rfind(opening, 0), 0u) << logged;
	EXPECT_EQ(logged.substr(opening.size()), run.log.substr(run.log.find('\n') + 1));
}

// A saved state brings back everything later frames depend on: the image,
// the chunk buffer's bytes past a short payload, the palette and the place
// in the file.
TEST(Movie, RestoredStateDecodesForwardExactly) {
	zirntest::TempDir dir;
	const Bytes codes = {BLOCK_FILL, BLOCK_MOTION, BLOCK_RAW, BLOCK_KEEP};
	const zirn::Bytes blocks =
	    zirn::blockPayload({codes, joined({0x42}, pattern(16, 9, 2)), {motionByte(-1, 1)}, {}});
	const std::string path =
	    writeMovie(dir, zirntest::header(16, 8, 8, FLAG_DOUBLE_HEIGHT), [&](MovieWriter &w) {
		    w.noSound();
		    w.palette(PALETTE);
		    w.frame(4, pattern(128, 7, 3));
		    w.noPalette();
		    w.frame(13, blocks);
		    w.noPalette();
		    w.frame(5, X); // XORs the chunk buffer's stale bytes on
		    w.palette(zirntest::distinctPalette());
		    w.frame(13, blocks);
		    w.noPalette();
		    w.frame(3, zirn::zlibCompress(pattern(64, 1, 0)));
		    w.noPalette();
		    w.frame(7, X);
		    w.noPalette();
		    w.noFrame();
		    w.noPalette();
		    w.frame(13, blocks);
	    });
	zirn::Movie movie(nullptr);
	ASSERT_TRUE(movie.open(path.c_str())) << movie.error();
	std::vector<zirn::MovieState> states(8);
	std::vector<Bytes> screens;
	for (int f = 0; f < 8; ++f) {
		movie.save(states[f]);
		ASSERT_TRUE(movie.step());
		screens.push_back(screenOf(movie));
	}
	for (int from : {5, 1, 7, 0, 3}) {
		SCOPED_TRACE("from frame " + std::to_string(from));
		ASSERT_TRUE(movie.restore(states[from]));
		EXPECT_EQ(movie.frameNum, from);
		EXPECT_EQ(screenOf(movie), from == 0 ? Bytes(128, 0) : screens[from - 1]);
		for (int f = from; f < 8; ++f) {
			ASSERT_TRUE(movie.step());
			EXPECT_EQ(screenOf(movie), screens[f]) << "frame " << f;
		}
		EXPECT_FALSE(movie.step());
	}
}

// Movies made against the linear addressing of blocks show as their maker
// saw them when width or coded height is not a multiple of 4.
TEST(Movie, BlocksOfSizesNotMultiplesOf4RunOnLinearly) {
	zirntest::TempDir dir;
	{
		SCOPED_TRACE("6x9 interlaced: 4 coded rows, 2 blocks");
		// codeSize 24 / 16 = 1: the second block's code is the first data
		// byte, which the first block also takes as its colour.
		const std::string path =
		    writeMovie(dir, zirntest::header(6, 9, 2, FLAG_INTERLACED), [](MovieWriter &w) {
			    w.noSound();
			    w.palette(PALETTE);
			    w.frame(4, pattern(54, 1, 100));
			    w.noPalette();
			    w.frame(13, zirn::blockPayload({{BLOCK_FILL}, {BLOCK_FILL, 0xA1}, {}, {}}));
		    });
		zirn::Movie movie(nullptr);
		ASSERT_TRUE(movie.open(path.c_str()));
		ASSERT_TRUE(movie.step());
		ASSERT_TRUE(movie.step());
		// The second block covers columns 4-5 of rows 0-3 and runs on into
		// columns 0-1 of rows 1-4; row 4 is not coded and not shown.
		Bytes image = pattern(54, 1, 100);
		for (int r = 0; r < 4; ++r) {
			std::fill_n(image.begin() + r * 6, 4, BLOCK_FILL);
		}
		for (int r = 0; r < 4; ++r) {
			std::fill_n(image.begin() + r * 6 + 4, 2, 0xA1);
			std::fill_n(image.begin() + (r + 1) * 6, 2, 0xA1);
		}
		EXPECT_EQ(Bytes(movie.frameBuffer, movie.frameBuffer + 54), image);
		Bytes screen(54, 0);
		for (int r = 0; r < 4; ++r) {
			std::copy_n(image.begin() + r * 6, 6, screen.begin() + 2 * r * 6);
		}
		EXPECT_EQ(screenOf(movie), screen);
	}
	{
		SCOPED_TRACE("11x56: 3 blocks a row, 14 rows");
		// codeSize 616 / 16 = 38 of 42 blocks: the last four codes are the
		// first four data bytes, which the first four fills take as colours;
		// blocks 38 and 41, at x = 8, fill.
		Bytes codes(38, BLOCK_KEEP);
		for (int row : {0, 1, 2, 3}) {
			codes[3 * row + 2] = BLOCK_FILL;
		}
		const Bytes data = {BLOCK_FILL, BLOCK_KEEP, BLOCK_KEEP, BLOCK_FILL, 0xB1, 0xB2};
		const std::string path = writeMovie(dir, zirntest::header(11, 56, 2), [&](MovieWriter &w) {
			w.noSound();
			w.palette(PALETTE);
			w.frame(4, pattern(616, 1, 0));
			w.noPalette();
			w.frame(13, zirn::blockPayload({codes, data, {}, {}}));
		});
		zirn::Movie movie(nullptr);
		ASSERT_TRUE(movie.open(path.c_str()));
		ASSERT_TRUE(movie.step());
		ASSERT_TRUE(movie.step());
		// A fill at x = 8, row y: columns 8-10 of rows y to y+3 and column 0
		// of rows y+1 to y+4, as far as the image goes.
		Bytes image = pattern(616, 1, 0);
		const std::pair<int, uint8_t> fills[] = {
		    {0, data[0]}, {4, data[1]}, {8, data[2]}, {12, data[3]}, {48, 0xB1}, {52, 0xB2}};
		for (const auto &[y, color] : fills) {
			for (int r = 0; r < 4; ++r) {
				for (int c = 8; c < 12; ++c) {
					const size_t at = size_t(y + r) * 11 + c;
					if (at < image.size()) {
						image[at] = color;
					}
				}
			}
		}
		EXPECT_EQ(image[53 * 11], 0xB2);
		EXPECT_EQ(image[52 * 11], 0xB1) << "block (0, 52) keeps what the block above ran on into it";
		EXPECT_EQ(screenOf(movie), image);
	}
}

// In a child process: plays the first frame, then limits the address space
// to a little more than it uses, so that the block codec's working image
// cannot be had for the second. Exits with 0 when that frame showed the
// previous image and said why.
[[noreturn]] void playWithoutRoomForAWorkingImage(const std::string &path, size_t frameSize) {
	zirn::Movie movie(nullptr);
	if (!movie.open(path.c_str()) || !movie.step()) {
		exit(2);
	}
	std::ifstream statm("/proc/self/statm");
	uint64_t pages = 0;
	statm >> pages;
	const rlim_t limit = pages * uint64_t(sysconf(_SC_PAGESIZE)) + frameSize / 2;
	const rlimit rl{limit, limit};
	if (setrlimit(RLIMIT_AS, &rl) != 0) {
		exit(3);
	}
	zirn::DecodeReport report;
	movie.setReport(&report);
	movie.step();
	const bool previous =
	    std::all_of(movie.screen(), movie.screen() + frameSize, [](uint8_t v) { return v == 7; });
	exit(previous && report.blocks.noWorkImage ? 0 : 4);
}

// The working image of the block codec is allocated at the first type-13
// frame; while it cannot be, such a frame shows the previous image.
TEST(Movie, BlockFrameWithoutRoomForAWorkingImageShowsThePreviousImage) {
	if (zirntest::sanitizedBuild()) {
		GTEST_SKIP() << "needs an address-space limit, which the sanitizers cannot run under";
	}
	zirntest::TempDir dir;
	constexpr uint16_t SIDE = 4096;
	const size_t size = size_t(SIDE) * SIDE;
	Bytes codes(size / 16, BLOCK_KEEP);
	codes[0] = BLOCK_FILL;
	const std::string path = writeMovie(dir, zirntest::header(SIDE, SIDE, 2), [&](MovieWriter &w) {
		w.noSound();
		w.noPalette();
		w.frame(2, zirn::zlibCompress(Bytes(size, 7)));
		w.noPalette();
		w.frame(13, zirn::blockPayload({codes, {0x42}, {}, {}}));
	});
	EXPECT_EXIT(playWithoutRoomForAWorkingImage(path, size), ::testing::ExitedWithCode(0), "");
}

} // namespace
