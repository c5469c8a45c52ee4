// SPDX-License-Identifier: MIT
// The real window, on an X server of the test's own (Xvfb): its title and
// size, the colours it shows, and closing it as a user does.

#include "testsupport.h"
#include "xserver.h"
#include "xwin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using zirn::Bytes;
using zirn::Palette;
using zirntest::Child;
using zirntest::onPath;
using zirntest::waitUntil;
using zirntest::Xvfb;

// zirnplay on `display`, in `dir`, with the movie path as its argument.
void startPlayer(Child &player, const std::string &dir, const std::string &movie,
                 const std::string &display) {
	player.run([&] {
		zirntest::execPlayer(dir, {movie}, {{"SDL_VIDEODRIVER", ""}, {"DISPLAY", display}});
	});
}

const Palette PALETTE = zirntest::distinctPalette();

// The palette index whose colour is nearest to the pixel, and how far off
// it is (the largest channel difference).
int nearestIndex(const uint8_t *rgb, int *distance = nullptr) {
	int best = 0, bestDistance = 1000;
	for (int i = 0; i < 256; ++i) {
		int d = 0;
		for (int k = 0; k < 3; ++k) {
			d = std::max(d, std::abs(int(rgb[k]) - int(PALETTE[3 * i + k])));
		}
		if (d < bestDistance) {
			best = i;
			bestDistance = d;
		}
	}
	if (distance) {
		*distance = bestDistance;
	}
	return best;
}

// A 16-bit screen keeps 5 or 6 bits of each channel.
constexpr int ROUNDING = 8;

class Window : public ::testing::Test {
protected:
	void SetUp() override {
		if (!onPath("Xvfb")) {
			GTEST_SKIP() << "Xvfb is not installed (make test installs it)";
		}
		display = xvfb.start(320, 240);
		ASSERT_NE(display, "") << "Xvfb did not start";
		x = std::make_unique<xwin::Connection>(display);
		ASSERT_TRUE(x->ok());
	}

	xwin::WindowId waitForWindow(const std::string &title) {
		xwin::WindowId win = 0;
		waitUntil(20, [&] { return (win = x->findByTitle(title)) != 0; });
		return win;
	}

	zirntest::TempDir dir;
	Xvfb xvfb;
	std::string display;
	std::unique_ptr<xwin::Connection> x;
};

// Four quadrants of colours far apart, shown for 50 frames (about 2 s):
// one image, then frame slots without "FRAM" that show it again.
struct Quadrant {
	int x, y;
	uint8_t index;
};
constexpr int W = 96, H = 64;
const Quadrant QUADRANTS[] = {{0, 0, 0xE0}, {W / 2, 0, 0x1C}, {0, H / 2, 0x03}, {W / 2, H / 2, 0xFF}};

Bytes quadrantImage() {
	Bytes img(size_t(W) * H);
	for (int y = 0; y < H; ++y) {
		for (int x = 0; x < W; ++x) {
			img[size_t(y) * W + x] = QUADRANTS[(y >= H / 2) * 2 + (x >= W / 2)].index;
		}
	}
	return img;
}

// "" when every pixel of every quadrant shows its colour, else the first
// pixel that does not.
std::string quadrantDifference(const xwin::Image &img) {
	for (const Quadrant &q : QUADRANTS) {
		for (int y = q.y; y < q.y + H / 2; ++y) {
			for (int x = q.x; x < q.x + W / 2; ++x) {
				int distance;
				const int index = nearestIndex(img.at(x, y), &distance);
				if (index != q.index || distance > ROUNDING) {
					const uint8_t *p = img.at(x, y);
					return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
					       std::to_string(p[0]) + "," + std::to_string(p[1]) + "," +
					       std::to_string(p[2]) + " instead of index " + std::to_string(q.index);
				}
			}
		}
	}
	return "";
}

TEST_F(Window, ShowsTheMovieAtItsSizeUnderItsPath) {
	const std::string movie = dir.file("still.zirn");
	constexpr int FRAMES = 50;
	zirn::MovieWriter w;
	ASSERT_TRUE(w.open(movie));
	w.header(zirntest::header(W, H, FRAMES));
	w.noSound();
	w.palette(PALETTE);
	w.frame(4, quadrantImage());
	for (int i = 1; i < FRAMES; ++i) {
		w.noPalette();
		w.noFrame();
	}
	ASSERT_TRUE(w.close());

	Child player;
	startPlayer(player, dir.path(), movie, display);
	const xwin::WindowId win = waitForWindow(movie);
	ASSERT_NE(win, 0u) << "no window titled " << movie;
	int width = 0, height = 0;
	ASSERT_TRUE(x->size(win, width, height));
	EXPECT_EQ(width, W);
	EXPECT_EQ(height, H);

	// The window may be mapped before the first frame is drawn.
	xwin::Image img;
	std::string difference = "not grabbed";
	waitUntil(10, [&] {
		difference = x->grab(win, img) ? quadrantDifference(img) : "not grabbed";
		return difference.empty();
	});
	EXPECT_EQ(difference, "");

	ASSERT_TRUE(player.waitForExit(60)) << "still playing after a minute";
	EXPECT_EQ(player.signal(), 0);
	EXPECT_EQ(player.exitStatus(), 0) << zirntest::readFile(dir.file(".stderr"));
	EXPECT_EQ(zirntest::readFile(dir.file("player.txt")),
	          zirntest::headerLog(movie, FRAMES, W, H) + zirntest::frameLine(0, 4, W * H));
}

// A minute of frames, each one filled with its own colour: the window
// shows which frame is playing.
constexpr int LONG_FRAMES = 1500;
constexpr int SIDE = 32;

struct LongMovie {
	std::string allLines;               // the log of the whole movie
	std::vector<size_t> endOfFrameLine; // where each frame's line ends in it
};

LongMovie writeLongMovie(const std::string &movie) {
	LongMovie m;
	zirn::MovieWriter w;
	EXPECT_TRUE(w.open(movie));
	w.header(zirntest::header(SIDE, SIDE, LONG_FRAMES));
	w.noSound();
	m.allLines = zirntest::headerLog(movie, LONG_FRAMES, SIDE, SIDE);
	for (int i = 0; i < LONG_FRAMES; ++i) {
		if (i == 0) {
			w.palette(PALETTE);
		} else {
			w.noPalette();
		}
		const Bytes payload = zirn::zlibCompress(Bytes(SIDE * SIDE, uint8_t(i)));
		w.frame(2, payload);
		m.allLines += zirntest::frameLine(i, 2, uint32_t(payload.size()));
		m.endOfFrameLine.push_back(m.allLines.size());
	}
	EXPECT_TRUE(w.close());
	return m;
}

// The frame whose line the log ends with, or -1 when the log is no prefix of
// the movie's ending with a frame line.
int lastLoggedFrame(const LongMovie &m, const std::string &log) {
	if (log != m.allLines.substr(0, log.size())) {
		return -1;
	}
	for (int i = 0; i < LONG_FRAMES; ++i) {
		if (m.endOfFrameLine[i] == log.size()) {
			return i;
		}
	}
	return -1;
}

// Waits until the window shows frame 5 or later; the frame seen, or -1.
int waitForFrameFive(xwin::Connection &x, xwin::WindowId win) {
	int shown = -1;
	xwin::Image img;
	const bool seen = waitUntil(20, [&] {
		if (!x.grab(win, img)) {
			return false;
		}
		int distance;
		shown = nearestIndex(img.at(SIDE / 2, SIDE / 2), &distance);
		return distance <= ROUNDING && shown >= 5 && shown < 200;
	});
	return seen ? shown : -1;
}

TEST_F(Window, ClosingTheWindowEndsPlaybackAtOnce) {
	const std::string movie = dir.file("long.zirn");
	const LongMovie m = writeLongMovie(movie);

	Child player;
	startPlayer(player, dir.path(), movie, display);
	const xwin::WindowId win = waitForWindow(movie);
	ASSERT_NE(win, 0u) << "no window titled " << movie;

	// Let a few frames pass, then close while frame `shown` is on screen.
	const int shown = waitForFrameFive(*x, win);
	ASSERT_NE(shown, -1) << "the window never showed frame 5";
	ASSERT_TRUE(x->sendDelete(win));

	ASSERT_TRUE(player.waitForExit(10)) << "still playing 10 s after the window was closed";
	EXPECT_EQ(player.signal(), 0);
	EXPECT_EQ(player.exitStatus(), 0) << zirntest::readFile(dir.file(".stderr"));

	// The log is the movie's, cut after the line of the frame that was
	// playing when the close arrived: the one on screen, or the next if its
	// wait had just ended.
	const std::string log = zirntest::readFile(dir.file("player.txt"));
	const int last = lastLoggedFrame(m, log);
	ASSERT_NE(last, -1) << "the log is no prefix of the movie's ending with a frame line:\n" << log;
	EXPECT_GE(last, shown);
	EXPECT_LE(last, shown + 3) << "frames went on after the close";
}

// Another X client destroys the window, or kills the player's connection to
// the server: the run ends at once with status 0 and its log intact, and
// standard error says what happened.
TEST_F(Window, AWindowDestroyedFromOutsideEndsTheRunWithStatusZero) {
	if (!onPath("xdotool")) {
		GTEST_SKIP() << "xdotool is not installed (make test installs it)";
	}
	const std::string movie = dir.file("long.zirn");
	const LongMovie m = writeLongMovie(movie);
	const std::string destroyed = "the window was destroyed by another X client";
	const std::string lost = "the connection to the X display was lost";
	// A killed client loses its window with its connection. SDL draws
	// through a second connection of its own, which may meet the missing
	// window before the first one notices that it is closed.
	const struct {
		const char *command;
		std::vector<std::string> stdErr; // one of these
	} cases[] = {
	    {"windowclose", {destroyed}},
	    {"windowkill", {lost, destroyed}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.command);
		Child player;
		startPlayer(player, dir.path(), movie, display);
		const xwin::WindowId win = waitForWindow(movie);
		ASSERT_NE(win, 0u) << "no window titled " << movie;
		const int shown = waitForFrameFive(*x, win);
		ASSERT_NE(shown, -1) << "the window never showed frame 5";

		Child xdotool;
		xdotool.start({"xdotool", c.command, std::to_string(win)},
		              [&] { setenv("DISPLAY", display.c_str(), 1); });
		ASSERT_TRUE(xdotool.waitForExit(10));
		EXPECT_EQ(xdotool.exitStatus(), 0);

		ASSERT_TRUE(player.waitForExit(10)) << "still playing 10 s after " << c.command;
		EXPECT_EQ(player.signal(), 0);
		EXPECT_EQ(player.exitStatus(), 0);
		const std::string stdErr = zirntest::readFile(dir.file(".stderr"));
		EXPECT_TRUE(std::any_of(c.stdErr.begin(), c.stdErr.end(), [&](const std::string &what) {
			return stdErr == "zirnplay: '" + movie + "': " + what + "; playback ends\n";
		})) << stdErr;
		const std::string log = zirntest::readFile(dir.file("player.txt"));
		const int last = lastLoggedFrame(m, log);
		EXPECT_GE(last, shown) << "the log is no prefix of the movie's ending with a frame line:\n"
		                       << log;
		// The window is gone for good: no later window of the run appears.
		EXPECT_EQ(x->findByTitle(movie), 0u);
	}
}

} // namespace
