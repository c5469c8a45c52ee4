// SPDX-License-Identifier: MIT
// zirn thumbnail through the real binary, and the desktop's .thumbnailer
// entry run as a thumbnail factory runs it; the PNGs read back with libspng.
#include "imagefiles.h"
#include "runtool.h"
#include "testsupport.h"

#include <spng.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zirn::Bytes;
using zirntest::runZirn;

// What readPng gets out of a file. colourType is the type stored in the file, while rgb is decoded
// to 8-bit RGB whatever that type is, three bytes a pixel. After a failed read the sizes stay 0,
// colourType stays -1 and rgb stays empty, so the callers' comparisons fail instead of reading bad
// data.
struct Png {
	uint32_t width = 0, height = 0;
	int colourType = -1;
	Bytes rgb;
};

Png readPng(const std::string &path) {
	const std::string bytes = zirntest::readFile(path);
	Png png;
	// The context reads from bytes without copying it, so bytes is declared first and outlives it.
	// The deleter also covers the early return.
	std::unique_ptr<spng_ctx, void (*)(spng_ctx *)> ctx(spng_ctx_new(0), spng_ctx_free);
	spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
	spng_ihdr ihdr{};
	if (spng_get_ihdr(ctx.get(), &ihdr) != 0) {
		ADD_FAILURE() << path << " is no PNG";
		return png;
	}
	png.width = ihdr.width;
	png.height = ihdr.height;
	png.colourType = ihdr.color_type;
	size_t size = 0;
	spng_decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &size);
	png.rgb.resize(size);
	EXPECT_EQ(spng_decode_image(ctx.get(), png.rgb.data(), size, SPNG_FMT_RGB8, 0), 0);
	return png;
}

// A grey ramp palette: index i is (i, i, i).
zirn::Palette greys() {
	zirn::Palette p{};
	for (size_t i = 0; i < p.size(); ++i) {
		// The palette is flat, three bytes to an entry: bytes 3, 4 and 5 all become 1. Index and
		// grey level are therefore equal, and the tests can compare decoded pixels with movie
		// indices directly.
		p[i] = uint8_t(i / 3);
	}
	return p;
}

// An image of many colours and much contrast: what a thumbnail should show.
Bytes picture(uint16_t w, uint16_t h) {
	Bytes b(size_t(w) * h);
	for (size_t i = 0; i < b.size(); ++i) {
		// A ramp from 0 at the left to 255 at the right, the same in every row; for w = 8 it runs
		// 0, 36, 72 and so on up to 255. The max keeps a one-column image from dividing by zero.
		b[i] = uint8_t((i % w) * 255 / std::max(1, w - 1));
	}
	return b;
}

// Runs zirn inside dir, so the relative names in args resolve there, and returns the path of the
// PNG. The output name must be the third argument; options go after it.
std::string thumbnail(const zirntest::TempDir &dir, const std::vector<std::string> &args) {
	const zirntest::ToolRun run = runZirn(dir.path(), args);
	EXPECT_EQ(run.exitStatus, 0) << run.err;
	return dir.file(args.at(2));
}

struct SizeCase {
	uint16_t width, height;
	std::string size;
	uint32_t expectedWidth, expectedHeight;
};

TEST(ZirnThumbnail, FitsTheMovieIntoTheSizeKeepingItsShapeAndNeverEnlarges) {
	// The longer side is brought down to the size and the other follows, rounded: 320 x 200 at 100
	// gives 62.5, so 63 rows. 1000 x 10 at 64 gives 0.64, so 1 row. 13 x 7 already fits and stays
	// as it is.
	const std::vector<SizeCase> cases = {
	    {320, 200, "", 256, 160},    {320, 200, "100", 100, 63}, {200, 320, "128", 80, 128},
	    {13, 7, "256", 13, 7},       {1000, 10, "64", 64, 1},     {64, 64, "64", 64, 64},
	};
	for (const SizeCase &c : cases) {
		SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " -s " + c.size);
		zirntest::TempDir dir;
		ASSERT_TRUE(zirn::writeSimpleMovie(dir.file("m.zirn"), c.width, c.height, greys(),
		                                   {picture(c.width, c.height)}));
		std::vector<std::string> args = {"thumbnail", "m.zirn", "t.png"};
		// An empty size leaves -s out, so that case pins the default of 256.
		if (!c.size.empty()) {
			args.insert(args.end(), {"-s", c.size});
		}
		const Png png = readPng(thumbnail(dir, args));
		EXPECT_EQ(png.width, c.expectedWidth);
		EXPECT_EQ(png.height, c.expectedHeight);
		EXPECT_EQ(png.colourType, SPNG_COLOR_TYPE_TRUECOLOR);
	}
}

// Each output pixel is the average of the area it covers, fractions of
// pixels included: a checkerboard halved is grey, and three columns of 0,
// 90 and 180 made two are (0 + 45) / 1.5 and (45 + 180) / 1.5.
TEST(ZirnThumbnail, ShrinksByAveragingTheAreaEachPixelCovers) {
	struct Case {
		uint16_t width, height;
		std::string size;
		Bytes indices;
		Bytes expectedGrey;
	};
	Bytes checkers(64 * 64);
	for (size_t i = 0; i < checkers.size(); ++i) {
		// Any 2 x 2 square holds two 0s and two 255s, averaging 127.5; the expected 128 fixes the
		// rounding as well.
		checkers[i] = ((i % 64) + (i / 64)) % 2 ? 255 : 0;
	}
	const std::vector<Case> cases = {
	    {64, 64, "32", checkers, Bytes(32 * 32, 128)},
	    {3, 3, "2", {0, 90, 180, 0, 90, 180, 0, 90, 180}, {30, 150, 30, 150}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
		zirntest::TempDir dir;
		ASSERT_TRUE(
		    zirn::writeSimpleMovie(dir.file("m.zirn"), c.width, c.height, greys(), {c.indices}));
		const Png png = readPng(thumbnail(dir, {"thumbnail", "m.zirn", "t.png", "-s", c.size}));
		Bytes grey;
		// The image is grey, so the first byte of each pixel stands for all three. Writing the
		// bound as i + 2 keeps it from wrapping round when rgb is empty after a failed read.
		for (size_t i = 0; i + 2 < png.rgb.size(); i += 3) {
			grey.push_back(png.rgb[i]);
		}
		EXPECT_EQ(grey, c.expectedGrey);
	}
}

// Black frames, a title on black and a fade are passed over for the first
// frame that looks like a picture; with none, the most varied one is taken.
TEST(ZirnThumbnail, ShowsARepresentativeFrameNotABlankFirstOne) {
	// 32 x 20 lies below the default size, so nothing is scaled and the thumbnail must equal the
	// chosen frame pixel for pixel.
	const uint16_t w = 32, h = 20;
	const size_t n = size_t(w) * h;
	Bytes title(n, 0);
	// Every third pixel of rows 3 and 4 is white: 22 of 640.
	for (size_t i = 3 * w; i < 5 * w; i += 3) {
		title[i] = 255;
	}
	Bytes dim = picture(w, h);
	for (uint8_t &b : dim) {
		b = uint8_t(b / 16); // a fade: 16 greys, all dark
	}
	Bytes other = picture(w, h);
	// The same greys mirrored left to right, so only the order of the frames favours picture over
	// it.
	std::reverse(other.begin(), other.end());
	struct Case {
		std::string name;
		std::vector<Bytes> frames;
		Bytes expected;
	};
	// In the second case title has two greys and dim sixteen, yet title is expected: variety here
	// is not the number of colours. Title spans 0 to 255, dim only 0 to 15.
	const std::vector<Case> cases = {
	    {"black, title, fade, picture", {Bytes(n, 0), title, dim, picture(w, h), other},
	     picture(w, h)},
	    {"no picture: the most varied", {Bytes(n, 0), dim, title, Bytes(n, 7)}, title},
	    {"one black frame", {Bytes(n, 0)}, Bytes(n, 0)},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		zirntest::TempDir dir;
		ASSERT_TRUE(zirn::writeSimpleMovie(dir.file("m.zirn"), w, h, greys(), c.frames));
		const Png png = readPng(thumbnail(dir, {"thumbnail", "m.zirn", "t.png"}));
		Bytes grey;
		for (size_t i = 0; i + 2 < png.rgb.size(); i += 3) {
			grey.push_back(png.rgb[i]);
		}
		EXPECT_EQ(grey, c.expected);
	}
}

TEST(ZirnThumbnail, ErrorsSayWhatIsWrongInOneLineAndLeaveNoFile) {
	zirntest::TempDir dir;
	zirntest::writeFile(dir.file("text.zirn"), Bytes{'h', 'e', 'l', 'l', 'o'});
	zirn::MovieHeader empty = zirntest::header(16, 16, 0);
	{
		// A movie that is closed properly but has no frame written to it, so there is nothing to
		// make a thumbnail of.
		zirn::MovieWriter w;
		ASSERT_TRUE(w.open(dir.file("empty.zirn")));
		w.header(empty);
		w.noSound();
		ASSERT_TRUE(w.close());
	}
	ASSERT_TRUE(zirn::writeSimpleMovie(dir.file("m.zirn"), 8, 8, greys(), {picture(8, 8)}));
	struct Case {
		std::vector<std::string> args;
		std::string named; // what the message names
	};
	const std::vector<Case> cases = {
	    {{"thumbnail", "missing.zirn", "t.png"}, "'missing.zirn'"},
	    {{"thumbnail", "text.zirn", "t.png"}, "'text.zirn'"},
	    {{"thumbnail", "empty.zirn", "t.png"}, "'empty.zirn'"},
	    {{"thumbnail", "m.zirn", "no-such-dir/t.png"}, "no-such-dir/t.png"},
	    {{"thumbnail", "m.zirn", "t.png", "-s", "0"}, "--size"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.named);
		const zirntest::ToolRun run = runZirn(dir.path(), c.args);
		EXPECT_EQ(run.exitStatus, 2);
		EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
		EXPECT_FALSE(std::filesystem::exists(dir.file("t.png")));
		// The one-line rule is checked only for the cases whose expected text is a quoted file
		// name, the three unusable inputs.
		if (c.named[0] == '\'') {
			EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
		}
	}
	// Just the three movies written above remain. The count also catches a leftover under some
	// other name, which the check for t.png would miss.
	EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
	                        std::filesystem::directory_iterator()),
	          3);
}

// The [Thumbnailer Entry] of the desktop files, its Exec line filled in
// as GNOME's thumbnail factory fills it (%s size, %i input, %o output).
TEST(ZirnThumbnail, TheThumbnailerEntryMakesAPngOfTheAskedSize) {
	std::ifstream entry(THUMBNAILER_ENTRY);
	std::string line, exec, mime, tryExec;
	while (std::getline(entry, line)) {
		// rfind from position 0 matches only at the start of the line, so a TryExec= line is not
		// taken for Exec=. If the entry cannot be opened, the strings stay empty and the checks
		// below fail.
		if (line.rfind("Exec=", 0) == 0) {
			exec = line.substr(5);
		} else if (line.rfind("MimeType=", 0) == 0) {
			mime = line.substr(9);
		} else if (line.rfind("TryExec=", 0) == 0) {
			tryExec = line.substr(8);
		}
	}
	EXPECT_EQ(mime, "video/x-zirn;");
	EXPECT_EQ(tryExec, "zirn");
	std::istringstream words(exec);
	std::vector<std::string> args;
	for (std::string word; words >> word;) {
		// A field code is replaced only where it is a whole word; one joined to other text would
		// reach zirn unchanged.
		args.push_back(word == "%s" ? "128" : word == "%i" ? "m.zirn" : word == "%o" ? "t.png" : word);
	}
	ASSERT_FALSE(args.empty());
	ASSERT_EQ(args.front(), "zirn");
	// runZirn takes only the arguments after the program name, so the leading zirn is checked and
	// then dropped.
	args.erase(args.begin());

	zirntest::TempDir dir;
	ASSERT_TRUE(zirn::writeSimpleMovie(dir.file("m.zirn"), 320, 200, greys(), {picture(320, 200)}));
	const zirntest::ToolRun run = runZirn(dir.path(), args);
	ASSERT_EQ(run.exitStatus, 0) << run.err;
	const Png png = readPng(dir.file("t.png"));
	// 320 x 200 fitted to 128 gives 200 * 128 / 320 = 80 rows.
	EXPECT_EQ(png.width, 128u);
	EXPECT_EQ(png.height, 80u);
}

} // namespace
