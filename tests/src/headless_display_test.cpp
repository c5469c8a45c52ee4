// SPDX-License-Identifier: MIT
// The headless display: a Player linked with it plays a movie at once, and
// the images and palettes it would have shown come out of HeadlessDisplay.

#include "headless_display.h"
#include "player.h"
#include "systemstub.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using zirn::Bytes;

// Rows of one colour each: a zlib stream of it fits the frame's payload room.
Bytes image(size_t n, uint8_t seed) {
	Bytes b(n);
	for (size_t i = 0; i < n; ++i) {
		b[i] = uint8_t(seed + 3 * (i / 8));
	}
	return b;
}

struct Recorded {
	Bytes pixels;
	Bytes palette;
	uint32_t number;
};

// Plays the movie at path with a fresh Player; returns every shown frame.
std::vector<Recorded> playAll(const std::string &path) {
	std::vector<Recorded> shown;
	HeadlessDisplay::onFrame([&](const HeadlessDisplay::Frame &f) {
		const size_t n = size_t(f.width) * f.height;
		shown.push_back({Bytes(f.pixels, f.pixels + n), Bytes(f.palette, f.palette + 768),
		                 f.number});
	});
	Player player;
	EXPECT_TRUE(player.open(path.c_str()));
	player.play();
	const HeadlessDisplay::Frame last = HeadlessDisplay::lastFrame();
	EXPECT_EQ(last.number, player.frames_count);
	if (!shown.empty()) {
		EXPECT_EQ(Bytes(last.pixels, last.pixels + shown.back().pixels.size()),
		          shown.back().pixels);
	}
	player.close();
	HeadlessDisplay::onFrame(nullptr);
	return shown;
}

TEST(HeadlessDisplay, RecordsEveryShownImageWithItsPalette) {
	zirntest::TempDir dir;
	const std::vector<Bytes> images = {image(48, 1), image(48, 90)};
	const zirn::Palette palette = zirntest::distinctPalette();
	ASSERT_TRUE(zirn::writeSimpleMovie(dir.file("m.zirn"), 8, 6, palette, images));

	const std::vector<Recorded> shown = playAll(dir.file("m.zirn"));
	ASSERT_EQ(shown.size(), 2u);
	for (size_t i = 0; i < shown.size(); ++i) {
		EXPECT_EQ(shown[i].pixels, images[i]);
		EXPECT_EQ(shown[i].palette, Bytes(palette.begin(), palette.end()));
		EXPECT_EQ(shown[i].number, i + 1);
	}
}

TEST(HeadlessDisplay, RecordsTheScreenImageOfAHalfHeightMovie) {
	zirntest::TempDir dir;
	const Bytes coded = image(8 * 2, 7);
	zirn::MovieWriter w;
	ASSERT_TRUE(w.open(dir.file("m.zirn")));
	w.header(zirntest::header(8, 5, 1, FLAG_INTERLACED));
	w.noSound();
	w.noPalette();
	w.frame(4, coded);
	ASSERT_TRUE(w.close());

	const std::vector<Recorded> shown = playAll(dir.file("m.zirn"));
	ASSERT_EQ(shown.size(), 1u);
	Bytes screen(8 * 5, 0); // coded rows on the even lines, index 0 elsewhere
	std::copy(coded.begin(), coded.begin() + 8, screen.begin());
	std::copy(coded.begin() + 8, coded.end(), screen.begin() + 16);
	EXPECT_EQ(shown[0].pixels, screen);
	EXPECT_EQ(shown[0].palette, Bytes(768, 0));
}

TEST(HeadlessDisplay, KeepsTheSameColourCountContractAsTheWindow) {
	ASSERT_TRUE(SystemStub::init(4, 4, "t"));
	EXPECT_FALSE(SystemStub::processEvents(30));
	const Bytes colors(257 * 3, 1);
	EXPECT_DEATH(SystemStub::setPalette(colors.data(), 257), "numColors <= 256");
	SystemStub::setPalette(colors.data(), 16); // entries 0 to 15 only
	const HeadlessDisplay::Frame f = HeadlessDisplay::lastFrame();
	Bytes expected(768, 0);
	std::fill(expected.begin(), expected.begin() + 16 * 3, 1);
	EXPECT_EQ(Bytes(f.palette, f.palette + 768), expected);
	EXPECT_EQ(f.number, 0u);
	SystemStub::destroy();
	SystemStub::destroy(); // harmless twice
}

} // namespace
