// SPDX-License-Identifier: MIT
// What every zirn command shares: help, version, usage errors, and output
// files that appear only when complete.
#include "cli.h"
#include "runtool.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace {

using zirntest::runZirn;

TEST(ZirnCli, HelpAndVersionSucceedOnStandardOutput) {
	zirntest::TempDir dir;
	const auto help = runZirn(dir.path(), {"--help"});
	EXPECT_EQ(help.exitStatus, 0);
	EXPECT_NE(help.out.find("Usage: zirn"), std::string::npos) << help.out;
	const auto version = runZirn(dir.path(), {"--version"});
	EXPECT_EQ(version.exitStatus, 0);
	// With position 0, rfind can match only at the start, so this is a prefix test: "zirn 1"
	// passes, "the zirn 1" does not.
	EXPECT_EQ(version.out.rfind("zirn ", 0), 0u) << version.out;
}

TEST(ZirnCli, UsageErrorsExitWithStatusTwo) {
	zirntest::TempDir dir;
	// The first element spells out its type so that the loop can deduce the list's type; the bare
	// braces after it carry none. Its empty vector is a run without arguments.
	for (const std::vector<std::string> &args :
	     {std::vector<std::string>{}, {"--no-such-option"}, {"no-such-command"}}) {
		const auto run = runZirn(dir.path(), args);
		EXPECT_EQ(run.exitStatus, 2) << args.size();
		EXPECT_FALSE(run.err.empty());
	}
}

// Every mistake in a command line: one line that names it, status 2,
// nothing on standard output.
TEST(ZirnCli, MistakesAreNamedInOneLine) {
	zirntest::TempDir dir;
	// message is the text without the newline that the comparison adds. The directory holds no
	// m.zirn, a or a.png, so a case passes only if the command line is judged before a missing
	// movie is reported.
	const struct {
		std::vector<std::string> args;
		std::string message;
	} cases[] = {
	    {{"bogus"}, "zirn: unknown command 'bogus'"},
	    {{"inf", "m.zirn"}, "zirn: unknown command 'inf'; did you mean 'info'?"},
	    {{"ifno"}, "zirn: unknown command 'ifno'; did you mean 'info'?"},
	    {{"hlep"}, "zirn: unknown command 'hlep'; did you mean 'help'?"},
	    {{"help", "chek"}, "zirn: unknown command 'chek'; did you mean 'check'?"},
	    {{"help", "info", "x"}, "zirn help: unexpected argument 'x'; usage: zirn help [COMMAND]"},
	    {{"-V"}, "zirn: unknown option '-V'; did you mean '--version'?"},
	    {{"--bogus", "info", "m.zirn"}, "zirn: unknown option '--bogus'"},
	    {{"info", "--jsn", "m.zirn"}, "zirn info: unknown option '--jsn'; did you mean '--json'?"},
	    // Neither taken for the movie nor dropped.
	    {{"info", "---x", "m.zirn"}, "zirn info: unknown option '---x'"},
	    {{"frames", "m.zirn", "--out", "x"},
	     "zirn frames: unknown option '--out'; did you mean '--output'?"},
	    {{"frames", "m.zirn", "-o", "d", "--bogus=3"}, "zirn frames: unknown option '--bogus'"},
	    {{"info", "a", "b"}, "zirn info: unexpected argument 'b'; usage: zirn info [OPTIONS] movie"},
	    {{"check", "a", "b", "c"},
	     "zirn check: unexpected arguments 'b c'; usage: zirn check [OPTIONS] movie"},
	    {{"info"}, "zirn info: movie is required; usage: zirn info [OPTIONS] movie"},
	    {{"frames", "m.zirn", "-o", "d", "--every", "0"},
	     "zirn frames: --every: '0' is not allowed: give 1 or more"},
	    {{"frames", "m.zirn", "-o", "d", "--first", "-1"},
	     "zirn frames: --first: '-1' is not allowed: give 0 or more"},
	    {{"encode", "--ticks", "abc", "-o", "o.zirn", "a.png"},
	     "zirn encode: --ticks: 'abc' is not a number"},
	    {{"play", "m.zirn", "--speed", "0"}, "zirn play: --speed: '0' is not allowed: give 0.01 to 100"},
	    {{"frames", "m.zirn", "-o"}, "zirn frames: --output needs a value"},
	    {{"gif", "m.zirn", "o.gif", "--scale", "65"},
	     "zirn gif: --scale: '65' is not allowed: give 1 to 64"},
	    {{"gif", "m.zirn"},
	     "zirn gif: -o OUT.gif is required; usage: zirn gif [OPTIONS] movie [OUT.gif]"},
	    {{"frames", "m.zirn", "-o", "-"},
	     "zirn: -o -: standard output takes raw frames only (--format rgb24); PNGs go to a "
	     "directory (-o DIR)"},
	    {{"encode", "--raw", "99999x99999", "-o", "o.zirn", "-"},
	     "zirn: --raw 99999x99999: a frame is 1x1 to 65535x65535"},
	    {{"encode", "--raw", "320", "-o", "o.zirn", "-"},
	     "zirn: --raw 320: give the frame size as WxH, e.g. --raw 320x200"},
	};
	for (const auto &c : cases) {
		const auto run = runZirn(dir.path(), c.args);
		EXPECT_EQ(run.exitStatus, 2) << c.message;
		EXPECT_EQ(run.err, c.message + "\n");
		EXPECT_EQ(run.out, "");
	}
	// Without a command: the commands there are.
	const auto none = runZirn(dir.path(), {});
	EXPECT_EQ(none.exitStatus, 2);
	// The prefix stops after encode, so the commands listed behind it can change without touching
	// this test, while the order of the first five is fixed.
	EXPECT_EQ(none.err.rfind("zirn: a command is required (info, check, frames, gif, encode, ", 0),
	          0u)
	    << none.err;
	const std::string end = "); 'zirn help' says more\n";
	// Taking the smaller length keeps the start index from wrapping below zero: the ending has 25
	// characters, and for a message of 10 the index is 10 - 10 = 0, which compares the whole text
	// instead of making substr throw.
	EXPECT_EQ(none.err.substr(none.err.size() - std::min(none.err.size(), end.size())), end);
	EXPECT_EQ(std::count(none.err.begin(), none.err.end(), '\n'), 1);
	// The runs above share this directory, so one check at the end shows that none of them created
	// its output before refusing.
	EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ZirnCli, HelpShowsTheOverviewOrACommandsHelp) {
	zirntest::TempDir dir;
	const auto overview = runZirn(dir.path(), {"help"});
	EXPECT_EQ(overview.exitStatus, 0);
	EXPECT_EQ(overview.out, runZirn(dir.path(), {"--help"}).out);
	for (const std::string command : {"info", "gif", "encode"}) {
		const auto help = runZirn(dir.path(), {"help", command});
		EXPECT_EQ(help.exitStatus, 0) << command;
		EXPECT_NE(help.out.find("Usage: zirn " + command + " "), std::string::npos) << help.out;
		EXPECT_EQ(help.out, runZirn(dir.path(), {command, "--help"}).out);
	}
}

// Compares the whole listing, so a temporary file left beside the output fails it just as a
// missing output does.
bool onlyEntryIs(const std::string &dir, const std::string &name) {
	std::vector<std::string> names;
	for (const auto &entry : std::filesystem::directory_iterator(dir)) {
		names.push_back(entry.path().filename().string());
	}
	return names == std::vector<std::string>{name};
}

TEST(ZirnCli, OutputFileAppearsOnlyOnCommit) {
	zirntest::TempDir dir;
	const std::string path = dir.file("out.bin");
	{
		// The object leaves its scope without a commit, and its destructor must then remove
		// whatever the write put into the directory.
		zirn::OutputFile abandoned(path);
		abandoned.write("abc", 3);
	}
	EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

	zirn::OutputFile out(path);
	out.write("abc", 3);
	// The data is written but not committed, so the final name must not exist yet; a reader of
	// that name would otherwise meet a partial file.
	EXPECT_FALSE(std::filesystem::exists(path));
	out.commit();
	EXPECT_EQ(zirntest::readFile(path), "abc");
	EXPECT_TRUE(onlyEntryIs(dir.path(), "out.bin"));
	struct stat st;
	ASSERT_EQ(stat(path.c_str(), &st), 0);
	// A rename keeps a file's mode, and temporary files are commonly made with mode 0600, so the
	// bit that lets others read has to be checked on the committed file.
	EXPECT_NE(st.st_mode & S_IROTH, 0u) << "an output file is not private";
}

// Renaming a finished file over a device or a FIFO would replace it with a
// plain file (as root, /dev/null itself); over a link, the link.
TEST(ZirnCli, OutputToAFifoOrALinkKeepsWhatTheNameIs) {
	zirntest::TempDir dir;
	const std::string fifo = dir.file("fifo");
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	// A reader that does not block, so that the writer can open the FIFO;
	// three bytes fit its buffer.
	const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
	ASSERT_GE(reader, 0);
	{
		zirn::OutputFile out(fifo);
		out.write("abc", 3);
		out.commit();
	}
	// Zero-filled and longer than the three expected bytes, so the text stays terminated for
	// EXPECT_STREQ.
	char received[8] = {};
	EXPECT_EQ(read(reader, received, sizeof(received)), 3);
	close(reader);
	EXPECT_STREQ(received, "abc");
	struct stat st;
	ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
	EXPECT_TRUE(S_ISFIFO(st.st_mode));

	const std::string target = dir.file("target.bin"), link = dir.file("link.bin");
	zirn::OutputFile(target).commit();
	ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
	zirn::OutputFile out(link);
	out.write("xyz", 3);
	out.commit();
	// lstat looks at the link itself; stat would follow it and report a plain file even where the
	// link had survived.
	ASSERT_EQ(lstat(link.c_str(), &st), 0);
	EXPECT_TRUE(S_ISLNK(st.st_mode));
	EXPECT_EQ(zirntest::readFile(target), "xyz");
}

TEST(ZirnCli, UnwritableOutputNamesTheFile) {
	try {
		// The constructor itself must throw, before any write. FAIL is reached only when it does
		// not, and an exception of another type would escape the handler and fail the test too.
		zirn::OutputFile out("/nonexistent-dir/out.bin");
		FAIL() << "opened an output file in a missing directory";
	} catch (const zirn::Error &e) {
		EXPECT_EQ(std::string(e.what()).rfind("'/nonexistent-dir/out.bin': cannot be written", 0),
		          0u)
		    << e.what();
	}
}

TEST(ZirnCli, FrameRangeTakesFirstLastAndEvery) {
	zirn::cli::FrameRange range;
	range.first = 2;
	range.last = 8;
	range.every = 3;
	std::vector<uint32_t> taken;
	for (uint32_t n = 0; n < 12; ++n) {
		if (range.contains(n)) {
			taken.push_back(n);
		}
	}
	// Both ends are included and the step counts from first, not from 0: 2, 5 and 8 are taken, 8
	// being last itself, while steps from 0 would give 3 and 6.
	EXPECT_EQ(taken, (std::vector<uint32_t>{2, 5, 8}));
}

} // namespace
