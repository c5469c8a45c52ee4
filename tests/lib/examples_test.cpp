// SPDX-License-Identifier: MIT
// The examples as a user builds them: `make install` into a staging
// directory, then cc with the flags pkg-config gives for the staged zirn.pc,
// against the shared library and against the static one. What they write
// is compared with zirn frames: zirn2ppm's PPM files, and the window of
// sdl2play (SDL's dummy driver) saved as a BMP and read back with SDL.
#include "runtool.h"
#include "testsupport.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using zirntest::TempDir;

constexpr int WIDTH = 320, HEIGHT = 200; // zirn demo's
// One rgb24 frame is 320 * 200 * 3 = 192000 bytes with no row padding; the cast makes the
// multiplication run in size_t.
constexpr size_t FRAME_BYTES = size_t(WIDTH) * HEIGHT * 3;

zirntest::ToolRun shell(const TempDir &dir, const std::string &command) {
	return zirntest::runProgram("/bin/sh", dir.path(), {"-c", command});
}

// Installs into dir/stage/opt/zirn and builds `example` from it; returns
// the program's path.
std::string buildExample(const TempDir &dir, const std::string &example, bool staticLibrary,
                         const std::string &packages = "zirn") {
	const std::string pc = "PKG_CONFIG_PATH=" + dir.file("stage/opt/zirn/lib/pkgconfig") + " pkg-config";
	// The linker prefers a shared library for -lzirn, so sed turns it into -l:libzirn.a, which
	// names the archive itself; the pattern needs the space after -lzirn. The shared build records
	// libdir as its rpath, so that the loader finds the library at run time.
	const std::string libs = staticLibrary ? "$(" + pc + " --static --libs " + packages +
	                                             " | sed 's/-lzirn /-l:libzirn.a /')"
	                                       : "$(" + pc + " --libs " + packages + ") -Wl,-rpath,$(" +
	                                             pc + " --variable=libdir zirn)";
	const std::string out = dir.file(example + (staticLibrary ? "-static" : ""));
	// The libraries follow the source file because the linker resolves symbols from left to right.
	const zirntest::ToolRun run = shell(
	    dir, "cc -std=c99 -Wall -Wextra -Werror -pedantic " EXAMPLE_CFLAGS " $(" + pc +
	             " --cflags " + packages + ") " EXAMPLES_DIR "/" + example + ".c -o " + out + " " +
	             libs + " " EXAMPLE_CFLAGS);
	// ASSERT_EQ works only in functions returning void, so a failed build is recorded here and the
	// path is returned all the same.
	EXPECT_EQ(run.exitStatus, 0) << run.err;
	return out;
}

// Each test gets its own directory, installation and demo movie, since gtest constructs a new
// fixture and runs SetUp for every test.
class Examples : public testing::Test {
protected:
	void SetUp() override {
		// DESTDIR is put in front of the prefix, so the files land in stage/opt/zirn, where
		// buildExample looks for zirn.pc.
		const zirntest::ToolRun install =
		    shell(dir, "DESTDIR=" + dir.file("stage") + " " CMAKE_COMMAND " --install " BUILD_DIR
		               " --prefix /opt/zirn >/dev/null");
		ASSERT_EQ(install.exitStatus, 0) << install.err;
		ASSERT_EQ(zirntest::runZirn(dir.path(), {"demo", "-o", dir.file("demo.zirn")}).exitStatus, 0);
		const zirntest::ToolRun frames =
		    zirntest::runZirn(dir.path(), {"frames", dir.file("demo.zirn"), "--format", "rgb24", "-o", "-"});
		ASSERT_EQ(frames.exitStatus, 0);
		rgb = frames.out;
		ASSERT_EQ(rgb.size() % FRAME_BYTES, 0u);
	}

	TempDir dir;
	std::string rgb; // zirn frames' frames
};

TEST_F(Examples, Zirn2ppmWritesTheFramesOfZirnFrames) {
	for (bool staticLibrary : {false, true}) {
		SCOPED_TRACE(staticLibrary ? "static" : "shared");
		const std::string program = buildExample(dir, "zirn2ppm", staticLibrary);
		// Emptied for each build, so that the static program can't pass on files the shared one
		// left.
		shell(dir, "rm -rf ppm && mkdir ppm");
		const zirntest::ToolRun run = zirntest::runProgram(program, dir.path(), {dir.file("demo.zirn"), "ppm/f"});
		ASSERT_EQ(run.exitStatus, 0) << run.err;
		const std::string header = "P6\n" + std::to_string(WIDTH) + " " + std::to_string(HEIGHT) + "\n255\n";
		const size_t frames = rgb.size() / FRAME_BYTES;
		for (size_t f = 0; f < frames; ++f) {
			char name[32];
			snprintf(name, sizeof name, "ppm/f-%05zu.ppm", f);
			// Comparing inside EXPECT_TRUE keeps a mismatch from printing 192000 bytes of binary;
			// only the name is shown.
			EXPECT_TRUE(zirntest::readFile(dir.file(name)) == header + rgb.substr(f * FRAME_BYTES, FRAME_BYTES))
			    << name;
		}
		// The loop finds missing or wrong files, this count finds surplus ones.
		EXPECT_EQ(shell(dir, "ls ppm | wc -l").out, std::to_string(frames) + "\n");
	}
	EXPECT_NE(zirntest::runProgram(dir.file("zirn2ppm"), dir.path(), {dir.file("missing.zirn"), "f"}).exitStatus, 0);
}

TEST_F(Examples, Sdl2playShowsTheFramesOfZirnFrames) {
	const std::string program = buildExample(dir, "sdl2play", false, "zirn sdl2");
	const zirntest::ToolRun run = shell(dir, "SDL_VIDEODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 " + program + " " +
	                                             dir.file("demo.zirn") + " 30 " + dir.file("shown.bmp"));
	ASSERT_EQ(run.exitStatus, 0) << run.err;
	EXPECT_EQ(run.out, "sdl2play: 30 frames shown\n");
	SDL_Surface *bmp = SDL_LoadBMP(dir.file("shown.bmp").c_str());
	ASSERT_NE(bmp, nullptr) << SDL_GetError();
	// The loaded surface may hold its pixels in another layout, so it is converted to the R, G, B
	// byte order of rgb.
	SDL_Surface *shown = SDL_ConvertSurfaceFormat(bmp, SDL_PIXELFORMAT_RGB24, 0);
	SDL_FreeSurface(bmp);
	ASSERT_NE(shown, nullptr);
	ASSERT_EQ(shown->w, WIDTH);
	ASSERT_EQ(shown->h, HEIGHT);
	// With 30 frames shown, the last has index 29 and starts at byte 29 * 192000 = 5568000.
	const std::string last = rgb.substr(29 * FRAME_BYTES, FRAME_BYTES);
	size_t wrong = 0;
	for (int y = 0; y < HEIGHT; ++y) {
		// The pitch may exceed the 960 bytes of a row, so rows are compared one by one without the
		// padding.
		const char *row = static_cast<const char *>(shown->pixels) + y * shown->pitch;
		wrong += std::string(row, WIDTH * 3) != last.substr(size_t(y) * WIDTH * 3, WIDTH * 3);
	}
	SDL_FreeSurface(shown);
	EXPECT_EQ(wrong, 0u) << "rows unlike frame 29 of zirn frames";
}

} // namespace
