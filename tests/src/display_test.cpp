// SPDX-License-Identifier: MIT
// The SDL display in-process on the dummy video driver, judged by the 16-bit
// pixels of the screen surface.

#include "systemstub.h"
#include "testsupport.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

namespace {

using zirn::Bytes;
using zirn::Palette;

// Large enough that a whole-screen copy is converted the way large frames
// are, while a 16 x 16 one is converted the way small frames are.
constexpr int kScreenWidth = 256;
constexpr int kScreenHeight = 160;

// Every index once, as a 16 x 16 image.
Bytes allIndices() { return zirntest::pattern(256, 1, 0); }

uint16_t pixel(const SDL_Surface *s, int x, int y) {
	return static_cast<const uint16_t *>(s->pixels)[y * (s->pitch / 2) + x];
}

void fillScreen(SDL_Surface *s, uint16_t value) {
	for (int y = 0; y < s->h; ++y) {
		for (int x = 0; x < s->w; ++x) {
			static_cast<uint16_t *>(s->pixels)[y * (s->pitch / 2) + x] = value;
		}
	}
}

std::vector<uint16_t> drawnIndices(const SDL_Surface *s) {
	std::vector<uint16_t> v;
	for (int i = 0; i < 256; ++i) {
		v.push_back(pixel(s, i % 16, i / 16));
	}
	return v;
}

// What `colors` makes of each index, as the screen's format says.
std::vector<uint16_t> mapped(const SDL_Surface *s, const Palette &colors) {
	std::vector<uint16_t> v;
	for (int i = 0; i < 256; ++i) {
		const uint8_t *rgb = &colors[3 * i];
		v.push_back(static_cast<uint16_t>(SDL_MapRGB(s->format, rgb[0], rgb[1], rgb[2])));
	}
	return v;
}

Palette inverted(const Palette &p) {
	Palette q;
	for (size_t i = 0; i < q.size(); ++i) {
		q[i] = static_cast<uint8_t>(255 - p[i]);
	}
	return q;
}

void drawAllIndices() {
	const Bytes indices = allIndices();
	SystemStub::copyRect(indices.data(), 16, 0, 0, 16, 16);
}

// SDL's video may be set up once per process. The first drawing, made
// before any palette is set, is kept for the test that looks at it.
struct Display {
	SDL_Surface *screen = nullptr;
	std::vector<uint16_t> firstDrawing;
};

const Display &display() {
	static const Display d = [] {
		setenv("SDL_VIDEODRIVER", "dummy", 0);
		Display out;
		if (!SystemStub::init(kScreenWidth, kScreenHeight, "display test")) {
			return out;
		}
		out.screen = SDL_GetVideoSurface();
		fillScreen(out.screen, 0xFFFF);
		drawAllIndices();
		out.firstDrawing = drawnIndices(out.screen);
		return out;
	}();
	return d;
}

class DisplayTest : public testing::Test {
protected:
	void SetUp() override {
		screen = display().screen;
		ASSERT_NE(screen, nullptr) << SystemStub::errorText();
		ASSERT_EQ(screen->format->BitsPerPixel, 16);
	}
	SDL_Surface *screen = nullptr;
};

TEST_F(DisplayTest, DrawingBeforeAnyPaletteIsZero) {
	EXPECT_EQ(display().firstDrawing, std::vector<uint16_t>(256, 0));
}

TEST_F(DisplayTest, PaletteMapsToTheScreenFormat) {
	const Palette colors = zirntest::distinctPalette();
	SystemStub::setPalette(colors.data(), 256);
	drawAllIndices();
	const std::vector<uint16_t> expected = mapped(screen, colors);
	EXPECT_EQ(drawnIndices(screen), expected);
	EXPECT_EQ(std::set<uint16_t>(expected.begin(), expected.end()).size(), 256u);
}

TEST_F(DisplayTest, PartialPaletteChangesOnlyItsEntries) {
	const Palette before = zirntest::distinctPalette();
	const Palette after = inverted(before);
	SystemStub::setPalette(before.data(), 256);
	SystemStub::setPalette(after.data(), 16);
	drawAllIndices();
	std::vector<uint16_t> expected = mapped(screen, before);
	const std::vector<uint16_t> changed = mapped(screen, after);
	std::copy(changed.begin(), changed.begin() + 16, expected.begin());
	EXPECT_EQ(drawnIndices(screen), expected);

	for (int count : {0, -1, -256}) {
		SCOPED_TRACE(count);
		SystemStub::setPalette(before.data(), count);
		drawAllIndices();
		EXPECT_EQ(drawnIndices(screen), expected);
	}
}

TEST_F(DisplayTest, ScreenKeepsOldColoursUntilTheNextCopy) {
	const Palette first = zirntest::distinctPalette();
	const Palette second = inverted(first);
	SystemStub::setPalette(first.data(), 256);
	drawAllIndices();
	SystemStub::setPalette(second.data(), 256);
	EXPECT_EQ(drawnIndices(screen), mapped(screen, first));
	drawAllIndices();
	EXPECT_EQ(drawnIndices(screen), mapped(screen, second));
}

TEST_F(DisplayTest, SourceRowsLongerThanTheRectangleAreCut) {
	const Palette colors = zirntest::distinctPalette();
	SystemStub::setPalette(colors.data(), 256);
	const std::vector<uint16_t> value = mapped(screen, colors);
	// Rows converted a pixel at a time, eight at a time with a rest, and in
	// whole eights.
	struct Shape {
		int pitch, width;
	};
	for (const Shape shape : {Shape{11, 7}, Shape{19, 13}, Shape{17, 16}}) {
		SCOPED_TRACE(shape.width);
		const int pitch = shape.pitch, width = shape.width;
		constexpr int height = 3, x0 = 5, y0 = 4;
		// Bytes past the width hold index 255, which must not show.
		Bytes src(pitch * height, 255);
		for (int r = 0; r < height; ++r) {
			for (int c = 0; c < width; ++c) {
				src[r * pitch + c] = static_cast<uint8_t>(r * 16 + c);
			}
		}
		const uint16_t untouched = 0x1234;
		fillScreen(screen, untouched);
		SystemStub::copyRect(src.data(), pitch, x0, y0, width, height);
		for (int y = 0; y < kScreenHeight; ++y) {
			for (int x = 0; x < kScreenWidth; ++x) {
				const bool inside = x >= x0 && x < x0 + width && y >= y0 && y < y0 + height;
				const uint16_t expected = inside ? value[(y - y0) * 16 + (x - x0)] : untouched;
				ASSERT_EQ(pixel(screen, x, y), expected) << "at " << x << "," << y;
			}
		}
	}
}

TEST_F(DisplayTest, EmptyRectangleWritesNoPixel) {
	const Palette colors = zirntest::distinctPalette();
	SystemStub::setPalette(colors.data(), 256);
	const uint16_t untouched = 0x1234;
	fillScreen(screen, untouched);
	const Bytes indices = allIndices();
	SystemStub::copyRect(indices.data(), 16, 0, 0, 0, 0);
	SystemStub::copyRect(indices.data(), 16, 3, 2, 0, 5);
	SystemStub::copyRect(indices.data(), 16, 3, 2, 5, 0);
	for (int y = 0; y < kScreenHeight; ++y) {
		for (int x = 0; x < kScreenWidth; ++x) {
			ASSERT_EQ(pixel(screen, x, y), untouched) << "at " << x << "," << y;
		}
	}
}

// Every pixel of the screen shows the colour of index (x + 7 y) mod 256
// under `colors`, through a copy of the whole screen or of 16 x 16 pieces;
// in turn and with the palette changing between them, so that each way of
// converting follows the other with the palette the same and changed.
TEST_F(DisplayTest, LargeAndSmallCopiesShowTheSameColours) {
	Bytes src(kScreenWidth * kScreenHeight);
	for (int y = 0; y < kScreenHeight; ++y) {
		for (int x = 0; x < kScreenWidth; ++x) {
			src[y * kScreenWidth + x] = static_cast<uint8_t>(x + 7 * y);
		}
	}
	const Palette first = zirntest::distinctPalette();
	const Palette second = inverted(first);
	struct Step {
		const Palette *colors;
		bool whole;
	};
	for (const Step step : {Step{&first, true}, Step{&first, false}, Step{&second, false},
	                        Step{&second, true}, Step{&first, true}, Step{&first, false}}) {
		SCOPED_TRACE(step.whole ? "whole screen" : "16 x 16 pieces");
		SystemStub::setPalette(step.colors->data(), 256);
		fillScreen(screen, 0x1234);
		if (step.whole) {
			SystemStub::copyRect(src.data(), kScreenWidth, 0, 0, kScreenWidth, kScreenHeight);
		} else {
			for (int y = 0; y < kScreenHeight; y += 16) {
				for (int x = 0; x < kScreenWidth; x += 16) {
					SystemStub::copyRect(&src[y * kScreenWidth + x], kScreenWidth, x, y, 16, 16);
				}
			}
		}
		const std::vector<uint16_t> value = mapped(screen, *step.colors);
		for (int y = 0; y < kScreenHeight; ++y) {
			for (int x = 0; x < kScreenWidth; ++x) {
				ASSERT_EQ(pixel(screen, x, y), value[src[y * kScreenWidth + x]]) << "at " << x << "," << y;
			}
		}
	}
}

TEST_F(DisplayTest, MoreThan256ColoursIsAProgrammingError) {
	const std::vector<uint8_t> colors(3 * 257, 0x80);
	EXPECT_DEATH(SystemStub::setPalette(colors.data(), 257),
	             "systemstub_sdl\\.cpp:24: .*Assertion `numColors <= 256' failed");
}

} // namespace
