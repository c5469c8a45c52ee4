// SPDX-License-Identifier: MIT
// A Movie given limits: a header larger than they allow is refused before
// anything is allocated, and the buffers are allocated only when a frame
// needs them, while the images it shows stay those of the player's Movie.

#include "movie.h"
#include "moviefile.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using zirn::Bytes;
using zirn::MovieWriter;
using zirntest::writeMovie;

zirn::Limits limits(uint64_t pixels, uint64_t memory) {
	zirn::Limits l;
	l.maxPixels = pixels;
	l.maxMemory = memory;
	return l;
}

TEST(MovieLimits, HeaderPastALimitIsRefusedAtOpen) {
	zirntest::TempDir dir;
	const std::string path = writeMovie(dir, zirntest::header(300, 200, 1), [](MovieWriter &w) {
		w.noSound();
	});
	const std::string quoted = "'" + path + "'";
	struct Case {
		zirn::Limits limits;
		bool opens;
		zirn::MovieFailure failure;
		std::string message;
	} cases[] = {
	    {limits(60000, 0), true, zirn::MovieFailure::NONE, ""},
	    {limits(59999, 0), false, zirn::MovieFailure::TOO_LARGE,
	     quoted + " is 300x200, more than the limit of 59999 pixels"},
	    {limits(0, 3 * 60000), true, zirn::MovieFailure::NONE, ""},
	    {limits(0, 3 * 60000 - 1), false, zirn::MovieFailure::OVER_MEMORY_LIMIT,
	     quoted + " needs 180000 bytes of frame buffers, more than the limit of 179999 bytes"},
	};
	for (const Case &c : cases) {
		zirn::Movie movie(nullptr, c.limits);
		EXPECT_EQ(movie.open(path.c_str()), c.opens) << c.message;
		EXPECT_EQ(movie.failureKind(), c.failure);
		EXPECT_EQ(movie.error(), c.message);
		EXPECT_EQ(movie.bufferBytes(), 0u) << "nothing is allocated at open";
	}
	// The player's Movie has no limits and allocates at once.
	zirn::Movie player(nullptr);
	ASSERT_TRUE(player.open(path.c_str()));
	EXPECT_EQ(player.bufferBytes(), 3u * 60000);
}

// A half-height movie's screen image takes a fourth buffer, but only where
// the screen is looked at: a walk through the records needs three.
TEST(MovieLimits, HalfHeightMovieCountsItsScreenImage) {
	zirntest::TempDir dir;
	const std::string path =
	    writeMovie(dir, zirntest::header(100, 100, 1, FLAG_DOUBLE_HEIGHT), [](MovieWriter &w) {
		    w.noSound();
	    });
	for (const bool screen : {true, false}) {
		SCOPED_TRACE(screen ? "screen" : "walk");
		const uint64_t needed = screen ? 40000 : 30000;
		zirn::Movie fits(nullptr, limits(0, needed));
		fits.setScreenNeeded(screen);
		EXPECT_TRUE(fits.open(path.c_str()));
		zirn::Movie over(nullptr, limits(0, needed - 1));
		over.setScreenNeeded(screen);
		EXPECT_FALSE(over.open(path.c_str()));
		EXPECT_EQ(over.failureKind(), zirn::MovieFailure::OVER_MEMORY_LIMIT);
	}
}

// Records without a frame chunk need no buffer when nobody looks at the
// screen; the first frame chunk allocates them, and from then on every
// image is the one the player's Movie shows.
TEST(MovieLimits, BuffersComeWithTheFirstFrameThatNeedsThem) {
	zirntest::TempDir dir;
	constexpr uint16_t W = 64, H = 32;
	Bytes image(size_t(W) * H);
	for (size_t i = 0; i < image.size(); ++i) {
		image[i] = uint8_t(1 + i % W);
	}
	const std::string path = writeMovie(dir, zirntest::header(W, H, 4, FLAG_INTERLACED), [&](MovieWriter &w) {
		w.noSound();
		w.noPalette();
		w.noFrame();
		w.palette(zirntest::distinctPalette());
		w.noFrame();
		w.noPalette();
		w.frame(2, zirn::zlibCompress(Bytes(image.begin(), image.begin() + W * H / 2)));
		w.noPalette();
		w.noFrame();
	});
	zirn::Movie walk(nullptr, zirn::Limits{});
	walk.setScreenNeeded(false);
	ASSERT_TRUE(walk.open(path.c_str()));
	zirn::Movie lazy(nullptr, zirn::Limits{});
	ASSERT_TRUE(lazy.open(path.c_str()));
	EXPECT_EQ(lazy.screen(), nullptr);
	zirn::Movie player(nullptr);
	ASSERT_TRUE(player.open(path.c_str()));
	const uint64_t frameSize = uint64_t(W) * H;
	// The walk's buffers: the image and the chunk buffer, no screen image.
	const uint64_t walkBytes[] = {0, 0, 2 * frameSize, 2 * frameSize};
	for (int frame = 0; frame < 4; ++frame) {
		ASSERT_TRUE(walk.step());
		ASSERT_TRUE(lazy.step());
		ASSERT_TRUE(player.step());
		EXPECT_EQ(walk.bufferBytes(), walkBytes[frame]) << "frame " << frame;
		EXPECT_EQ(lazy.bufferBytes(), 3 * frameSize) << "frame " << frame;
		ASSERT_NE(lazy.screen(), nullptr);
		EXPECT_EQ(Bytes(lazy.screen(), lazy.screen() + frameSize),
		          Bytes(player.screen(), player.screen() + frameSize))
		    << "frame " << frame;
		EXPECT_EQ(Bytes(lazy.palette(), lazy.palette() + 768),
		          Bytes(player.palette(), player.palette() + 768));
	}
	EXPECT_FALSE(lazy.step());
	EXPECT_FALSE(lazy.stopped());
}

// A state saved before anything was allocated restores the cleared image.
TEST(MovieLimits, StateSavedBeforeTheFirstFrameRestores) {
	zirntest::TempDir dir;
	Bytes image(16 * 8);
	for (size_t i = 0; i < image.size(); ++i) {
		image[i] = uint8_t(1 + i % 16); // rows alike: the zlib stream fits the chunk buffer
	}
	const std::string path = writeMovie(dir, zirntest::header(16, 8, 1), [&](MovieWriter &w) {
		w.noSound();
		w.noPalette();
		w.frame(2, zirn::zlibCompress(image));
	});
	zirn::Movie movie(nullptr, zirn::Limits{});
	ASSERT_TRUE(movie.open(path.c_str()));
	zirn::MovieState start;
	movie.save(start);
	ASSERT_TRUE(movie.step());
	EXPECT_EQ(Bytes(movie.screen(), movie.screen() + image.size()), image);
	ASSERT_TRUE(movie.restore(start)) << movie.error();
	EXPECT_EQ(Bytes(movie.screen(), movie.screen() + image.size()), Bytes(image.size(), 0));
	ASSERT_TRUE(movie.step());
	EXPECT_EQ(Bytes(movie.screen(), movie.screen() + image.size()), image);
}

} // namespace
