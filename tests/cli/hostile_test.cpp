// SPDX-License-Identifier: MIT
// Hostile files cost what they hold, not what they claim: tiny movies,
// GIFs, PNGs and raw streams that claim huge images, run through the real
// zirn under an address-space limit far below what a claimed size would
// take. Each ends with the right output or the right one-line refusal; the
// limit mechanism, not a timer, is what keeps each run short.

#include "hostilefixtures.h"
#include "runtool.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every command's address space: well under what any claimed size below
// would cost if it were allocated, and about what the default limits let a
// command take.
constexpr unsigned long ADDRESS_SPACE_KIB = 1024 * 1024;
constexpr uint64_t LIMIT = 4096 * 4096; // the default --max-pixels

// The fixtures, made once for the whole table.
class Fixtures {
public:
	Fixtures() { zirntest::writeHostileFixtures(dir.path()); }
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
	    // Past the limit with the limits off: the frames and the warning's
	    // problems come from one decode, whose buffers alone fit.
	    {"frames and its warning",
	     {"frames", "--max-pixels", "0", "--max-memory", "0", "--last", "1", "wide.zirn", "-o", "out"},
	     0,
	     "zirn: 'wide.zirn': frame 1 at offset 816: the file ends after 1 of the 3 records its "
	     "header declares\n",
	     ""},
	    // An image shown again 65534 times.
	    {"info of repeats", {"info", "repeats.zirn"}, 0, "", "records: 65535 of 65535"},
	    {"check of repeats", {"check", "repeats.zirn"}, 0, "", ""},
	    // Walking its records needs no screen image: three buffers, not four.
	    {"check of repeats in three buffers", {"check", "--max-memory", "48M", "repeats.zirn"}, 0,
	     "", ""},
	    {"frames of repeats", {"frames", "repeats.zirn", "--format", "rgb24", "-o", "/dev/null"}, 0,
	     "", ""},
	    {"zlib bomb", {"check", "zlibbomb.zirn"}, 1, "",
	     "inflates to more than the 4096 bytes there is room for"},
	    // Pictures: a GIF screen, a PNG and raw frames.
	    // On every core: the memory limit, not the threads, decides how many
	    // frames are coded at once.
	    {"GIF screen at the limit", {"encode", "-o", "gif.zirn", "screen-at.gif"}, 0, "", ""},
	    // A frame costs its own rectangle: no copy of the screen per frame
	    // in flight, whatever the threads, also once the screen is in
	    // colours of its own.
	    {"GIF screen at the limit on four threads without a memory limit",
	     {"encode", "-j", "4", "--max-memory", "0", "-o", "gif.zirn", "screen-at.gif"}, 0, "", ""},
	    {"GIF screen in colours of its own",
	     {"encode", "-j", "4", "--max-memory", "0", "-o", "gif.zirn", "screen-own.gif"}, 0, "", ""},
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
