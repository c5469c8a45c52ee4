// SPDX-License-Identifier: MIT
// What zirn does with the files around a run: a run ended by a signal
// leaves nothing behind.
#include "imagefiles.h"
#include "runtool.h"
#include "testsupport.h"
#include "xserver.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using zirn::Bytes;

std::vector<std::string> entries(const std::string &dir) {
	std::vector<std::string> names;
	for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
		names.push_back(entry.path().lexically_relative(dir).string());
	}
	std::sort(names.begin(), names.end());
	return names;
}

bool hasPartialFile(const std::string &dir) {
	const std::vector<std::string> names = entries(dir);
	return std::any_of(names.begin(), names.end(), [](const std::string &name) {
		return name.find(".partial-") != std::string::npos;
	});
}

// Noise, so that every frame changes every pixel: a GIF of it takes time.
Bytes noise(size_t n, uint32_t seed) {
	Bytes bytes(n);
	for (uint8_t &b : bytes) {
		seed = seed * 1103515245u + 12345u;
		b = uint8_t(seed >> 16);
	}
	return bytes;
}

// A movie of raw frames of noise; returns its bytes.
std::string writeNoiseMovie(const std::string &path, uint16_t side, uint16_t frames) {
	zirn::MovieWriter w;
	EXPECT_TRUE(w.open(path));
	w.header(zirntest::header(side, side, frames));
	w.noSound();
	for (uint16_t i = 0; i < frames; ++i) {
		i == 0 ? w.palette(zirntest::distinctPalette()) : w.noPalette();
		w.frame(4, noise(size_t(side) * side, i));
	}
	EXPECT_TRUE(w.close());
	return zirntest::readFile(path);
}

// Large images that compress well: a small file that takes a while to turn
// into pictures.
void writeLargeMovie(const std::string &path, uint16_t side, uint16_t frames) {
	zirn::MovieWriter w;
	EXPECT_TRUE(w.open(path));
	w.header(zirntest::header(side, side, frames));
	w.noSound();
	const Bytes image = zirn::zlibCompress(zirntest::pattern(size_t(side) * side, 7, 3));
	for (uint16_t i = 0; i < frames; ++i) {
		i == 0 ? w.palette(zirntest::distinctPalette()) : w.noPalette();
		w.frame(2, image);
	}
	EXPECT_TRUE(w.close());
}

// A zirn run that reads its standard input from a pipe the test holds open:
// it stops where the bytes given so far end, in the middle of its work.
class HeldRun {
public:
	HeldRun(const std::string &dir, const std::vector<std::string> &args) {
		int fds[2];
		EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
		std::vector<std::string> all = {zirntest::zirnPath()};
		all.insert(all.end(), args.begin(), args.end());
		std::vector<char *> argv;
		for (std::string &a : all) {
			argv.push_back(a.data());
		}
		argv.push_back(nullptr);
		pid = fork();
		if (pid == 0) {
			dup2(fds[0], 0);
			dup2(open("/dev/null", O_WRONLY), 2);
			if (chdir(dir.c_str()) == 0) {
				execv(argv[0], argv.data());
			}
			_exit(127);
		}
		close(fds[0]);
		in = fds[1];
	}
	~HeldRun() {
		closeInput();
		if (pid > 0) {
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
		}
	}
	void feed(const std::string &bytes) {
		ASSERT_EQ(write(in, bytes.data(), bytes.size()), ssize_t(bytes.size()));
	}
	void closeInput() {
		if (in >= 0) {
			close(in);
			in = -1;
		}
	}
	bool running() { return pid > 0 && waitpid(pid, &status, WNOHANG) == 0; }
	void signal(int sig) { kill(pid, sig); }
	// Waits for the end; the signal that ended it, or 0.
	int endingSignal() {
		waitpid(pid, &status, 0);
		pid = -1;
		return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
	}

private:
	pid_t pid = -1;
	int in = -1;
	int status = 0;
};

struct SignalCase {
	const char *name;
	std::vector<std::string> args;
	std::function<void(const std::string &dir)> inputs; // the files it reads
	std::string fed;                                    // what its standard input gives
	// True once the run is in the middle of its work, its files made.
	std::function<bool(const std::string &dir)> midRun;
};
void PrintTo(const SignalCase &c, std::ostream *os) { *os << c.name; }

const auto NO_FILES = [](const std::string &) {};

const SignalCase SIGNAL_CASES[] = {
    {"EncodeFromRawFrames", {"encode", "--raw", "8x8", "-o", "out.zirn", "-"}, NO_FILES,
     std::string(3 * 8 * 8 * 2, 'x'), hasPartialFile},
    {"GifOfALongMovie",
     {"gif", "in.zirn", "out.gif", "--scale", "16"},
     [](const std::string &dir) { writeNoiseMovie(dir + "/in.zirn", 64, 400); }, "",
     hasPartialFile},
    {"FramesAsRawRgb",
     {"frames", "in.zirn", "--format", "rgb24", "-o", "out.rgb", "--every", "100"},
     [](const std::string &dir) { writeLargeMovie(dir + "/in.zirn", 1024, 2000); }, "",
     hasPartialFile},
    {"FramesAsPngsIntoADirectoryItMakes",
     {"frames", "in.zirn", "-o", "out"},
     [](const std::string &dir) { writeLargeMovie(dir + "/in.zirn", 1024, 400); }, "",
     [](const std::string &dir) { return std::filesystem::exists(dir + "/out/frame-00003.png"); }},
};

class SignalDuringRun : public testing::TestWithParam<SignalCase> {};

// The run is interrupted where it has made its files but not finished: it
// removes them and ends by the signal, as a shell shows with status 128 + N.
TEST_P(SignalDuringRun, RemovesWhatTheRunMadeAndEndsByTheSignal) {
	const SignalCase &c = GetParam();
	for (const int sig : {SIGINT, SIGTERM}) {
		SCOPED_TRACE(strsignal(sig));
		zirntest::TempDir dir;
		c.inputs(dir.path());
		const std::vector<std::string> before = entries(dir.path());
		HeldRun run(dir.path(), c.args);
		run.feed(c.fed);
		ASSERT_TRUE(zirntest::waitUntil(30, [&] { return c.midRun(dir.path()); }))
		    << "never got to the middle of the run";
		ASSERT_TRUE(run.running()) << "the run ended before the signal";
		run.signal(sig);
		EXPECT_EQ(run.endingSignal(), sig);
		EXPECT_EQ(entries(dir.path()), before);
	}
}

INSTANTIATE_TEST_SUITE_P(Zirn, SignalDuringRun, testing::ValuesIn(SIGNAL_CASES),
                         [](const testing::TestParamInfo<SignalCase> &info) {
	                         return std::string(info.param.name);
                         });

// --- An output that is one of the inputs is refused ---

struct SameFileCase {
	std::vector<std::string> args;
	std::string named; // the output, as the message names it
};
void PrintTo(const SameFileCase &c, std::ostream *os) {
	for (const std::string &a : c.args) {
		*os << a << " ";
	}
}

TEST(ZirnOutput, ThatIsAnInputIsRefusedAndLeftAsItIs) {
	zirntest::TempDir dir;
	writeNoiseMovie(dir.file("d.zirn"), 8, 3);
	ASSERT_EQ(symlink("d.zirn", dir.file("link.zirn").c_str()), 0);
	ASSERT_EQ(link(dir.file("d.zirn").c_str(), dir.file("hard.zirn").c_str()), 0);
	std::filesystem::create_directory(dir.file("frames"));
	const Bytes png = zirntest::rgbPng(4, 4, Bytes(4 * 4 * 3, 9));
	zirntest::writeFile(dir.file("a.png"), png);
	zirntest::writeFile(dir.file("frames/b.png"), png);
	const SameFileCase cases[] = {
	    {{"gif", "d.zirn", "d.zirn"}, "d.zirn"},
	    {{"gif", "d.zirn", "link.zirn"}, "link.zirn"},
	    {{"gif", "link.zirn", "hard.zirn"}, "hard.zirn"},
	    {{"frames", "d.zirn", "--format", "rgb24", "-o", "./d.zirn"}, "./d.zirn"},
	    {{"encode", "-o", "a.png", "a.png"}, "a.png"},
	    {{"encode", "-o", "frames/b.png", "a.png", "frames"}, "frames/b.png"},
	};
	const std::vector<std::string> before = entries(dir.path());
	const std::string movie = zirntest::readFile(dir.file("d.zirn"));
	for (const SameFileCase &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c));
		const zirntest::ToolRun run = zirntest::runZirn(dir.path(), c.args);
		EXPECT_EQ(run.exitStatus, 2);
		EXPECT_EQ(run.err.rfind("zirn: '" + c.named + "': is also the input", 0), 0u) << run.err;
		EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
		EXPECT_EQ(entries(dir.path()), before);
		EXPECT_EQ(zirntest::readFile(dir.file("d.zirn")), movie);
		EXPECT_EQ(zirntest::readFile(dir.file("a.png")), std::string(png.begin(), png.end()));
	}
}

} // namespace
