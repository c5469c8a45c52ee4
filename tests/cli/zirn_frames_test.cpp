// SPDX-License-Identifier: MIT
// zirn frames and zirn gif against what the player shows: every PNG, read
// back with libspng, and every GIF frame, read back with giflib, equal the
// headless display's image and palette for that frame; the raw stream
// equals the same colours byte for byte.
#include "headless_display.h"
#include "player.h"
#include "runtool.h"
#include "testsupport.h"

#include <gif_lib.h>
#include <spng.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using zirn::Bytes;
using zirntest::runZirn;

// --- The clips: every frame type, palette changes, the three scale modes,
// sizes that are not multiples of 4 ---

zirn::Palette shiftedPalette(int shift) {
	zirn::Palette p = zirntest::distinctPalette();
	for (size_t i = 0; i < p.size(); ++i) {
		p[i] = uint8_t(p[i] + shift * (i % 3 + 1));
	}
	return p;
}

// Fill blocks over the whole grid, colour b + block number.
Bytes fillFrame(uint16_t width, uint16_t codedHeight, uint8_t b) {
	zirn::BlockStreams s;
	const size_t blocks = size_t((width + 3) / 4) * ((codedHeight + 3) / 4);
	s.code = Bytes(blocks, 2);
	s.code[0] = 0;
	for (size_t i = 1; i < blocks; ++i) {
		s.data.push_back(uint8_t(b + i));
	}
	return zirn::blockPayload(s);
}

struct Clip {
	std::string name;
	uint16_t width, height;
	uint8_t flags;
};

void PrintTo(const Clip &c, std::ostream *os) { *os << c.name; }

const std::vector<Clip> &clips() {
	static const std::vector<Clip> all = {
	    {"every-type", 16, 12, 0},
	    {"interlaced-odd-height", 12, 9, FLAG_INTERLACED},
	    {"double-height-odd-height", 8, 9, FLAG_DOUBLE_HEIGHT},
	    {"odd-size", 13, 7, 0},
	};
	return all;
}

// Ten records: replacing and XOR frames of every kind, three palettes, a
// palette change without a frame, and a record without either.
void writeClip(const std::string &path, const Clip &c) {
	const uint16_t coded = c.flags ? c.height / 2 : c.height;
	const size_t n = size_t(c.width) * c.height, codedBytes = size_t(c.width) * coded;
	zirn::MovieWriter w;
	ASSERT_TRUE(w.open(path));
	w.header(zirntest::header(c.width, c.height, 11, c.flags));
	w.noSound();
	w.palette(zirntest::distinctPalette());
	w.frame(2, zirn::zlibCompress(zirntest::pattern(n, 7, 1)));
	w.noPalette();
	w.frame(3, zirn::zlibCompress(zirntest::pattern(codedBytes, 3, 0)));
	w.palette(shiftedPalette(5));
	w.frame(4, zirntest::pattern(n / 2, 11, 9));
	w.noPalette();
	w.frame(5, zirntest::pattern(n, 1, 0));
	w.noPalette();
	w.frame(6, zirntest::pattern(n, 13, 2));
	w.noPalette();
	w.frame(7, zirntest::pattern(n / 3, 5, 200));
	w.palette(shiftedPalette(40));
	w.noFrame();
	w.noPalette();
	w.frame(9, zirntest::pattern(n, 2, 1));
	w.noPalette();
	w.frame(13, fillFrame(c.width, coded, 60));
	w.noPalette();
	w.noFrame();
	w.palette(zirntest::distinctPalette());
	w.frame(13, fillFrame(c.width, coded, 120));
	ASSERT_TRUE(w.close());
}

// --- What the player shows: the reference ---

struct Shown {
	Bytes pixels, palette;
	Bytes rgb() const {
		Bytes out;
		for (uint8_t p : pixels) {
			out.insert(out.end(), palette.begin() + 3 * p, palette.begin() + 3 * p + 3);
		}
		return out;
	}
};

std::vector<Shown> playerFrames(const std::string &path) {
	std::vector<Shown> shown;
	HeadlessDisplay::onFrame([&](const HeadlessDisplay::Frame &f) {
		shown.push_back({Bytes(f.pixels, f.pixels + size_t(f.width) * f.height),
		                 Bytes(f.palette, f.palette + 768)});
	});
	Player player;
	EXPECT_TRUE(player.open(path.c_str()));
	player.play();
	player.close();
	HeadlessDisplay::onFrame(nullptr);
	return shown;
}

// --- What zirn wrote, read back with the real libraries ---

struct Png {
	uint32_t width = 0, height = 0;
	uint8_t colorType = 0, bitDepth = 0;
	Bytes pixels, palette;
};

Png readPng(const std::string &path) {
	const std::string file = zirntest::readFile(path);
	std::unique_ptr<spng_ctx, void (*)(spng_ctx *)> ctx(spng_ctx_new(0), spng_ctx_free);
	Png png;
	EXPECT_EQ(spng_set_png_buffer(ctx.get(), file.data(), file.size()), 0) << path;
	spng_ihdr ihdr;
	EXPECT_EQ(spng_get_ihdr(ctx.get(), &ihdr), 0) << path;
	png.width = ihdr.width;
	png.height = ihdr.height;
	png.colorType = ihdr.color_type;
	png.bitDepth = ihdr.bit_depth;
	spng_plte plte;
	EXPECT_EQ(spng_get_plte(ctx.get(), &plte), 0) << path;
	for (uint32_t i = 0; i < plte.n_entries; ++i) {
		png.palette.insert(png.palette.end(),
		                   {plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue});
	}
	size_t size = 0;
	EXPECT_EQ(spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &size), 0) << path;
	png.pixels.resize(size);
	EXPECT_EQ(spng_decode_image(ctx.get(), png.pixels.data(), size, SPNG_FMT_PNG, 0), 0) << path;
	return png;
}

struct Gif {
	int width = 0, height = 0;
	bool loops = false;
	std::vector<int> delays;
	std::vector<bool> interlaced; // of each image
	std::vector<Bytes> frames; // RGB of the whole canvas after each frame
};

// Decodes with giflib and lays each frame over the canvas as a viewer does
// (every frame is "do not dispose").
Gif readGif(const std::string &path) {
	int error = 0;
	GifFileType *file = DGifOpenFileName(path.c_str(), &error);
	Gif gif;
	if (!file) {
		ADD_FAILURE() << path << ": " << GifErrorString(error);
		return gif;
	}
	EXPECT_EQ(DGifSlurp(file), GIF_OK) << path;
	gif.width = file->SWidth;
	gif.height = file->SHeight;
	Bytes canvas(size_t(gif.width) * gif.height * 3, 0);
	for (int i = 0; i < file->ImageCount; ++i) {
		const SavedImage &image = file->SavedImages[i];
		for (int e = 0; e < image.ExtensionBlockCount; ++e) {
			const ExtensionBlock &x = image.ExtensionBlocks[e];
			if (x.Function == APPLICATION_EXT_FUNC_CODE && x.ByteCount == 11 &&
			    memcmp(x.Bytes, "NETSCAPE2.0", 11) == 0) {
				gif.loops = true;
			}
		}
		GraphicsControlBlock control{};
		control.TransparentColor = NO_TRANSPARENT_COLOR;
		DGifSavedExtensionToGCB(file, i, &control);
		EXPECT_EQ(control.DisposalMode, DISPOSE_DO_NOT);
		gif.delays.push_back(control.DelayTime);
		const GifImageDesc &d = image.ImageDesc;
		gif.interlaced.push_back(d.Interlace);
		const ColorMapObject *map = d.ColorMap ? d.ColorMap : file->SColorMap;
		EXPECT_LE(d.Left + d.Width, gif.width);
		EXPECT_LE(d.Top + d.Height, gif.height);
		for (int y = 0; y < d.Height; ++y) {
			for (int x = 0; x < d.Width; ++x) {
				const int index = image.RasterBits[y * d.Width + x];
				if (index == control.TransparentColor) {
					continue;
				}
				const GifColorType c = map->Colors[index];
				uint8_t *to = &canvas[(size_t(d.Top + y) * gif.width + d.Left + x) * 3];
				to[0] = c.Red;
				to[1] = c.Green;
				to[2] = c.Blue;
			}
		}
		gif.frames.push_back(canvas);
	}
	DGifCloseFile(file, &error);
	return gif;
}

Bytes scaled(const Bytes &rgb, int width, int height, int k) {
	Bytes out;
	for (int y = 0; y < height * k; ++y) {
		for (int x = 0; x < width * k; ++x) {
			const uint8_t *p = &rgb[(size_t(y / k) * width + x / k) * 3];
			out.insert(out.end(), p, p + 3);
		}
	}
	return out;
}

std::string pngName(uint32_t frame) {
	char name[32];
	snprintf(name, sizeof(name), "frame-%05u.png", frame);
	return name;
}

std::vector<std::string> entries(const std::string &dir) {
	std::vector<std::string> names;
	for (const auto &e : std::filesystem::directory_iterator(dir)) {
		names.push_back(e.path().filename().string());
	}
	std::sort(names.begin(), names.end());
	return names;
}

class Clips : public ::testing::TestWithParam<Clip> {
protected:
	void SetUp() override {
		movie = dir.file(GetParam().name + ".zirn");
		writeClip(movie, GetParam());
		shown = playerFrames(movie);
		ASSERT_EQ(shown.size(), 11u);
	}
	zirntest::TempDir dir;
	std::string movie;
	std::vector<Shown> shown;
};

TEST_P(Clips, EveryPngIsTheShownImageInItsPalette) {
	const auto run = runZirn(dir.path(), {"frames", movie, "-o", "pngs"});
	ASSERT_EQ(run.exitStatus, 0) << run.err;
	// Some clips hold what zirn check calls problems (payloads larger than
	// the image): then one line says so.
	const bool damaged = runZirn(dir.path(), {"check", movie}).exitStatus == 1;
	EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), damaged ? 1 : 0) << run.err;
	ASSERT_EQ(entries(dir.file("pngs")).size(), shown.size());
	for (size_t i = 0; i < shown.size(); ++i) {
		const Png png = readPng(dir.file("pngs/" + pngName(uint32_t(i))));
		EXPECT_EQ(png.colorType, SPNG_COLOR_TYPE_INDEXED);
		EXPECT_EQ(png.bitDepth, 8);
		EXPECT_EQ(png.width, GetParam().width);
		EXPECT_EQ(png.height, GetParam().height);
		EXPECT_EQ(png.pixels, shown[i].pixels) << "frame " << i;
		EXPECT_EQ(png.palette, shown[i].palette) << "frame " << i;
	}
}

TEST_P(Clips, RawStreamIsTheShownColoursByteForByte) {
	const auto run = runZirn(dir.path(), {"frames", movie, "--format", "rgb24", "-o", "-"});
	ASSERT_EQ(run.exitStatus, 0) << run.err;
	Bytes expected;
	for (const Shown &s : shown) {
		const Bytes rgb = s.rgb();
		expected.insert(expected.end(), rgb.begin(), rgb.end());
	}
	EXPECT_TRUE(Bytes(run.out.begin(), run.out.end()) == expected);
	EXPECT_EQ(run.out.size(), expected.size());
}

TEST_P(Clips, GifFramesAreTheShownColours) {
	for (int k : {1, 3}) {
		const std::string gifPath = dir.file("out" + std::to_string(k) + ".gif");
		// The GIF after the movie, or as -o, as every other command takes it.
		const auto run = k == 1 ? runZirn(dir.path(), {"gif", movie, gifPath, "--scale", "1"})
		                        : runZirn(dir.path(), {"gif", movie, "--scale", "3", "-o", gifPath});
		ASSERT_EQ(run.exitStatus, 0) << run.err;
		const Gif gif = readGif(gifPath);
		EXPECT_EQ(gif.width, GetParam().width * k);
		EXPECT_EQ(gif.height, GetParam().height * k);
		EXPECT_TRUE(gif.loops);
		ASSERT_EQ(gif.frames.size(), shown.size());
		for (size_t i = 0; i < shown.size(); ++i) {
			EXPECT_EQ(gif.delays[i], 4);
			EXPECT_TRUE(gif.frames[i] ==
			            scaled(shown[i].rgb(), GetParam().width, GetParam().height, k))
			    << "frame " << i << " at scale " << k;
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Zirn, Clips, ::testing::ValuesIn(clips()),
                         [](const auto &info) {
	                         std::string name = info.param.name;
	                         std::replace(name.begin(), name.end(), '-', '_');
	                         return name;
                         });

// Even rows of one colour (one for each pass of interlacing: every 8th row
// from row 0, every 8th from row 4, every 4th from row 2) between odd rows of
// fresh noise code smaller interlaced, the even rows first in long runs:
// zirn gif interlaces them, and giflib puts the rows back in place.
// A record without a frame chunk shows its image again without the images
// being compared: the GIF is byte for byte that of a movie that stores the
// same image again in each such record.
TEST(ZirnGif, RepeatedImagesCodeAsTheSameImageStoredAgain) {
	zirntest::TempDir dir;
	const uint16_t width = 24, height = 10;
	Bytes image(size_t(width) * height);
	for (size_t i = 0; i < image.size(); ++i) {
		image[i] = uint8_t(i % 7 + 1);
	}
	const auto write = [&](const std::string &name, bool stored) {
		zirn::MovieWriter w;
		ASSERT_TRUE(w.open(dir.file(name)));
		w.header(zirntest::header(width, height, 6, 0));
		w.noSound();
		w.palette(zirntest::distinctPalette());
		w.frame(2, zirn::zlibCompress(image));
		for (int frame = 1; frame < 6; ++frame) {
			w.noPalette();
			stored ? w.frame(2, zirn::zlibCompress(image)) : w.noFrame();
		}
		ASSERT_TRUE(w.close());
	};
	write("repeats.zirn", false);
	write("stored.zirn", true);
	for (const char *movie : {"repeats", "stored"}) {
		const auto run = runZirn(dir.path(), {"gif", std::string(movie) + ".zirn", "-o",
		                                      std::string(movie) + ".gif"});
		ASSERT_EQ(run.exitStatus, 0) << run.err;
	}
	EXPECT_EQ(zirntest::readFile(dir.file("repeats.gif")), zirntest::readFile(dir.file("stored.gif")));
	EXPECT_EQ(readGif(dir.file("repeats.gif")).frames.size(), 6u);
}

TEST(ZirnGif, InterlacedImagesShowTheirRowsInPlace) {
	zirntest::TempDir dir;
	const uint16_t width = 40, height = 61; // not a multiple of 8
	zirn::MovieWriter w;
	ASSERT_TRUE(w.open(dir.file("m.zirn")));
	w.header(zirntest::header(width, height, 2, 0));
	w.noSound();
	w.palette(zirntest::distinctPalette());
	uint32_t seed = 1;
	for (int frame = 0; frame < 2; ++frame) {
		Bytes pixels;
		for (int y = 0; y < height; ++y) {
			for (int x = 0; x < width; ++x) {
				seed = seed * 1103515245u + 12345u;
				// One colour for each pass of even rows, another in each frame.
				const int pass = y % 8 == 0 ? 0 : y % 4 == 0 ? 1 : 2;
				pixels.push_back(y % 2 ? uint8_t(seed >> 24) : uint8_t(3 * frame + pass + 1));
			}
		}
		w.frame(2, zirn::zlibCompress(pixels));
		w.noPalette();
	}
	ASSERT_TRUE(w.close());
	const std::vector<Shown> shown = playerFrames(dir.file("m.zirn"));
	ASSERT_EQ(shown.size(), 2u);
	const auto run = runZirn(dir.path(), {"gif", "m.zirn", "out.gif"});
	ASSERT_EQ(run.exitStatus, 0) << run.err;
	const Gif gif = readGif(dir.file("out.gif"));
	ASSERT_EQ(gif.frames.size(), shown.size());
	for (size_t i = 0; i < shown.size(); ++i) {
		EXPECT_TRUE(gif.interlaced[i]) << "frame " << i;
		EXPECT_TRUE(gif.frames[i] == shown[i].rgb()) << "frame " << i;
	}
}

// --- Which frames a range takes ---

TEST(ZirnFrames, RangeTakesFirstLastAndEvery) {
	zirntest::TempDir dir;
	const Clip clip = clips()[0];
	writeClip(dir.file("m.zirn"), clip);
	const std::vector<Shown> shown = playerFrames(dir.file("m.zirn"));
	struct Case {
		std::vector<std::string> options;
		std::vector<uint32_t> frames;
	};
	const Case cases[] = {
	    {{"--first", "8"}, {8, 9, 10}},
	    {{"--last", "1"}, {0, 1}},
	    {{"--first", "2", "--last", "8", "--every", "3"}, {2, 5, 8}},
	    {{"--every", "4"}, {0, 4, 8}},
	    {{"--last", "1000"}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
	};
	for (const Case &c : cases) {
		const std::string out = dir.file("out" + std::to_string(&c - cases));
		std::vector<std::string> args = {"frames", "m.zirn", "-o", out};
		args.insert(args.end(), c.options.begin(), c.options.end());
		const auto run = runZirn(dir.path(), args);
		ASSERT_EQ(run.exitStatus, 0) << run.err;
		std::vector<std::string> expected;
		for (uint32_t f : c.frames) {
			expected.push_back(pngName(f));
			EXPECT_EQ(readPng(out + "/" + pngName(f)).pixels, shown[f].pixels);
		}
		EXPECT_EQ(entries(out), expected) << c.options[0];

		// The GIF takes the same frames; it has no --every.
		if (std::find(c.options.begin(), c.options.end(), "--every") == c.options.end()) {
			args = {"gif", "m.zirn", out + ".gif"};
			args.insert(args.end(), c.options.begin(), c.options.end());
			ASSERT_EQ(runZirn(dir.path(), args).exitStatus, 0);
			const Gif gif = readGif(out + ".gif");
			ASSERT_EQ(gif.frames.size(), c.frames.size());
			for (size_t i = 0; i < c.frames.size(); ++i) {
				EXPECT_TRUE(gif.frames[i] == shown[c.frames[i]].rgb());
			}
		}
	}
}

// --- Errors: one line naming the file, status 2, nothing left behind ---

// Runs started at once into one new folder: whichever makes it, to the others
// it is a folder that exists, and every run writes every PNG.
TEST(ZirnFrames, RunsAtOnceShareTheFolderTheyMake) {
	zirntest::TempDir dir;
	writeClip(dir.file("m.zirn"), clips()[0]);
	constexpr int RUNS = 8;
	for (int round = 0; round < 4; ++round) {
		const std::string out = "out" + std::to_string(round);
		std::vector<zirntest::ToolRun> runs(RUNS);
		std::vector<std::thread> threads;
		for (zirntest::ToolRun &run : runs) {
			threads.emplace_back([&] { run = runZirn(dir.path(), {"frames", "m.zirn", "-o", out}); });
		}
		for (std::thread &t : threads) {
			t.join();
		}
		for (const zirntest::ToolRun &run : runs) {
			EXPECT_EQ(run.exitStatus, 0) << run.err;
		}
		EXPECT_FALSE(entries(dir.file(out)).empty());
	}
}

// A run that fails after it made the folder takes the folder away again;
// one that runs out of memory says for which file.
TEST(ZirnFrames, OutOfMemoryNamesTheMovieAndLeavesNoFolder) {
	if (zirntest::sanitizedBuild()) {
		GTEST_SKIP() << "needs an address-space limit, which the sanitizers cannot run under";
	}
	zirntest::TempDir dir;
	zirn::MovieWriter w;
	ASSERT_TRUE(w.open(dir.file("big.zirn")));
	w.header(zirntest::header(16384, 16384, 1));
	w.noSound();
	w.noPalette();
	w.frame(4, Bytes(16, 1));
	ASSERT_TRUE(w.close());
	// Three images of 256 MiB cannot be had in 200 MiB.
	const auto run = zirntest::runProgram(
	    "/bin/sh", dir.path(),
	    {"-c", "ulimit -v 204800 && exec \"$0\" \"$@\"", zirntest::zirnPath(), "frames", "big.zirn",
	     "--max-pixels", "0", "--max-memory", "0", "-o", "out"});
	EXPECT_EQ(run.exitStatus, 2);
	EXPECT_EQ(run.err, "zirn: 'big.zirn': out of memory for its frame buffers of 268435456 bytes\n");
	EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
}

TEST(ZirnFrames, ErrorsNameTheFileAndLeaveNothing) {
	zirntest::TempDir dir;
	writeClip(dir.file("m.zirn"), clips()[0]);
	ASSERT_TRUE(zirn::MovieWriter().open(dir.file("empty.zirn")));
	std::filesystem::create_directory(dir.file("ro"));
	std::filesystem::permissions(dir.file("ro"), std::filesystem::perms::owner_read |
	                                                 std::filesystem::perms::owner_exec);
	const bool root = geteuid() == 0; // root writes anywhere
	struct Case {
		std::vector<std::string> args;
		std::string named; // the file the message names; empty: a usage error
	};
	std::vector<Case> cases = {
	    {{"frames", "missing.zirn", "-o", "out"}, "missing.zirn"},
	    {{"gif", "missing.zirn", "out.gif"}, "missing.zirn"},
	    {{"frames", "empty.zirn", "-o", "out"}, "empty.zirn"},
	    {{"frames", "m.zirn", "-o", "/nonexistent/out"}, "/nonexistent/out"},
	    {{"frames", "m.zirn", "--format", "rgb24", "-o", "/nonexistent/out.rgb"},
	     "/nonexistent/out.rgb"},
	    {{"gif", "m.zirn", "/nonexistent/out.gif"}, "/nonexistent/out.gif"},
	    {{"frames", "m.zirn", "-o", "m.zirn"}, "m.zirn"},
	    {{"frames", "m.zirn", "-o", "out", "--first", "11"}, "m.zirn"},
	    {{"gif", "m.zirn", "out.gif", "--first", "5", "--last", "4"}, "m.zirn"},
	    {{"frames", "m.zirn"}, ""},
	    {{"frames", "m.zirn", "-o", "out", "--format", "bmp"}, ""},
	    {{"frames", "m.zirn", "-o", "out", "--every", "0"}, ""},
	    {{"gif", "m.zirn", "out.gif", "--scale", "0"}, ""},
	    {{"gif", "m.zirn"}, ""},
	    {{"gif", "m.zirn", "out.gif", "--bogus"}, ""},
	};
	if (!root) {
		cases.push_back({{"gif", "m.zirn", "ro/out.gif"}, "ro/out.gif"});
		cases.push_back({{"frames", "m.zirn", "-o", "ro"}, "ro/frame-00000.png"});
	}
	const std::vector<std::string> before = entries(dir.path());
	for (const Case &c : cases) {
		const auto run = runZirn(dir.path(), c.args);
		const std::string what = c.args[0] + " " + c.args[1] + " " + c.args.back();
		EXPECT_EQ(run.exitStatus, 2) << what;
		EXPECT_FALSE(run.err.empty()) << what;
		if (!c.named.empty()) {
			EXPECT_NE(run.err.find("'" + c.named + "'"), std::string::npos) << what << ": "
			                                                                 << run.err;
			EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
		}
		EXPECT_EQ(entries(dir.path()), before) << what;
		EXPECT_TRUE(std::filesystem::is_empty(dir.file("ro"))) << what;
	}
}

} // namespace
