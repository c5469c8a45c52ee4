// SPDX-License-Identifier: MIT
// Hostile files cost what they hold, not what they claim: tiny movies,
// GIFs, PNGs and raw streams that claim huge images, run through the real
// zirn under an address-space limit far below what a claimed size would
// take. Each ends with the right output or the right one-line refusal; the
// limit mechanism, not a timer, is what keeps each run short.

#include "imagefiles.h"
#include "runtool.h"
#include "testsupport.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using zirn::Bytes;
using zirn::MovieWriter;

// Every command's address space: well under what any claimed size below
// would cost if it were allocated, and about what the default limits let a
// command take.
constexpr unsigned long ADDRESS_SPACE_KIB = 1024 * 1024;
constexpr uint64_t LIMIT = 4096 * 4096; // the default --max-pixels

// A zlib stream of `size` zero bytes, made a megabyte at a time.
Bytes zlibOfZeros(size_t size) {
	z_stream zs{};
	EXPECT_EQ(deflateInit(&zs, 9), Z_OK);
	const Bytes zeros(1 << 20, 0);
	Bytes out;
	uint8_t buffer[1 << 16];
	for (size_t left = size;;) {
		const size_t n = std::min(left, zeros.size());
		left -= n;
		zs.next_in = const_cast<uint8_t *>(zeros.data());
		zs.avail_in = uInt(n);
		const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
		int result;
		do {
			zs.next_out = buffer;
			zs.avail_out = sizeof(buffer);
			result = deflate(&zs, flush);
			out.insert(out.end(), buffer, buffer + (sizeof(buffer) - zs.avail_out));
		} while (zs.avail_out == 0);
		if (flush == Z_FINISH) {
			EXPECT_EQ(result, Z_STREAM_END);
			break;
		}
	}
	deflateEnd(&zs);
	return out;
}

void writeMovie(const std::string &path, const zirn::MovieHeader &h,
                const std::function<void(MovieWriter &)> &records) {
	MovieWriter w;
	ASSERT_TRUE(w.open(path));
	w.header(h);
	w.noSound();
	records(w);
	ASSERT_TRUE(w.close());
}

// Three small records, whatever the header claims.
void threeRecords(MovieWriter &w) {
	w.palette(zirntest::distinctPalette());
	w.frame(4, Bytes(16, 7));
	w.noPalette();
	w.noFrame();
	w.noPalette();
	w.frame(5, Bytes(16, 1));
}

// A GIF screen with one-pixel images: what its header claims is all there is
// to it.
Bytes tinyImagesGif(int side, int images) {
	std::vector<zirntest::GifImage> list;
	for (int i = 0; i < images; ++i) {
		zirntest::GifImage image;
		image.left = i;
		image.top = i;
		image.width = image.height = 1;
		image.indices = {uint8_t(i)};
		image.disposal = i % 2 ? DISPOSE_PREVIOUS : DISPOSE_DO_NOT;
		list.push_back(image);
	}
	return zirntest::animatedGif(side, side, zirntest::distinctPalette(), 0, list);
}

// The fixtures, made once for the whole table.
class Fixtures {
public:
	Fixtures() {
		writeMovie(dir.file("huge.zirn"), zirntest::header(65535, 65535, 65535), threeRecords);
		writeMovie(dir.file("past.zirn"), zirntest::header(4097, 4096, 3), threeRecords);
		writeMovie(dir.file("at.zirn"), zirntest::header(4096, 4096, 65535), threeRecords);
		// 65535 records without a frame chunk after one image: each shows the
		// same screen image, expanded once.
		writeMovie(dir.file("repeats.zirn"), zirntest::header(4096, 4096, 65535, FLAG_DOUBLE_HEIGHT),
		           [](MovieWriter &w) {
			           w.palette(zirntest::distinctPalette());
			           w.frame(2, zlibOfZeros(4096 * 2048));
			           for (int i = 1; i < 65535; ++i) {
				           w.noPalette();
				           w.noFrame();
			           }
		           });
		// A payload that inflates to 256 MiB into a 4 KiB image.
		writeMovie(dir.file("zlibbomb.zirn"), zirntest::header(64, 64, 1), [](MovieWriter &w) {
			w.noPalette();
			w.frame(2, zlibOfZeros(size_t(256) << 20));
		});
		zirntest::writeFile(dir.file("screen-at.gif"), tinyImagesGif(4096, 4));
		zirntest::writeFile(dir.file("screen-past.gif"), tinyImagesGif(16384, 40));
		zirntest::writeFile(dir.file("past.png"),
		                    zirntest::indexedPng(4097, 4096, Bytes(size_t(4097) * 4096, 0),
		                                         zirntest::distinctPalette(), 2, 1));
		zirntest::writeFile(dir.file("at.png"),
		                    zirntest::rgbPng(4096, 4096, Bytes(size_t(4096) * 4096 * 3, 0)));
		zirntest::writeFile(dir.file("short.raw"), Bytes(1000, 9));
	}
	const zirntest::TempDir dir;
};

struct Case {
	const char *name;
	std::vector<std::string> args;
	int status;
	std::string err; // what standard error holds (exactly, when it ends in a newline)
	std::string out; // a piece of standard output
};

std::string tooLarge(const std::string &file, const std::string &size) {
	return "zirn: '" + file + "' is " + size + ", more than the limit of " + std::to_string(LIMIT) +
	       " pixels; --max-pixels raises it\n";
}

// What the commands that read a movie all the same say of one cut short.
const std::string CUT_SHORT = "zirn: 'at.zirn': frame 3 at offset 853: the file ends after 3 of "
                              "the 65535 records its header declares\n";

const std::vector<Case> &cases() {
	static const std::vector<Case> table = {
	    // Claimed past the limit: refused before anything is allocated.
	    {"info past the limit", {"info", "huge.zirn"}, 2, tooLarge("huge.zirn", "65535x65535"), ""},
	    {"check past the limit", {"check", "huge.zirn"}, 2, tooLarge("huge.zirn", "65535x65535"), ""},
	    {"frames past the limit", {"frames", "huge.zirn", "-o", "out"}, 2,
	     tooLarge("huge.zirn", "65535x65535"), ""},
	    {"gif past the limit", {"gif", "huge.zirn", "out.gif"}, 2,
	     tooLarge("huge.zirn", "65535x65535"), ""},
	    {"play past the limit", {"play", "huge.zirn"}, 2, tooLarge("huge.zirn", "65535x65535"), ""},
	    {"one pixel past", {"info", "past.zirn"}, 2, tooLarge("past.zirn", "4097x4096"), ""},
	    {"raised limit", {"info", "--max-pixels", "16781312", "past.zirn"}, 0, "",
	     "records: 3 of 3"},
	    {"memory limit", {"check", "--max-memory", "47M", "at.zirn"}, 2,
	     "zirn: 'at.zirn' needs 50331648 bytes of frame buffers, more than the limit of 49283072 "
	     "bytes; --max-memory raises it\n",
	     ""},
	    // At the limit, 65535 frames claimed and 3 records held.
	    {"info at the limit", {"info", "at.zirn"}, 0, CUT_SHORT, "records: 3 of 65535"},
	    {"check at the limit", {"check", "at.zirn"}, 1, "",
	     "the file ends after 3 of the 65535 records its header declares"},
	    {"frames at the limit", {"frames", "at.zirn", "--format", "rgb24", "-o", "/dev/null"}, 0,
	     CUT_SHORT, ""},
	    {"gif at the limit", {"gif", "at.zirn", "out.gif", "--last", "9"}, 0, CUT_SHORT, ""},
	    // An image shown again 65534 times.
	    {"info of repeats", {"info", "repeats.zirn"}, 0, "", "records: 65535 of 65535"},
	    {"check of repeats", {"check", "repeats.zirn"}, 0, "", ""},
	    {"frames of repeats", {"frames", "repeats.zirn", "--format", "rgb24", "-o", "/dev/null"}, 0,
	     "", ""},
	    {"zlib bomb", {"check", "zlibbomb.zirn"}, 1, "",
	     "inflates to more than the 4096 bytes there is room for"},
	    // Pictures: a GIF screen, a PNG and raw frames.
	    // On every core: the memory limit, not the threads, decides how many
	    // frames are coded at once.
	    {"GIF screen at the limit", {"encode", "-o", "gif.zirn", "screen-at.gif"}, 0, "", ""},
	    {"GIF screen past the limit", {"encode", "-o", "gif.zirn", "screen-past.gif"}, 2,
	     tooLarge("screen-past.gif", "16384x16384"), ""},
	    {"PNG past the limit", {"encode", "-o", "png.zirn", "past.png"}, 2,
	     tooLarge("past.png", "4097x4096"), ""},
	    {"PNG at the limit", {"encode", "-o", "png.zirn", "at.png"}, 0, "", ""},
	    {"raw past the limit", {"encode", "--raw", "30000x30000", "-o", "raw.zirn", "short.raw"}, 2,
	     tooLarge("short.raw", "30000x30000"), ""},
	    {"raw at the limit", {"encode", "--raw", "4096x4096", "-o", "raw.zirn", "short.raw"}, 2,
	     "zirn: 'short.raw': ends inside frame 0 (1000 of 50331648 bytes); is --raw 4096x4096 the "
	     "frames' size?\n",
	     ""},
	};
	return table;
}

TEST(Hostile, EveryCommandCostsWhatTheFileHolds) {
	if (zirntest::sanitizedBuild()) {
		GTEST_SKIP() << "needs an address-space limit, which the sanitizers cannot run under";
	}
	const Fixtures fixtures;
	for (const Case &c : cases()) {
		SCOPED_TRACE(c.name);
		std::vector<std::string> args = {
		    "-c", "ulimit -v " + std::to_string(ADDRESS_SPACE_KIB) + " && exec \"$0\" \"$@\"",
		    zirntest::zirnPath()};
		args.insert(args.end(), c.args.begin(), c.args.end());
		const zirntest::ToolRun run = zirntest::runProgram("/bin/sh", fixtures.dir.file(""), args);
		EXPECT_EQ(run.exitStatus, c.status) << run.err;
		if (c.err.empty() || c.err.back() == '\n') {
			EXPECT_EQ(run.err, c.err);
		} else {
			EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
		}
		EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out.substr(0, 2000);
	}
}

} // namespace
