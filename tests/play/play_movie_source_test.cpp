// SPDX-License-Identifier: MIT
// zirn play's frames come from the decoder core through the seek index:
// whatever order they are asked for in, each is exactly the image and
// palette zirnplay shows at that position.

#include "play_movie_source.h"
#include "playerframes.h"
#include "testsupport.h"

#include "blockencoder.h"
#include "commands.h"
#include "container.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using zirn::Bytes;
using zirntest::ShownFrame;

constexpr int W = 64, H = 48, FRAMES = 120;

// Every kind of record, each depending on what came before: XOR frames,
// block frames coded against the previous image, short raw payloads that
// show what the chunk buffer held, frames of no handler, empty slots and
// palette changes.
std::string writeMixedMovie(const std::string &path, uint8_t flags) {
	const int coded = flags ? H / 2 : H;
	const size_t size = size_t(W) * coded;
	zirn::MovieWriter w;
	EXPECT_TRUE(w.open(path));
	w.header(zirntest::header(W, H, FRAMES, flags));
	w.noSound();
	Bytes shown(size, 0); // what the last block frame coded
	for (int i = 0; i < FRAMES; ++i) {
		if (i % 37 == 0) {
			w.palette(zirntest::distinctPalette());
		} else if (i % 37 == 20) {
			zirn::Palette p = zirntest::distinctPalette();
			std::rotate(p.begin(), p.begin() + 3 * i, p.end());
			w.palette(p);
		} else {
			w.noPalette();
		}
		const Bytes img = zirntest::pattern(size, 3 + i % 5, unsigned(i) * 11);
		switch (i % 8) {
		case 0: w.frame(2, zirn::zlibCompress(img)); break;
		case 1: w.frame(3, zirn::zlibCompress(zirntest::pattern(size, 1, unsigned(i)))); break;
		case 2: w.frame(4, zirntest::pattern(size / 3, 5, unsigned(i))); break; // short
		case 3: w.frame(5, zirntest::pattern(size / 2, 7, unsigned(i))); break;
		case 4: {
			// Flat 4x4 blocks and a moving edge: streams that fit the chunk buffer.
			Bytes blocks(size);
			for (size_t p = 0; p < size; ++p) {
				const int x = int(p % W), y = int(p / W);
				blocks[p] = uint8_t((x / 4 + 3 * (y / 4) + i) % 16 * 7 + (x == i % W));
			}
			w.frame(13, zirn::blockPayload(zirn::encodeBlocks(shown, blocks, W, coded)));
			shown = blocks;
			break;
		}
		case 5: w.noFrame(); break;
		case 6: w.frame(9, zirntest::pattern(size, 2, unsigned(i))); break;
		default: w.frame(7, zirntest::pattern(size / 4, 9, unsigned(i))); break;
		}
	}
	EXPECT_TRUE(w.close());
	return path;
}

class MovieSourceTest : public ::testing::TestWithParam<uint8_t> {};

TEST_P(MovieSourceTest, EveryFrameInAnyOrderIsTheOneZirnplayShows) {
	zirntest::TempDir dir;
	const std::string movie = writeMixedMovie(dir.file("mixed.zirn"), GetParam());
	const std::vector<ShownFrame> expected = zirntest::framesShownBy(movie);
	ASSERT_EQ(expected.size(), size_t(FRAMES));

	std::vector<std::string> problems;
	// Room for 18 saved states: one every 7 frames.
	const uint64_t stateBytes = sizeof(zirn::MovieState) + 2 * uint64_t(W) * H;
	zirn::play::MovieSource source(
	    movie, [&](const std::string &line) { problems.push_back(line); }, 18 * stateBytes);
	ASSERT_EQ(source.seekIndex().interval(), 7u);
	ASSERT_EQ(source.frameCount(), uint32_t(FRAMES));

	std::vector<uint32_t> order = {0, FRAMES - 1, 0, 1, 2, 8, 7, 6, 13, 14, 15, 100, 99};
	std::mt19937 random(3);
	for (int i = 0; i < 150; ++i) {
		order.push_back(random() % FRAMES);
		if (i == 20) {
			order.push_back(FRAMES - 1); // builds what is left of the index
		}
		if (i % 10 == 0) {
			source.prepare(); // some of the index built in between
		}
	}
	for (const uint32_t n : order) {
		source.seek(n);
		const zirn::play::Picture p = source.picture();
		ASSERT_EQ(p.width, W);
		ASSERT_EQ(p.height, H);
		ASSERT_EQ(Bytes(p.pixels, p.pixels + W * H), expected[n].pixels) << "frame " << n;
		ASSERT_EQ(Bytes(p.palette, p.palette + 768), expected[n].palette) << "frame " << n;
	}

	// What is wrong with it, as zirn check finds and words it, once.
	while (source.prepare()) {
	}
	FILE *out = tmpfile();
	ASSERT_TRUE(out);
	EXPECT_EQ(zirn::commands::checkMovie(movie, out, false), problems.size());
	std::string lines;
	for (const std::string &line : problems) {
		lines += line + "\n";
	}
	EXPECT_EQ(lines, zirntest::readStream(out));
	fclose(out);
	EXPECT_NE(lines.find("type 9"), std::string::npos) << lines;
}

INSTANTIATE_TEST_SUITE_P(ScaleModes, MovieSourceTest,
                         ::testing::Values(uint8_t(0), FLAG_INTERLACED, FLAG_DOUBLE_HEIGHT));

} // namespace
