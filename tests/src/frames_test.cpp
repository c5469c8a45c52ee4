// SPDX-License-Identifier: MIT
// Composition as the viewer sees it: a Player plays movies made by the
// writer, in-process on SDL's dummy driver, and the screen surface is read
// back into palette indices after every frame. Log lines are checked on the
// real binary, which owns its standard output.

#include "player.h"
#include "testsupport.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using zirn::Bytes;
using zirntest::pattern;
using zirn::Palette;
using zirntest::TempDir;
using zirn::xorImages;

constexpr uint16_t W = 16;
constexpr uint16_t H = 16;
constexpr size_t FRAME_SIZE = size_t(W) * H;

// An image whose rows are shifted copies of each other, so that its zlib
// stream is well below the image size and fits the chunk buffer.
Bytes diagonal(unsigned mul, unsigned shift, unsigned add) {
	Bytes b(FRAME_SIZE);
	for (size_t i = 0; i < FRAME_SIZE; ++i) {
		b[i] = static_cast<uint8_t>(mul * (i % W + shift * (i / W)) + add);
	}
	return b;
}

// The image before the frame under test, and the one the frame brings.
const Bytes OLD = diagonal(5, 1, 17);
const Bytes NEW = diagonal(11, 2, 200);
const Bytes OLD_ZLIB = zirn::zlibCompress(OLD);

// base with its first bytes replaced by prefix.
Bytes overlay(Bytes base, const Bytes &prefix) {
	std::copy(prefix.begin(), prefix.begin() + std::min(prefix.size(), base.size()), base.begin());
	return base;
}

Bytes head(const Bytes &b, size_t n) { return Bytes(b.begin(), b.begin() + n); }

const Palette DISTINCT = zirntest::distinctPalette();

// The distinct colours again, in reverse order of index.
Palette reversedPalette() {
	Palette p{};
	for (int i = 0; i < 256; ++i) {
		std::copy_n(DISTINCT.begin() + 3 * (255 - i), 3, p.begin() + 3 * i);
	}
	return p;
}
const Palette REVERSED = reversedPalette();

// The screen surface, each pixel as the index whose colour in `palette` it
// shows; -1 for a pixel that shows none of them.
std::vector<int> screenIndices(const Palette &palette) {
	SDL_Surface *screen = SDL_GetVideoSurface();
	EXPECT_NE(screen, nullptr);
	if (!screen) {
		return {};
	}
	EXPECT_EQ(screen->format->BitsPerPixel, 16);
	std::map<uint16_t, int> indexOf;
	for (int i = 255; i >= 0; --i) {
		const uint8_t *rgb = palette.data() + 3 * i;
		indexOf[uint16_t(SDL_MapRGB(screen->format, rgb[0], rgb[1], rgb[2]))] = i;
	}
	std::vector<int> out;
	SDL_LockSurface(screen);
	for (int y = 0; y < screen->h; ++y) {
		const uint8_t *row = static_cast<const uint8_t *>(screen->pixels) + y * screen->pitch;
		for (int x = 0; x < screen->w; ++x) {
			const auto it = indexOf.find(reinterpret_cast<const uint16_t *>(row)[x]);
			out.push_back(it == indexOf.end() ? -1 : it->second);
		}
	}
	SDL_UnlockSurface(screen);
	return out;
}

// "" when the screen shows `want`, else the first pixel that differs.
std::string screenDifference(const std::vector<int> &got, const Bytes &want, int width) {
	if (got.size() != want.size()) {
		return "screen of " + std::to_string(got.size()) + " pixels instead of " +
		       std::to_string(want.size());
	}
	for (size_t i = 0; i < got.size(); ++i) {
		if (got[i] != want[i]) {
			return "pixel (" + std::to_string(i % width) + ", " + std::to_string(i / width) +
			       ") shows index " + std::to_string(got[i]) + " instead of " +
			       std::to_string(want[i]);
		}
	}
	return "";
}

struct Screen {
	const Palette *palette; // the colours the screen is shown in
	Bytes image;            // the indices it shows
};

// Writes a movie of the header and records, opens it in a Player, and
// checks the screen after each decodeNextFrame against `screens`.
void playAndCheck(const zirn::MovieHeader &h, const std::function<void(zirn::MovieWriter &)> &records,
                  const std::vector<Screen> &screens, const TempDir &dir) {
	const std::string path = dir.file("movie.zirn");
	zirn::MovieWriter w;
	ASSERT_TRUE(w.open(path));
	w.header(h);
	w.noSound();
	records(w);
	ASSERT_TRUE(w.close());

	Player player;
	ASSERT_TRUE(player.open(path.c_str())) << player.error();
	for (size_t f = 0; f < screens.size(); ++f) {
		player.decodeNextFrame();
		EXPECT_EQ(screenDifference(screenIndices(*screens[f].palette), screens[f].image, h.width), "")
		    << "after frame " << f;
	}
	player.close();
}

using zirntest::frameLine;

// --- One frame of every kind after a replacing zlib frame of OLD ---

enum class Shows { NEW_IMAGE, XOR_IMAGE, OLD_IMAGE };

struct TypeCase {
	uint8_t type;
	Bytes payload;
	Shows shows;
};

Bytes zlibNew() { return zirn::zlibCompress(NEW); }
// A block frame whose every block keeps the previous image.
Bytes keepBlocks() { return zirn::blockPayload({Bytes(FRAME_SIZE / 16, 0), {}, {}, {}}); }

const TypeCase TYPE_CASES[] = {
	{2, zlibNew(), Shows::NEW_IMAGE},   {3, zlibNew(), Shows::XOR_IMAGE},
	{4, NEW, Shows::NEW_IMAGE},         {5, NEW, Shows::XOR_IMAGE},
	{6, NEW, Shows::NEW_IMAGE},         {7, NEW, Shows::XOR_IMAGE},
	{13, keepBlocks(), Shows::OLD_IMAGE},
	{0, NEW, Shows::XOR_IMAGE},         {1, NEW, Shows::XOR_IMAGE},
	{8, NEW, Shows::XOR_IMAGE},         {12, NEW, Shows::XOR_IMAGE},
	{14, NEW, Shows::XOR_IMAGE},        {200, NEW, Shows::XOR_IMAGE},
	{255, NEW, Shows::XOR_IMAGE},
};

std::ostream &operator<<(std::ostream &os, const TypeCase &c) { return os << "type " << int(c.type); }

class FrameTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(FrameTypes, ReplaceOrXorOntoPreviousImage) {
	const TypeCase &c = GetParam();
	const Bytes expected = c.shows == Shows::NEW_IMAGE   ? NEW
	                       : c.shows == Shows::XOR_IMAGE ? xorImages(OLD, NEW)
	                                                     : OLD;
	ASSERT_LT(OLD_ZLIB.size(), FRAME_SIZE);
	ASSERT_LT(c.payload.size(), FRAME_SIZE + 1);
	TempDir dir;
	playAndCheck(
	    zirntest::header(W, H, 2),
	    [&](zirn::MovieWriter &w) {
		    w.palette(DISTINCT);
		    w.frame(2, OLD_ZLIB);
		    w.noPalette();
		    w.frame(c.type, c.payload);
	    },
	    {{&DISTINCT, OLD}, {&DISTINCT, expected}}, dir);
}

INSTANTIATE_TEST_SUITE_P(Types, FrameTypes, ::testing::ValuesIn(TYPE_CASES),
                         [](const ::testing::TestParamInfo<TypeCase> &info) {
	                         return "Type" + std::to_string(info.param.type);
                         });

// --- Payloads of another length than the image ---
// The chunk buffer holds OLD from the first frame. The third frame XORs a
// zlib image on, and so also shows that the next record was read from its
// true start.

const Bytes THIRD = diagonal(3, 3, 1);
constexpr size_t SHORT = 20;

struct LengthCase {
	const char *name;
	uint8_t type;
	Bytes payload;
	Bytes shows; // after the second frame
};

const LengthCase LENGTH_CASES[] = {
	{"Type4Short", 4, head(NEW, SHORT), overlay(OLD, head(NEW, SHORT))},
	{"Type6Short", 6, head(NEW, SHORT), overlay(OLD, head(NEW, SHORT))},
	// XOR with what the chunk buffer still holds: OLD again, which cancels.
	{"Type5Short", 5, head(NEW, SHORT), overlay(Bytes(FRAME_SIZE, 0), head(xorImages(OLD, NEW), SHORT))},
	{"Type7Short", 7, head(NEW, SHORT), overlay(Bytes(FRAME_SIZE, 0), head(xorImages(OLD, NEW), SHORT))},
	{"Type0Short", 0, head(NEW, SHORT), overlay(Bytes(FRAME_SIZE, 0), head(xorImages(OLD, NEW), SHORT))},
	// The inflated bytes, then the tail of the compressed payload, then OLD.
	{"Type2Short", 2, zirn::zlibCompress(head(NEW, SHORT)),
	 overlay(overlay(OLD, zirn::zlibCompress(head(NEW, SHORT))), head(NEW, SHORT))},
	// Longer than the image: the first FRAME_SIZE bytes are the image.
	{"Type4Oversized", 4, zirntest::joined(NEW, pattern(37, 1, 0)), NEW},
	{"Type5Oversized", 5, zirntest::joined(NEW, pattern(37, 1, 0)), xorImages(OLD, NEW)},
};

std::ostream &operator<<(std::ostream &os, const LengthCase &c) { return os << c.name; }

class PayloadLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(PayloadLength, RestIsWhatTheChunkBufferHeld) {
	const LengthCase &c = GetParam();
	ASSERT_LT(OLD_ZLIB.size(), FRAME_SIZE);
	TempDir dir;
	playAndCheck(
	    zirntest::header(W, H, 3),
	    [&](zirn::MovieWriter &w) {
		    w.palette(DISTINCT);
		    w.frame(2, OLD_ZLIB);
		    w.noPalette();
		    w.frame(c.type, c.payload);
		    w.noPalette();
		    w.frame(3, zirn::zlibCompress(THIRD));
	    },
	    {{&DISTINCT, OLD}, {&DISTINCT, c.shows}, {&DISTINCT, xorImages(c.shows, THIRD)}}, dir);
}

INSTANTIATE_TEST_SUITE_P(Payloads, PayloadLength, ::testing::ValuesIn(LENGTH_CASES),
                         [](const ::testing::TestParamInfo<LengthCase> &info) {
	                         return std::string(info.param.name);
                         });

// After a block frame, the image it decoded is both the previous image and
// what the chunk buffer holds: a short frame shows it past its payload.
TEST(BlockFrameImage, IsThePreviousImageAndTheChunkBufferContent) {
	Bytes codes(FRAME_SIZE / 16, 0);
	codes[0] = 2; // block (0, 0) filled
	const Bytes fillFirstBlock = zirn::blockPayload({codes, {0x77}, {}, {}});
	Bytes filled = OLD;
	for (int r = 0; r < 4; ++r) {
		std::fill_n(filled.begin() + r * W, 4, 0x77);
	}
	const Bytes shortRaw = overlay(filled, head(NEW, SHORT));
	const Bytes shortXor = overlay(Bytes(FRAME_SIZE, 0), head(xorImages(shortRaw, NEW), SHORT));
	TempDir dir;
	playAndCheck(
	    zirntest::header(W, H, 5),
	    [&](zirn::MovieWriter &w) {
		    w.palette(DISTINCT);
		    w.frame(2, OLD_ZLIB);
		    w.noPalette();
		    w.frame(13, fillFirstBlock);
		    w.noPalette();
		    w.frame(4, head(NEW, SHORT));
		    w.noPalette();
		    w.frame(13, keepBlocks());
		    w.noPalette();
		    w.frame(5, head(NEW, SHORT));
	    },
	    {{&DISTINCT, OLD},
	     {&DISTINCT, filled},
	     {&DISTINCT, shortRaw},
	     {&DISTINCT, shortRaw},
	     {&DISTINCT, shortXor}},
	    dir);
}

// --- Palette and frame slots that hold other tags ---

struct SlotCase {
	const char *name;
	std::function<void(zirn::MovieWriter &)> records;
	std::vector<Screen> screens;
	std::string frameLines; // the log after the header lines
};

const SlotCase SLOT_CASES[] = {
	{"NoPaletteYetShowsPixelValueZero",
	 [](zirn::MovieWriter &w) {
		 w.noPalette();
		 w.frame(4, NEW);
		 w.palette(DISTINCT);
		 w.noFrame();
	 },
	 // Screen value 0 is black, index 0 of the distinct colours.
	 {{&DISTINCT, Bytes(FRAME_SIZE, 0)}, {&DISTINCT, NEW}},
	 frameLine(0, 4, FRAME_SIZE)},
	{"MissingPaletteKeepsColours",
	 [](zirn::MovieWriter &w) {
		 w.palette(DISTINCT);
		 w.frame(2, OLD_ZLIB);
		 w.noPalette();
		 w.frame(4, NEW);
		 w.palette(REVERSED);
		 w.frame(4, OLD);
		 w.noPalette();
		 w.frame(5, NEW);
	 },
	 {{&DISTINCT, OLD}, {&DISTINCT, NEW}, {&REVERSED, OLD}, {&REVERSED, xorImages(OLD, NEW)}},
	 frameLine(0, 2, OLD_ZLIB.size()) + frameLine(1, 4, FRAME_SIZE) + frameLine(2, 4, FRAME_SIZE) +
	     frameLine(3, 5, FRAME_SIZE)},
	{"MissingFrameShowsImageAgain",
	 [](zirn::MovieWriter &w) {
		 w.palette(DISTINCT);
		 w.frame(2, OLD_ZLIB);
		 w.noPalette();
		 w.noFrame();
		 w.noPalette();
		 w.frame(5, NEW);
	 },
	 {{&DISTINCT, OLD}, {&DISTINCT, OLD}, {&DISTINCT, xorImages(OLD, NEW)}},
	 frameLine(0, 2, OLD_ZLIB.size()) + frameLine(2, 5, FRAME_SIZE)},
	{"PaletteWithoutFrameRecolours",
	 [](zirn::MovieWriter &w) {
		 w.palette(DISTINCT);
		 w.frame(2, OLD_ZLIB);
		 w.palette(REVERSED);
		 w.noFrame();
	 },
	 {{&DISTINCT, OLD}, {&REVERSED, OLD}},
	 frameLine(0, 2, OLD_ZLIB.size())},
	// "FRAM" fills the palette slot; the type byte and three bytes of the
	// size are then tested as the frame tag, and the payload as later tags.
	{"RecordStartingWithFramIsMisread",
	 [](zirn::MovieWriter &w) {
		 w.palette(DISTINCT);
		 w.frame(2, OLD_ZLIB);
		 w.frame(4, NEW);
	 },
	 {{&DISTINCT, OLD}, {&DISTINCT, OLD}, {&DISTINCT, OLD}},
	 frameLine(0, 2, OLD_ZLIB.size())},
};

std::ostream &operator<<(std::ostream &os, const SlotCase &c) { return os << c.name; }

class Slots : public ::testing::TestWithParam<SlotCase> {};

TEST_P(Slots, ScreenAndLog) {
	const SlotCase &c = GetParam();
	const uint16_t frames = uint16_t(c.screens.size());
	TempDir dir;
	playAndCheck(zirntest::header(W, H, frames), c.records, c.screens, dir);

	const zirntest::RunResult run = zirntest::runPlayer(dir.path(), {"movie.zirn"});
	EXPECT_EQ(run.exitStatus, 0) << run.stdErr;
	EXPECT_EQ(run.log, zirntest::headerLog("movie.zirn", frames, W, H) + c.frameLines);
}

INSTANTIATE_TEST_SUITE_P(Records, Slots, ::testing::ValuesIn(SLOT_CASES),
                         [](const ::testing::TestParamInfo<SlotCase> &info) {
	                         return std::string(info.param.name);
                         });

// --- Half-height movies ---

struct ScaleCase {
	const char *name;
	uint8_t flags;
	uint16_t height;
	std::vector<int> lineShowsRow; // per screen line: the coded row, or -1 for index 0
};

const ScaleCase SCALE_CASES[] = {
	{"InterlacedOdd", FLAG_INTERLACED, 7, {0, -1, 1, -1, 2, -1, -1}},
	{"InterlacedEven", FLAG_INTERLACED, 6, {0, -1, 1, -1, 2, -1}},
	{"BothFlagsInterlaced", FLAG_INTERLACED | FLAG_DOUBLE_HEIGHT, 5, {0, -1, 1, -1, -1}},
	// The last line of an odd height is never written: it keeps the cleared
	// buffer's index 0.
	{"DoubleHeightOdd", FLAG_DOUBLE_HEIGHT, 7, {0, 0, 1, 1, 2, 2, -1}},
	{"DoubleHeightEven", FLAG_DOUBLE_HEIGHT, 6, {0, 0, 1, 1, 2, 2}},
	{"NoneOdd", 0, 7, {0, 1, 2, 3, 4, 5, 6}},
};

Bytes screenOf(const Bytes &image, const std::vector<int> &lineShowsRow) {
	Bytes out;
	for (int row : lineShowsRow) {
		if (row < 0) {
			out.insert(out.end(), W, 0);
		} else {
			out.insert(out.end(), image.begin() + row * W, image.begin() + (row + 1) * W);
		}
	}
	return out;
}

std::ostream &operator<<(std::ostream &os, const ScaleCase &c) { return os << c.name; }

class ScaleModes : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleModes, CodedRowsToScreenLines) {
	const ScaleCase &c = GetParam();
	const size_t frameSize = size_t(W) * c.height;
	// Every row of the replacing frame is distinct and free of index 0,
	// including the rows past the coded height, which never reach the screen.
	Bytes rows(frameSize);
	for (size_t i = 0; i < frameSize; ++i) {
		rows[i] = static_cast<uint8_t>(16 * (i / W + 1) + i % W);
	}
	const Bytes diff = pattern(frameSize, 7, 90);
	TempDir dir;
	playAndCheck(
	    zirntest::header(W, c.height, 2, c.flags),
	    [&](zirn::MovieWriter &w) {
		    w.palette(DISTINCT);
		    w.frame(4, rows);
		    w.noPalette();
		    w.frame(7, diff);
	    },
	    {{&DISTINCT, screenOf(rows, c.lineShowsRow)},
	     {&DISTINCT, screenOf(xorImages(rows, diff), c.lineShowsRow)}},
	    dir);
}

INSTANTIATE_TEST_SUITE_P(Modes, ScaleModes, ::testing::ValuesIn(SCALE_CASES),
                         [](const ::testing::TestParamInfo<ScaleCase> &info) {
	                         return std::string(info.param.name);
                         });

} // namespace
