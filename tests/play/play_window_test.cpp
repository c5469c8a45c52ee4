// SPDX-License-Identifier: MIT
// zirn play's window on an X server of the test's own (Xvfb, 1024x768):
// its size at each scale, its pixels, the keys (sent by xdotool), quitting.

#include "runtool.h"
#include "playerframes.h"
#include "testsupport.h"
#include "xserver.h"
#include "xwin.h"


#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#ifndef LSAN_X11_SUPPRESSIONS
#error "LSAN_X11_SUPPRESSIONS must name the leak suppressions for libX11"
#endif

namespace {

using zirntest::Child;
using zirntest::waitUntil;
using zirn::Bytes;

constexpr int SCREEN_W = 1024, SCREEN_H = 768;

using Shown = zirntest::ShownFrame;
const auto framesOf = zirntest::framesShownBy;

// A shown image as RGB bytes, as zirn frames --format rgb24 writes it.
struct RgbFrame {
	std::vector<uint8_t> rgb;
	int width, height;
};

RgbFrame rgbOf(const Shown &frame) {
	RgbFrame out{std::vector<uint8_t>(frame.pixels.size() * 3), frame.width, frame.height};
	for (size_t i = 0; i < frame.pixels.size(); ++i) {
		std::copy_n(frame.palette.data() + 3 * frame.pixels[i], 3, out.rgb.data() + 3 * i);
	}
	return out;
}

// Every frame `zirn frames` exports of a W x H movie, as raw RGB.
std::vector<RgbFrame> framesExported(const std::string &dir, const std::string &movie, int w, int h) {
	const zirntest::ToolRun run = zirntest::runZirn(dir, {"frames", movie, "--format", "rgb24", "-o", "-"});
	EXPECT_EQ(run.exitStatus, 0) << run.err;
	std::vector<RgbFrame> frames;
	const size_t size = size_t(w) * h * 3;
	for (size_t at = 0; at + size <= run.out.size(); at += size) {
		frames.push_back({std::vector<uint8_t>(run.out.begin() + ptrdiff_t(at),
		                                       run.out.begin() + ptrdiff_t(at + size)),
		                  w, h});
	}
	return frames;
}

// "" when the window shows `frame` with each pixel enlarged to scale x
// scale, exactly (the window's 24-bit colours hold the palette's 8 bits),
// else the first pixel that differs.
std::string differenceFrom(const xwin::Image &img, const RgbFrame &frame, int scale) {
	if (img.width != frame.width * scale || img.height != frame.height * scale) {
		return "the window is " + std::to_string(img.width) + "x" + std::to_string(img.height);
	}
	for (int y = 0; y < img.height; ++y) {
		for (int x = 0; x < img.width; ++x) {
			const uint8_t *want =
			    frame.rgb.data() + 3 * (size_t(y / scale) * frame.width + size_t(x / scale));
			const uint8_t *got = img.at(x, y);
			if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) {
				return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
				       std::to_string(got[0]) + "," + std::to_string(got[1]) + "," +
				       std::to_string(got[2]) + " instead of " + std::to_string(want[0]) + "," +
				       std::to_string(want[1]) + "," + std::to_string(want[2]);
			}
		}
	}
	return "";
}

// The frame number in a title "NAME - frame N of F...", or -1.
int frameInTitle(const std::string &title) {
	const size_t at = title.find(" - frame ");
	return at == std::string::npos ? -1 : atoi(title.c_str() + at + 9);
}

class PlayWindow : public ::testing::Test {
protected:
	void SetUp() override {
		if (!zirntest::onPath("Xvfb") || !zirntest::onPath("xdotool")) {
			GTEST_SKIP() << "Xvfb or xdotool is not installed (make test installs them)";
		}
		display = server.start(SCREEN_W, SCREEN_H);
		ASSERT_NE(display, "") << "Xvfb did not start";
		x = std::make_unique<xwin::Connection>(display);
		ASSERT_TRUE(x->ok());
	}

	// zirn play MOVIE args..., on our display, its standard error in a file.
	void startViewer(const std::string &movie, const std::vector<std::string> &args) {
		viewer.run([&] {
			if (chdir(dir.path().c_str()) != 0) {
				_exit(127);
			}
			const int fd = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
			dup2(fd, 2);
			setenv("DISPLAY", display.c_str(), 1);
			unsetenv("SDL_VIDEODRIVER");
			setenv("LSAN_OPTIONS", "print_suppressions=0:suppressions=" LSAN_X11_SUPPRESSIONS, 1);
			std::vector<std::string> all = {zirntest::zirnPath(), "play", movie};
			all.insert(all.end(), args.begin(), args.end());
			std::vector<char *> argv;
			for (std::string &a : all) {
				argv.push_back(a.data());
			}
			argv.push_back(nullptr);
			execv(argv[0], argv.data());
		});
		ASSERT_TRUE(waitUntil(20, [&] { return (win = x->findByTitlePrefix(name(movie))) != 0; }))
		    << "no window for " << movie << "; stderr: " << stderrText();
	}

	static std::string name(const std::string &movie) {
		return movie.substr(movie.rfind('/') + 1) + " - frame ";
	}

	// xdotool sends the keys to our window.
	void press(const std::string &keys) { ASSERT_EQ(system(xdotool(keys).c_str()), 0) << keys; }
	// A key that closes the window: xdotool then fails to send its release.
	void pressToQuit(const std::string &key) {
		const int status = system(xdotool(key).c_str());
		(void)status;
	}
	std::string xdotool(const std::string &keys) const {
		return "DISPLAY=" + display + " xdotool key --window " + std::to_string(win) + " " + keys +
		       " 2>/dev/null";
	}

	std::string title() { return x->title(win); }
	std::string stderrText() { return zirntest::readFile(dir.file("stderr.txt")); }

	// Waits until the window's title says it is paused on `frame` and it
	// shows that frame.
	void expectPausedOn(int frame, const RgbFrame &image, int scale) {
		std::string last;
		EXPECT_TRUE(waitUntil(10, [&] {
			last = title();
			return last.find(" - paused") != std::string::npos && frameInTitle(last) == frame;
		})) << "title: " << last;
		xwin::Image img;
		std::string difference = "not grabbed";
		waitUntil(10, [&] {
			difference = x->grab(win, img) ? differenceFrom(img, image, scale) : "not grabbed";
			return difference.empty();
		});
		EXPECT_EQ(difference, "") << "frame " << frame;
	}

	void expectQuitWithStatus0() {
		ASSERT_TRUE(viewer.waitForExit(10)) << "still running 10 s after being asked to quit";
		EXPECT_EQ(viewer.signal(), 0);
		EXPECT_EQ(viewer.exitStatus(), 0) << stderrText();
	}

	zirntest::TempDir dir;
	zirntest::Xvfb server;
	std::string display;
	std::unique_ptr<xwin::Connection> x;
	Child viewer;
	xwin::WindowId win = 0;
};

constexpr int W = 96, H = 64;

// A pattern of one-pixel cells in which no two neighbours share a colour:
// any blur, shift or wrong scale shows.
Bytes cells(int frame) {
	Bytes img(size_t(W) * H);
	for (int y = 0; y < H; ++y) {
		for (int x = 0; x < W; ++x) {
			img[size_t(y) * W + x] = uint8_t(x * 7 + y * 13 + frame * 29);
		}
	}
	return img;
}

// `frames` frames, each its own pattern, in zlib frames (2), XOR frames
// (3) and raw ones (4), with a second palette half way.
std::string writeMovie(const std::string &path, int frames) {
	zirn::MovieWriter w;
	EXPECT_TRUE(w.open(path));
	w.header(zirntest::header(W, H, uint16_t(frames)));
	w.noSound();
	for (int i = 0; i < frames; ++i) {
		if (i == 0) {
			w.palette(zirntest::distinctPalette());
		} else if (i == frames / 2) {
			zirn::Palette reversed = zirntest::distinctPalette();
			std::reverse(reversed.begin(), reversed.end());
			w.palette(reversed);
		} else {
			w.noPalette();
		}
		switch (i % 3) {
		case 0: w.frame(2, zirn::zlibCompress(cells(i))); break;
		case 1: w.frame(3, zirn::zlibCompress(zirn::xorImages(cells(i - 1), cells(i)))); break;
		default: w.frame(4, cells(i)); break;
		}
	}
	EXPECT_TRUE(w.close());
	return path;
}

struct SizeCase {
	std::vector<std::string> args;
	int width, height;
};
void PrintTo(const SizeCase &c, std::ostream *os) {
	for (const std::string &a : c.args) {
		*os << a << " ";
	}
}

class PlayWindowSize : public PlayWindow, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(PlayWindowSize, IsTheMovieTimesTheScale) {
	const std::string movie = writeMovie(dir.file("sizes.zirn"), 10);
	startViewer(movie, GetParam().args);
	int width = 0, height = 0;
	ASSERT_TRUE(x->size(win, width, height));
	EXPECT_EQ(width, GetParam().width);
	EXPECT_EQ(height, GetParam().height);
	pressToQuit("q");
	expectQuitWithStatus0();
}

// 96x64 on 1024x768: 10 times fits (960x640), 11 times does not.
INSTANTIATE_TEST_SUITE_P(Scales, PlayWindowSize,
                         ::testing::Values(SizeCase{{"--scale", "1"}, W, H},
                                           SizeCase{{"--scale", "2"}, 2 * W, 2 * H},
                                           SizeCase{{"--scale", "3"}, 3 * W, 3 * H},
                                           SizeCase{{"--fit"}, 10 * W, 10 * H},
                                           SizeCase{{}, 10 * W, 10 * H}));

TEST_F(PlayWindow, ShowsEachPixelAsThreeByThree) {
	const std::string movie = writeMovie(dir.file("cells.zirn"), 1);
	const std::vector<Shown> frames = framesOf(movie);
	ASSERT_EQ(frames.size(), 1u);
	startViewer(movie, {"--scale", "3"});
	// One frame: it stays on screen, paused at the end.
	expectPausedOn(0, rgbOf(frames[0]), 3);
	pressToQuit("Escape");
	expectQuitWithStatus0();
}

// Pause, step forward twice, step back once: each shows exactly the frame
// `zirn frames` exports for that position, which is the frame zirnplay
// shows there (through the headless display).
TEST_F(PlayWindow, PauseAndStepShowTheFramesOfThosePositions) {
	const std::string movie = writeMovie(dir.file("steps.zirn"), 200);
	const std::vector<RgbFrame> frames = framesExported(dir.path(), movie, W, H);
	ASSERT_EQ(frames.size(), 200u);
	const std::vector<Shown> played = framesOf(movie);
	ASSERT_EQ(played.size(), 200u);
	for (size_t i = 0; i < 200; ++i) {
		ASSERT_EQ(frames[i].rgb, rgbOf(played[i]).rgb) << "frame " << i;
	}
	startViewer(movie, {"--scale", "2"});
	ASSERT_TRUE(waitUntil(20, [&] { return frameInTitle(title()) >= 3; })) << title();
	press("space");
	std::string paused;
	ASSERT_TRUE(waitUntil(10, [&] {
		paused = title();
		return paused.find(" - paused") != std::string::npos;
	}));
	const int n = frameInTitle(paused);
	ASSERT_GE(n, 3);
	ASSERT_LT(n, 150) << "the movie went on too far to step twice";
	expectPausedOn(n, frames[size_t(n)], 2);
	press("period");
	expectPausedOn(n + 1, frames[size_t(n) + 1], 2);
	press("period");
	expectPausedOn(n + 2, frames[size_t(n) + 2], 2);
	press("comma");
	expectPausedOn(n + 1, frames[size_t(n) + 1], 2);
	// Back across the palette change and the start, exactly.
	press("Home");
	expectPausedOn(0, frames[0], 2);
	press("End");
	expectPausedOn(199, frames[199], 2);
	press("Left");
	expectPausedOn(199 - 125, frames[199 - 125], 2);
	pressToQuit("q");
	expectQuitWithStatus0();
	EXPECT_EQ(stderrText(), "");
}

TEST_F(PlayWindow, ClosingTheWindowQuits) {
	const std::string movie = writeMovie(dir.file("close.zirn"), 300);
	startViewer(movie, {"--scale", "1", "--loop"});
	ASSERT_TRUE(x->sendDelete(win));
	expectQuitWithStatus0();
}

// Another X client kills the viewer's connection (or SDL's second one meets
// the window gone first): the run ends as zirnplay's does, in one line of
// its own, with status 0.
TEST_F(PlayWindow, AKilledConnectionEndsTheRunInOneLine) {
	const std::string movie = writeMovie(dir.file("killed.zirn"), 300);
	startViewer(movie, {"--scale", "1", "--loop"});
	ASSERT_EQ(system(("DISPLAY=" + display + " xdotool windowkill " + std::to_string(win)).c_str()), 0);
	expectQuitWithStatus0();
	const std::string lost = "zirn: '" + movie + "': the connection to the X display was lost; playback ends\n";
	const std::string destroyed =
	    "zirn: '" + movie + "': the window was destroyed by another X client; playback ends\n";
	EXPECT_TRUE(stderrText() == lost || stderrText() == destroyed) << stderrText();
}

// The scale keys resize the window; full screen fills the screen and back.
TEST_F(PlayWindow, ScaleAndFullScreenKeys) {
	const std::string movie = writeMovie(dir.file("keys.zirn"), 10);
	startViewer(movie, {"--scale", "2"});
	int width = 0, height = 0;
	const auto sizeIs = [&](int w, int h) {
		return waitUntil(10, [&] { return x->size(win, width, height) && width == w && height == h; });
	};
	press("plus");
	EXPECT_TRUE(sizeIs(3 * W, 3 * H)) << width << "x" << height;
	press("minus minus minus");
	EXPECT_TRUE(sizeIs(W, H)) << width << "x" << height;
	press("f");
	EXPECT_TRUE(sizeIs(SCREEN_W, SCREEN_H)) << width << "x" << height;
	press("f");
	EXPECT_TRUE(sizeIs(W, H)) << width << "x" << height;
	pressToQuit("q");
	expectQuitWithStatus0();
}

// A movie cut short inside its third record, with an oversized payload
// before: it plays up to its end, says once what is wrong, quits cleanly.
TEST_F(PlayWindow, ADamagedMoviePlaysWhatItCanAndSaysWhatIsWrong) {
	zirn::MovieWriter w;
	const std::string movie = dir.file("cut.zirn");
	ASSERT_TRUE(w.open(movie));
	w.header(zirntest::header(W, H, 8));
	w.noSound();
	w.palette(zirntest::distinctPalette());
	w.frame(4, cells(0));
	w.noPalette();
	w.frame(4, zirn::Bytes(size_t(W) * H + 100, 7)); // larger than the image
	w.noPalette();
	w.frame(2, zirn::zlibCompress(cells(2)));
	ASSERT_TRUE(w.close());
	std::string cut = zirntest::readFile(movie);
	cut.resize(cut.size() - 10); // inside the third record's payload
	FILE *f = fopen(movie.c_str(), "wb");
	ASSERT_TRUE(f && fwrite(cut.data(), 1, cut.size(), f) == cut.size());
	fclose(f);

	startViewer(movie, {"--scale", "1"});
	ASSERT_TRUE(waitUntil(10, [&] { return title() == "cut.zirn - frame 7 of 8 - paused"; }))
	    << title();
	press("Home");
	ASSERT_TRUE(waitUntil(10, [&] { return frameInTitle(title()) == 0; })) << title();
	pressToQuit("q");
	expectQuitWithStatus0();
	// zirn check's findings, each once, in its words.
	const zirntest::ToolRun check = zirntest::runZirn(dir.path(), {"check", movie});
	ASSERT_EQ(check.exitStatus, 1) << check.err;
	std::string expected;
	for (size_t start = 0, end; (end = check.out.find('\n', start)) != std::string::npos; start = end + 1) {
		expected += "zirn: '" + movie + "': " + check.out.substr(start, end + 1 - start);
	}
	EXPECT_NE(expected.find("larger than"), std::string::npos) << check.out;
	EXPECT_NE(expected.find("the file ends inside"), std::string::npos) << check.out;
	EXPECT_EQ(stderrText(), expected);
}

} // namespace
