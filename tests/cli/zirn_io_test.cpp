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
	// Gives the run its input (a file in dir, bytes on the pipe) and says
	// when it is in the middle of its work.
	std::function<std::function<bool()>(const std::string &dir, HeldRun &)> midRun;
};
void PrintTo(const SignalCase &c, std::ostream *os) { *os << c.name; }

const auto UNTIL_PARTIAL_FILE = [](const std::string &dir) {
	return [dir] { return hasPartialFile(dir); };
};

const SignalCase SIGNAL_CASES[] = {
    {"EncodeFromRawFrames",
     {"encode", "--raw", "8x8", "-o", "out.zirn", "-"},
     [](const std::string &dir, HeldRun &run) {
	     run.feed(std::string(3 * 8 * 8 * 2, 'x'));
	     return UNTIL_PARTIAL_FILE(dir);
     }},
    {"GifOfALongMovie",
     {"gif", "in.zirn", "out.gif", "--scale", "16"},
     [](const std::string &dir, HeldRun &) {
	     writeNoiseMovie(dir + "/in.zirn", 64, 400);
	     return UNTIL_PARTIAL_FILE(dir);
     }},
    {"FramesAsRawRgb",
     {"frames", "/dev/stdin", "--format", "rgb24", "-o", "out.rgb"},
     [](const std::string &dir, HeldRun &run) {
	     const std::string movie = writeNoiseMovie(dir + "/in.zirn", 16, 10);
	     run.feed(movie.substr(0, movie.size() * 3 / 4));
	     return UNTIL_PARTIAL_FILE(dir);
     }},
    {"FramesAsPngsIntoADirectoryItMakes",
     {"frames", "/dev/stdin", "-o", "out"},
     [](const std::string &dir, HeldRun &run) {
	     const std::string movie = writeNoiseMovie(dir + "/in.zirn", 16, 10);
	     run.feed(movie.substr(0, movie.size() * 3 / 4));
	     return [dir] { return std::filesystem::exists(dir + "/out/frame-00003.png"); };
     }},
};

class SignalDuringRun : public testing::TestWithParam<SignalCase> {};

// The run is interrupted where it has made its files but not finished: it
// removes them and ends by the signal, as a shell shows with status 128 + N.
TEST_P(SignalDuringRun, RemovesWhatTheRunMadeAndEndsByTheSignal) {
	const SignalCase &c = GetParam();
	for (const int sig : {SIGINT, SIGTERM}) {
		SCOPED_TRACE(strsignal(sig));
		zirntest::TempDir dir;
		HeldRun run(dir.path(), c.args);
		const std::function<bool()> midRun = c.midRun(dir.path(), run);
		ASSERT_TRUE(zirntest::waitUntil(30, midRun)) << "never got to the middle of the run";
		ASSERT_TRUE(run.running()) << "the run ended before the signal";
		run.signal(sig);
		EXPECT_EQ(run.endingSignal(), sig);
		std::vector<std::string> left = entries(dir.path());
		left.erase(std::remove(left.begin(), left.end(), "in.zirn"), left.end());
		EXPECT_EQ(left, std::vector<std::string>{});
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
