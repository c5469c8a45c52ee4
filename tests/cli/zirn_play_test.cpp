// SPDX-License-Identifier: MIT
// zirn play's command line, without a window: the keys in --help, and the
// one-line errors for what keeps a movie from being watched.

#include "runtool.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using zirntest::runZirn;

std::string writeMovie(const zirntest::TempDir &dir, int frames) {
	const std::string path = dir.file("m.zirn");
	std::vector<zirn::Bytes> images(size_t(frames), zirn::Bytes(16 * 8, 1));
	EXPECT_TRUE(zirn::writeSimpleMovie(path, 16, 8, zirntest::distinctPalette(), images));
	return path;
}

TEST(ZirnPlay, HelpListsTheKeys) {
	zirntest::TempDir dir;
	const zirntest::ToolRun run = runZirn(dir.path(), {"play", "--help"});
	EXPECT_EQ(run.exitStatus, 0);
	for (const char *key : {"space", "pause / resume", ".  ,", "left  right", "Home  End", "full screen",
	                        "+  -", "looping", "q  Escape", "--scale", "--fit", "--fullscreen",
	                        "--loop", "--start", "--speed"}) {
		EXPECT_NE(run.out.find(key), std::string::npos) << key << " in\n" << run.out;
	}
}

struct ErrorCase {
	const char *what;
	std::vector<std::string> args; // after "play"; MOVIE stands for a 3-frame movie
	std::string err;               // MOVIE stands for its path
};

void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.what; }

class ZirnPlayError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ZirnPlayError, IsOneLineAndStatus2) {
	zirntest::TempDir dir;
	const std::string movie = writeMovie(dir, 3);
	std::vector<std::string> args = {"play"};
	for (const std::string &a : GetParam().args) {
		args.push_back(a == "MOVIE" ? movie : a);
	}
	// No display, and no driver named: the viewer looks for the window system,
	// and says what zirnplay says when there is none.
	unsetenv("DISPLAY");
	setenv("SDL_VIDEODRIVER", "", 1);
	const zirntest::ToolRun run = runZirn(dir.path(), args);
	EXPECT_EQ(run.exitStatus, 2);
	std::string err = GetParam().err;
	if (const size_t at = err.find("MOVIE"); at != std::string::npos) {
		err.replace(at, 5, movie);
	}
	if (err.empty()) {
		EXPECT_NE(run.err, "");
	} else {
		EXPECT_EQ(run.err, err);
	}
	EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZirnPlayError,
    ::testing::Values(
        ErrorCase{"no display", {"MOVIE"},
                  "zirn: 'MOVIE': cannot open a window: no display (DISPLAY is not set): set DISPLAY, "
                  "or SDL_VIDEODRIVER=dummy to play without one\n"},
        ErrorCase{"a missing file", {"nothing.zirn"},
                  "zirn: cannot open 'nothing.zirn': No such file or directory\n"},
        ErrorCase{"--start past the end", {"MOVIE", "--start", "3"},
                  "zirn: 'MOVIE': --start 3 is past the last frame, 2\n"},
        ErrorCase{"--scale and --fit", {"MOVIE", "--scale", "2", "--fit"}, ""},
        ErrorCase{"--scale 0", {"MOVIE", "--scale", "0"}, ""},
        ErrorCase{"--speed 0", {"MOVIE", "--speed", "0"}, ""}),
    [](const ::testing::TestParamInfo<ErrorCase> &info) { return "case" + std::to_string(info.index); });

// An image without pixels shows nothing: refused as zirnplay refuses it,
// before any frame is decoded, also where a window could be opened.
TEST(ZirnPlay, MovieWithoutPixelsIsRefused) {
	zirntest::TempDir dir;
	for (const auto &[width, height] : {std::pair<uint16_t, uint16_t>{0, 16}, {16, 0}}) {
		const std::string path = dir.file("empty.zirn");
		zirn::MovieWriter w;
		ASSERT_TRUE(w.open(path));
		w.header(zirntest::header(width, height, 2));
		w.noSound();
		for (int i = 0; i < 2; ++i) {
			w.noPalette();
			w.frame(2, zirn::zlibCompress({}));
		}
		ASSERT_TRUE(w.close());
		setenv("SDL_VIDEODRIVER", "dummy", 1);
		const zirntest::ToolRun run = runZirn(dir.path(), {"play", "empty.zirn"});
		EXPECT_EQ(run.exitStatus, 2);
		EXPECT_EQ(run.err, "zirn: 'empty.zirn': cannot open a window: the movie is " +
		                       std::to_string(width) + "x" + std::to_string(height) +
		                       " pixels (Invalid width or height)\n");
	}
}

} // namespace
