// SPDX-License-Identifier: MIT
// Opening movies: the real zirnplay binary in a temporary directory, judged by
// its exit status, "player.txt" and standard error; the window in-process.

#include "player.h"
#include "systemstub.h"
#include "testsupport.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>

namespace {

using zirn::Bytes;
using zirn::MovieWriter;
using zirntest::header;
using zirntest::runPlayer;
using zirntest::RunResult;
using zirntest::TempDir;

const std::string kMovie = "m.zirn";

void writeMovie(const std::string &path, const std::function<void(MovieWriter &)> &body) {
	MovieWriter w;
	ASSERT_TRUE(w.open(path));
	body(w);
	ASSERT_TRUE(w.close());
}

using zirntest::headerLog;

// One record without a palette holding a type-7 frame (its handler does
// nothing), so its log line shows where the record was found.
void typeSevenRecord(MovieWriter &w) {
	w.noPalette();
	w.frame(7, {0x11, 0x22, 0x33});
}
const std::string kTypeSevenLog = zirntest::frameLine(0, 7, 3);

struct HeaderCase {
	const char *name;
	uint8_t flags;
	uint32_t ticks;
	uint16_t height;
	int loggedTicks;
	const char *mode;
};

const HeaderCase kHeaderCases[] = {
    {"flags C0", 0xC0, 0, 4, 0, "interlaced"},
    {"flags 80", 0x80, 0, 4, 0, "interlaced"},
    {"flags 40", 0x40, 0, 4, 0, "double-height"},
    {"flags 3F", 0x3F, 0, 4, 0, "none"},
    {"flags 00", 0x00, 0, 4, 0, "none"},
    {"ticks 100", 0x00, 100, 4, 100, "none"},
    {"ticks 101", 0x00, 101, 4, 100, "none"},
    {"ticks max", 0x00, 4294967295u, 4, 100, "none"},
    {"odd height interlaced", 0x80, 7, 201, 7, "interlaced"},
    {"odd height doubled", 0x40, 7, 201, 7, "double-height"},
};

TEST(OpenTest, HeaderIsLogged) {
	for (const HeaderCase &c : kHeaderCases) {
		SCOPED_TRACE(c.name);
		TempDir dir;
		writeMovie(dir.file(kMovie), [&](MovieWriter &w) {
			w.header(header(8, c.height, 0, c.flags, c.ticks));
			w.noSound();
		});
		const RunResult r = runPlayer(dir.path(), {kMovie});
		EXPECT_EQ(r.exitStatus, 0);
		EXPECT_EQ(r.log, headerLog(kMovie, 0, 8, c.height, c.loggedTicks, c.mode));
		EXPECT_EQ(r.stdErr, "");
	}
}

struct SoundCase {
	const char *name;
	std::function<void(MovieWriter &)> soundSlot;
	std::string logLine;
};

TEST(OpenTest, SoundChunkIsSkippedUnread) {
	const SoundCase cases[] = {
	    {"WAVE size 0", [](MovieWriter &w) { w.sound({}); }, "wave_size = 0\n"},
	    // Sound bytes that look like a palette tag must not be taken for one.
	    {"WAVE size 6", [](MovieWriter &w) { w.sound({'C', 'M', 'A', 'P', 0, 0}); },
	     "wave_size = 6\n"},
	    // The four bytes of the slot are consumed whatever they hold.
	    {"no sound chunk", [](MovieWriter &w) { w.noSound(TAG_CMAP); }, ""},
	};
	for (const SoundCase &c : cases) {
		SCOPED_TRACE(c.name);
		TempDir dir;
		writeMovie(dir.file(kMovie), [&](MovieWriter &w) {
			w.header(header(8, 4, 1));
			c.soundSlot(w);
			typeSevenRecord(w);
		});
		const RunResult r = runPlayer(dir.path(), {kMovie});
		EXPECT_EQ(r.exitStatus, 0);
		EXPECT_EQ(r.log, headerLog(kMovie, 1, 8, 4, 0, "none") + c.logLine + kTypeSevenLog);
		EXPECT_EQ(r.stdErr, "");
	}
}

TEST(OpenTest, NoFrameRecordIsReadWhenFramesCountIsZero) {
	TempDir dir;
	writeMovie(dir.file(kMovie), [](MovieWriter &w) {
		w.header(header(8, 4, 0));
		w.noSound();
		typeSevenRecord(w);
	});
	const RunResult r = runPlayer(dir.path(), {kMovie});
	EXPECT_EQ(r.exitStatus, 0);
	EXPECT_EQ(r.log, headerLog(kMovie, 0, 8, 4, 0, "none"));
}

TEST(OpenTest, WithoutArgumentTheLogIsEmpty) {
	TempDir dir;
	const RunResult r = runPlayer(dir.path(), {});
	EXPECT_EQ(r.exitStatus, 0);
	EXPECT_TRUE(r.logExists);
	EXPECT_EQ(r.log, "");
	EXPECT_EQ(r.stdErr, "usage: zirnplay MOVIE\n");
}

// The argument is a path, opened and logged as every path is; only when no
// file has that name does an option's answer take the error's place.
TEST(OpenTest, HelpAndUnknownOptionsAreAnsweredOnStandardError) {
	TempDir dir;
	const RunResult help = runPlayer(dir.path(), {"--help"});
	EXPECT_EQ(help.exitStatus, 0);
	EXPECT_EQ(help.log, "opening '--help'\n");
	EXPECT_EQ(help.stdErr.rfind("usage: zirnplay MOVIE\n", 0), 0u) << help.stdErr;
	EXPECT_NE(help.stdErr.find("SDL_VIDEODRIVER=dummy"), std::string::npos) << help.stdErr;

	const RunResult unknown = runPlayer(dir.path(), {"-x"});
	EXPECT_EQ(unknown.exitStatus, 0);
	EXPECT_EQ(unknown.log, "opening '-x'\n");
	EXPECT_EQ(unknown.stdErr, "zirnplay: unknown option '-x'\nusage: zirnplay MOVIE\n");

	writeMovie(dir.file("--help"), [](MovieWriter &w) {
		w.header(header(8, 4, 1));
		w.noSound();
		typeSevenRecord(w);
	});
	const RunResult movie = runPlayer(dir.path(), {"--help"});
	EXPECT_EQ(movie.log, headerLog("--help", 1, 8, 4, 0, "none") + kTypeSevenLog);
	EXPECT_EQ(movie.stdErr, "");
}

TEST(OpenTest, OnlyTheFirstArgumentIsPlayed) {
	TempDir dir;
	writeMovie(dir.file("first.zirn"), [](MovieWriter &w) {
		w.header(header(8, 4, 0));
		w.noSound();
	});
	writeMovie(dir.file("second.zirn"), [](MovieWriter &w) {
		w.header(header(16, 2, 0));
		w.noSound();
	});
	const RunResult r = runPlayer(dir.path(), {"first.zirn", "second.zirn", "third.zirn"});
	EXPECT_EQ(r.exitStatus, 0);
	EXPECT_EQ(r.log, headerLog("first.zirn", 0, 8, 4, 0, "none"));
	EXPECT_EQ(r.stdErr, "");
}

TEST(OpenTest, LogThatCannotBeWrittenIsReportedAndTheRunGoesOn) {
	TempDir dir;
	ASSERT_EQ(mkdir(dir.file("player.txt").c_str(), 0755), 0);
	writeMovie(dir.file(kMovie), [](MovieWriter &w) {
		w.header(header(8, 4, 1));
		w.noSound();
		typeSevenRecord(w);
	});
	const RunResult r = runPlayer(dir.path(), {kMovie});
	EXPECT_EQ(r.exitStatus, 0);
	EXPECT_EQ(r.stdErr, "zirnplay: cannot write the log 'player.txt': Is a directory\n");
}

struct RejectedCase {
	const char *name;
	const char *path;
	std::function<void(const std::string &)> create;
	std::string stdErr;
};

TEST(OpenTest, FilesThatAreNoMovieAreRejected) {
	const RejectedCase cases[] = {
	    {"missing path", "x.zirn", [](const std::string &) {},
	     "zirnplay: cannot open 'x.zirn': No such file or directory\n"},
	    // The magic is compared big-endian: its letters reversed are no movie.
	    {"reversed magic", "nriz.zirn",
	     [](const std::string &path) {
		     writeMovie(path, [](MovieWriter &w) {
			     zirn::MovieHeader h = header(8, 4, 0);
			     h.magic = makeTag("NRIZ");
			     w.header(h);
			     w.noSound();
		     });
	     },
	     "zirnplay: 'nriz.zirn' is not a movie (bad magic)\n"},
	    {"empty file", "empty.zirn",
	     [](const std::string &path) { writeMovie(path, [](MovieWriter &) {}); },
	     "zirnplay: 'empty.zirn' is not a movie (bad magic)\n"},
	    {"directory", "movies", [](const std::string &path) { mkdir(path.c_str(), 0755); },
	     "zirnplay: cannot open 'movies': Is a directory\n"},
	};
	for (const RejectedCase &c : cases) {
		SCOPED_TRACE(c.name);
		TempDir dir;
		c.create(dir.file(c.path));
		const RunResult r = runPlayer(dir.path(), {c.path});
		EXPECT_EQ(r.exitStatus, 0);
		EXPECT_EQ(r.log, std::string("opening '") + c.path + "'\n");
		EXPECT_EQ(r.stdErr, c.stdErr);
	}
}

TEST(OpenTest, WithoutDisplayNothingIsPlayed) {
	const std::map<std::string, std::string> environments[] = {
	    {{"SDL_VIDEODRIVER", "no-such-driver"}},
	    {{"SDL_VIDEODRIVER", "x11"}, {"DISPLAY", ""}},
	};
	for (const auto &env : environments) {
		SCOPED_TRACE(env.at("SDL_VIDEODRIVER"));
		TempDir dir;
		writeMovie(dir.file(kMovie), [](MovieWriter &w) {
			w.header(header(8, 4, 1));
			w.sound({1, 2});
			typeSevenRecord(w);
		});
		const RunResult r = runPlayer(dir.path(), {kMovie}, env);
		EXPECT_EQ(r.exitStatus, 0);
		const std::string start = headerLog(kMovie, 1, 8, 4, 0, "none") + "wave_size = 2\n" +
		                          "error opening display: ";
		ASSERT_EQ(r.log.compare(0, start.size(), start), 0) << r.log;
		ASSERT_EQ(r.log.back(), '\n');
		// SDL's own words, the same in the log and on standard error.
		const std::string sdlError = r.log.substr(start.size(), r.log.size() - start.size() - 1);
		EXPECT_NE(sdlError, "");
		EXPECT_EQ(sdlError.find('\n'), std::string::npos) << r.log;
		EXPECT_EQ(r.stdErr, "zirnplay: cannot open a window for '" + kMovie + "': " + sdlError + "\n");
	}
}

// An X display number no server listens on.
std::string absentDisplay() {
	for (int n = 4000;; ++n) {
		if (access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) != 0) {
			return ":" + std::to_string(n);
		}
	}
}

// SDL 1.2, left to find a driver itself, falls back from X11 to drivers that
// draw the movie as text onto standard output, the log. Without a driver
// named in SDL_VIDEODRIVER the player takes only a window, and says what to
// do when there is none; a driver that is named is used.
TEST(OpenTest, WithoutDisplayTheLogStaysTheLog) {
	const std::string dummy = "SDL_VIDEODRIVER=dummy to play without one";
	const std::string absent = absentDisplay();
	struct Case {
		std::map<std::string, std::string> env;
		std::string reason; // "" when the movie plays
	};
	const Case cases[] = {
	    {{{"SDL_VIDEODRIVER", ""}, {"DISPLAY", ""}},
	     "no display (DISPLAY is not set): set DISPLAY, or " + dummy},
	    {{{"SDL_VIDEODRIVER", ""}, {"DISPLAY", absent}},
	     "the X display '" + absent + "' cannot be opened (No available video device): " +
	         "set DISPLAY to a running X server, or " + dummy},
	    {{{"SDL_VIDEODRIVER", "dummy"}, {"DISPLAY", ""}}, ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.reason);
		TempDir dir;
		writeMovie(dir.file(kMovie), [](MovieWriter &w) {
			w.header(header(8, 4, 1));
			w.noSound();
			typeSevenRecord(w);
		});
		const RunResult r = runPlayer(dir.path(), {kMovie}, c.env);
		EXPECT_EQ(r.exitStatus, 0);
		const std::string start = headerLog(kMovie, 1, 8, 4, 0, "none");
		if (c.reason.empty()) {
			EXPECT_EQ(r.log, start + kTypeSevenLog);
			EXPECT_EQ(r.stdErr, "");
		} else {
			EXPECT_EQ(r.log, start + "error opening display: " + c.reason + "\n");
			EXPECT_EQ(r.stdErr, "zirnplay: cannot open a window for '" + kMovie + "': " + c.reason +
			                        "\n");
		}
	}
}

// SDL describes a 16-bit surface with a 16-bit row length and an int byte
// size; a header past either limit must not get a surface smaller than its
// rows. No pixel is drawn: the window is refused like a missing display.
TEST(OpenTest, WindowTooLargeForASurfaceIsRefused) {
	TempDir dir;
	writeMovie(dir.file(kMovie), [](MovieWriter &w) {
		w.header(header(65535, 2, 1));
		w.noSound();
		typeSevenRecord(w);
	});
	const RunResult r = runPlayer(dir.path(), {kMovie});
	EXPECT_EQ(r.exitStatus, 0);
	const std::string why = "the window would be too large for a 16-bit surface";
	EXPECT_EQ(r.log, headerLog(kMovie, 1, 65535, 2, 0, "none") + "error opening display: " + why +
	                     "\n");
	EXPECT_EQ(r.stdErr, "zirnplay: cannot open a window for '" + kMovie + "': " + why + "\n");
}

// Runs a movie whose frame buffers cannot all be allocated: the address
// space holds `buffersThatFit` of them besides the program itself.
void expectAllocationFailure(uint16_t width, uint16_t height, uint8_t flags, const char *mode,
                             uint32_t buffersThatFit) {
	TempDir dir;
	const uint32_t frameSize = uint32_t(width) * height;
	std::map<std::string, std::string> env;
	uint64_t limit = 0;
	if (zirntest::sanitizedBuild()) {
		// The sanitizer's shadow memory cannot live under an address-space
		// limit; its allocator refuses every large block instead.
		ASSERT_EQ(buffersThatFit, 0u);
		env["ASAN_OPTIONS"] =
		    "allocator_may_return_null=1:max_allocation_size_mb=1024:log_path=" + dir.file("asan");
	} else {
		limit = uint64_t(buffersThatFit) * frameSize + (uint64_t(512) << 20);
	}
	writeMovie(dir.file(kMovie), [&](MovieWriter &w) {
		w.header(header(width, height, 1, flags));
		w.sound({1, 2, 3}); // never reached: the buffers come first
		typeSevenRecord(w);
	});
	const RunResult r = runPlayer(dir.path(), {kMovie}, env, limit);
	EXPECT_EQ(r.exitStatus, 0);
	const std::string size = std::to_string(frameSize);
	EXPECT_EQ(r.log, headerLog(kMovie, 1, width, height, 0, mode) +
	                     "error allocating frame tables, size " + size + "\n");
	EXPECT_EQ(r.stdErr,
	          "zirnplay: '" + kMovie + "': cannot allocate three frame buffers of " + size + " bytes\n");
}

TEST(OpenTest, FrameBuffersThatCannotBeAllocatedEndTheRun) {
	// The size is logged unsigned: 65535 x 65535 does not fit an int.
	expectAllocationFailure(65535, 65535, 0x00, "none", 0);
}

TEST(OpenTest, HalfHeightMovieWithoutScaleBufferEndsTheRun) {
	if (zirntest::sanitizedBuild()) {
		GTEST_SKIP() << "needs an address-space limit, which the sanitizers cannot run under";
	}
	expectAllocationFailure(65535, 30000, FLAG_INTERLACED, "interlaced", 2);
}

// What the log cannot show: the window's size, depth, title and cursor.
TEST(OpenTest, WindowHasTheFullHeightOfAHalfHeightMovie) {
	setenv("SDL_VIDEODRIVER", "dummy", 0);
	TempDir dir;
	const std::string path = dir.file("tall.zirn");
	writeMovie(path, [](MovieWriter &w) {
		w.header(header(24, 201, 0, FLAG_DOUBLE_HEIGHT));
		w.noSound();
	});
	Player player;
	ASSERT_TRUE(player.open(path.c_str())) << player.error();
	EXPECT_EQ(player.codedHeight, 100);
	EXPECT_EQ(player.frameSize, 24u * 201u);
	const SDL_Surface *screen = SDL_GetVideoSurface();
	ASSERT_NE(screen, nullptr);
	EXPECT_EQ(screen->w, 24);
	EXPECT_EQ(screen->h, 201);
	EXPECT_EQ(screen->format->BitsPerPixel, 16);
	char *title = nullptr;
	char *iconTitle = nullptr;
	SDL_WM_GetCaption(&title, &iconTitle);
	ASSERT_NE(title, nullptr);
	EXPECT_EQ(std::string(title), path);
	EXPECT_EQ(iconTitle, nullptr);
	EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
	player.close();
}

} // namespace
