// SPDX-License-Identifier: MIT
// `make demo` after the build: scripts/demo.sh writes the demo movie, plays
// it with the real binaries and says what happened. With no usable display
// it plays the movie with SDL's dummy video driver and says so.

#include "testsupport.h"
#include "xserver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#if !defined(DEMO_SCRIPT) || !defined(ZIRN_PATH) || !defined(ZIRNPLAY_PATH)
#error "DEMO_SCRIPT, ZIRN_PATH and ZIRNPLAY_PATH must name the script and the programs"
#endif

namespace {

struct DemoRun {
	int status = -1;
	std::string out; // standard output
};

// The script in dir, with DISPLAY set to `display` ("" to unset it) and
// SDL_VIDEODRIVER unset.
DemoRun runDemo(const std::string &dir, const std::string &display) {
	std::string command = "env -u SDL_VIDEODRIVER -u DISPLAY ";
	if (!display.empty()) {
		command += "DISPLAY=" + display + " ";
	}
	command += std::string("sh ") + DEMO_SCRIPT + " " + ZIRN_PATH + " " + ZIRNPLAY_PATH + " " +
	           dir + " 2>/dev/null";
	DemoRun run;
	FILE *p = popen(command.c_str(), "r");
	if (!p) {
		return run;
	}
	char buf[4096];
	for (size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;) {
		run.out.append(buf, n);
	}
	run.status = pclose(p);
	return run;
}

std::string playedLine(const std::string &dir, const std::string &how) {
	return "demo: played all 150 frames of " + dir + "/demo.zirn " + how + "; the log is " + dir +
	       "/player.txt\n";
}

std::string wrote(const std::string &dir) {
	return "demo: wrote " + dir + "/demo.zirn\n";
}

TEST(DemoTest, WithoutADisplayItPlaysOnTheDummyDriverAndSaysSo) {
	const std::string dummy = "SDL_VIDEODRIVER=dummy to play without one";
	const struct {
		std::string display;
		std::string reason;
	} cases[] = {
	    {"", "no display (DISPLAY is not set): set DISPLAY, or " + dummy},
	    {":4999", "the X display ':4999' cannot be opened (No available video device): "
	              "set DISPLAY to a running X server, or " + dummy},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.display);
		zirntest::TempDir dir;
		const DemoRun run = runDemo(dir.path(), c.display);
		EXPECT_EQ(run.status, 0);
		EXPECT_EQ(run.out, wrote(dir.path()) + "demo: zirnplay could not open a window: " + c.reason + "\n" +
		                       "demo: playing it with SDL's dummy video driver instead: nothing is "
		                       "shown\n" +
		                       playedLine(dir.path(), "with SDL's dummy video driver (nothing was shown)"));
	}
}

TEST(DemoTest, OnADisplayItPlaysInAWindow) {
	if (!zirntest::onPath("Xvfb")) {
		GTEST_SKIP() << "Xvfb is not installed (make test installs it)";
	}
	zirntest::Xvfb xvfb;
	const std::string display = xvfb.start(320, 240);
	ASSERT_NE(display, "");
	zirntest::TempDir dir;
	const DemoRun run = runDemo(dir.path(), display);
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.out, wrote(dir.path()) + playedLine(dir.path(), "in a window"));
}

} // namespace
