// SPDX-License-Identifier: MIT
// Every frame through the C API, turned into RGB by zirn_to_rgb, equals
// what `zirn frames --format rgb24 -o -` writes, byte for byte: on movies
// made by zirn demo and zirn encode (every scale mode, block frames) and on
// every seed of the fuzz corpus, from a file and from memory.
#include "zirn.h"

#include "runtool.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zirntest::TempDir;

// The frames of a decoder as RGB24, back to back, and how it ended.
struct Rgb {
	std::string bytes;
	int end = ZIRN_OK;
};

Rgb rgbFrames(zirn_decoder *d) {
	zirn_info info;
	info.size = sizeof info;
	EXPECT_EQ(zirn_get_info(d, &info), ZIRN_OK);
	const size_t pixels = size_t(info.width) * info.height;
	std::vector<uint8_t> indices(pixels + 1), palette(768), rgb(3 * pixels + 1);
	Rgb out;
	while ((out.end = zirn_decode_next(d, indices.data(), info.width, palette.data(), nullptr)) ==
	       ZIRN_OK) {
		EXPECT_EQ(zirn_to_rgb(indices.data(), info.width, palette.data(), info.width, info.height,
		                      rgb.data(), 3 * size_t(info.width), ZIRN_RGB24),
		          ZIRN_OK);
		out.bytes.append(reinterpret_cast<const char *>(rgb.data()), 3 * pixels);
	}
	zirn_close(d);
	return out;
}

// The movie through the C API (from its path and from its bytes) against
// zirn frames. What is no movie neither takes; the library alone refuses a
// cut header and a size over its limit.
void expectSameAsZirnFrames(const std::string &movie, const std::string &cwd) {
	SCOPED_TRACE(movie);
	const zirntest::ToolRun frames = zirntest::runZirn(cwd, {"frames", movie, "--format", "rgb24", "-o", "-"});
	int status = 0;
	zirn_decoder *d = zirn_open_file(movie.c_str(), nullptr, &status);
	if (!d) {
		if (status == ZIRN_E_NOT_A_MOVIE) {
			EXPECT_EQ(frames.exitStatus, 2);
		} else {
			EXPECT_TRUE(status == ZIRN_E_TRUNCATED || status == ZIRN_E_TOO_LARGE) << status;
		}
		return;
	}
	ASSERT_EQ(frames.exitStatus, 0) << frames.err;
	const Rgb fromFile = rgbFrames(d);
	EXPECT_EQ(fromFile.end, ZIRN_END);
	EXPECT_TRUE(fromFile.bytes == frames.out) << fromFile.bytes.size() << " bytes against " << frames.out.size();
	const std::string bytes = zirntest::readFile(movie);
	const Rgb fromMemory = rgbFrames(zirn_open_memory(bytes.data(), bytes.size(), nullptr, nullptr));
	EXPECT_TRUE(fromMemory.bytes == frames.out);
}

// Raw RGB frames of a few colours with moving parts, for zirn encode.
std::string rawClip(int width, int height, int frames) {
	std::string raw;
	for (int f = 0; f < frames; ++f) {
		for (int y = 0; y < height; ++y) {
			for (int x = 0; x < width; ++x) {
				const int c = ((x + 2 * f) / 8 + (y + f) / 6) % 5;
				raw += char(c * 50);
				raw += char((x * 4 + f * 9) % 200 < 100 ? 30 : 220);
				raw += char(c == 3 ? 255 : f * 5);
			}
		}
	}
	return raw;
}

TEST(CApiFrames, MoviesOfTheToolEqualZirnFrames) {
	TempDir dir;
	std::vector<std::string> movies;
	const zirntest::ToolRun demo = zirntest::runZirn(dir.path(), {"demo", "-o", dir.file("demo.zirn")});
	ASSERT_EQ(demo.exitStatus, 0) << demo.err;
	movies.push_back(dir.file("demo.zirn"));
	const std::string raw = dir.file("clip.raw");
	{
		FILE *f = fopen(raw.c_str(), "wb");
		ASSERT_NE(f, nullptr);
		const std::string clip = rawClip(64, 48, 30);
		fwrite(clip.data(), 1, clip.size(), f);
		fclose(f);
	}
	for (const char *mode : {"none", "interlaced", "double-height"}) {
		const std::string out = dir.file(std::string("clip-") + mode + ".zirn");
		const zirntest::ToolRun run = zirntest::runZirn(
		    dir.path(), {"encode", "--raw", "64x48", "--scale-mode", mode, "-o", out, raw});
		ASSERT_EQ(run.exitStatus, 0) << run.err;
		movies.push_back(out);
	}
	for (const std::string &m : movies) {
		expectSameAsZirnFrames(m, dir.path());
	}
}

TEST(CApiFrames, EveryFuzzSeedEqualsZirnFrames) {
	TempDir dir;
	const zirntest::ToolRun seeds = zirntest::runProgram(SEED_WRITER_PATH, dir.path(), {dir.path()});
	ASSERT_EQ(seeds.exitStatus, 0) << seeds.err;
	size_t count = 0;
	for (const char *corpus : {"player", "infocheck", "capi"}) {
		for (const auto &entry : fs::directory_iterator(dir.file(corpus))) {
			expectSameAsZirnFrames(entry.path().string(), dir.path());
			++count;
		}
	}
	EXPECT_GT(count, 20u);
}

} // namespace
