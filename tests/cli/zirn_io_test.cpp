// SPDX-License-Identifier: MIT
// What zirn does with the files around a run: a run ended by a signal
// leaves nothing behind, an output is never one of the inputs, a movie
// through a pipe is what it is in a file, and sizes past 4 GiB are right.
#include "imagefiles.h"
#include "runtool.h"
#include "testsupport.h"
#include "xserver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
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

// --- A movie through a pipe ---

// A few frames with a palette change, written with the project's writer.
std::string smallMovie(const std::string &path, const zirn::Bytes &sound = {}, bool withSound = false) {
	zirn::MovieWriter w;
	EXPECT_TRUE(w.open(path));
	w.header(zirntest::header(8, 8, 3));
	withSound ? w.soundWithSize(1000, sound) : w.noSound();
	for (int i = 0; i < 3; ++i) {
		i != 1 ? w.palette(zirntest::distinctPalette()) : w.noPalette();
		w.frame(2, zirn::zlibCompress(noise(64, uint32_t(i))));
	}
	EXPECT_TRUE(w.close());
	return zirntest::readFile(path);
}

struct PipedCase {
	const char *name;
	std::function<std::string(const std::string &path)> bytes;
};

// info and check read a pipe once, counting what comes through: they say of
// it what they say of the file, clean, damaged or cut anywhere.
TEST(ZirnPipe, InfoAndCheckSayOfAPipedMovieWhatTheySayOfTheFile) {
	const PipedCase cases[] = {
	    {"clean", [](const std::string &p) { return smallMovie(p); }},
	    {"bytes after the last record", [](const std::string &p) { return smallMovie(p) + "junk"; }},
	    {"cut inside a record",
	     [](const std::string &p) { const std::string m = smallMovie(p); return m.substr(0, m.size() - 10); }},
	    {"cut inside a palette", [](const std::string &p) { return smallMovie(p).substr(0, 100); }},
	    {"cut inside the header", [](const std::string &p) { return smallMovie(p).substr(0, 10); }},
	    {"cut inside the sound chunk",
	     [](const std::string &p) { return smallMovie(p, zirn::Bytes(10, 1), true).substr(0, 40); }},
	};
	for (const PipedCase &c : cases) {
		SCOPED_TRACE(c.name);
		zirntest::TempDir dir;
		const std::string movie = c.bytes(dir.file("m.zirn"));
		zirntest::writeFile(dir.file("m.zirn"), Bytes(movie.begin(), movie.end()));
		for (const std::vector<std::string> &command :
		     {std::vector<std::string>{"check"}, {"check", "--json"}, {"info"}, {"info", "--json"}}) {
			SCOPED_TRACE(command.back());
			std::vector<std::string> fromFile = command, fromPipe = command;
			fromFile.push_back("m.zirn");
			fromPipe.push_back("-");
			const zirntest::ToolRun file = zirntest::runZirn(dir.path(), fromFile);
			const zirntest::ToolRun pipe = zirntest::runZirn(dir.path(), fromPipe, movie);
			auto named = [](std::string text) {
				for (const std::string name : {"'m.zirn'", "\"m.zirn\""}) {
					const std::string as = name.front() + std::string("-") + name.back();
					for (size_t at; (at = text.find(name)) != std::string::npos;) {
						text.replace(at, name.size(), as);
					}
				}
				return text;
			};
			EXPECT_EQ(pipe.exitStatus, file.exitStatus);
			EXPECT_EQ(pipe.out, named(file.out));
			EXPECT_EQ(pipe.err, named(file.err));
		}
	}
}

// gif, frames, thumbnail and play read a movie more than once: from a pipe
// they make what they make of the file.
TEST(ZirnPipe, CommandsThatReadTwiceTakeAPipedMovie) {
	zirntest::TempDir dir;
	const std::string movie = smallMovie(dir.file("m.zirn"));
	const struct {
		std::vector<std::string> fromFile, fromPipe;
		std::vector<std::string> made; // by each, compared
	} cases[] = {
	    {{"gif", "m.zirn", "-o", "a.gif"}, {"gif", "-", "-o", "b.gif"}, {"a.gif", "b.gif"}},
	    {{"frames", "m.zirn", "-o", "a"}, {"frames", "-", "-o", "b"}, {"a/frame-00002.png", "b/frame-00002.png"}},
	    {{"thumbnail", "m.zirn", "a.png"}, {"thumbnail", "-", "b.png"}, {"a.png", "b.png"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.fromPipe[0]);
		const zirntest::ToolRun file = zirntest::runZirn(dir.path(), c.fromFile);
		const zirntest::ToolRun pipe = zirntest::runZirn(dir.path(), c.fromPipe, movie);
		EXPECT_EQ(file.exitStatus, 0) << file.err;
		EXPECT_EQ(pipe.exitStatus, 0) << pipe.err;
		EXPECT_EQ(zirntest::readFile(dir.file(c.made[1])), zirntest::readFile(dir.file(c.made[0])));
	}
	// The viewer learns the movie's length from the pipe.
	const zirntest::ToolRun play = zirntest::runZirn(dir.path(), {"play", "-", "--start", "9"}, movie);
	EXPECT_EQ(play.exitStatus, 2);
	EXPECT_EQ(play.err, "zirn: '-': --start 9 is past the last frame, 2\n");
}

// Standard output, a pipe, takes what a command writes as one stream: a GIF,
// raw frames, and a movie, whose frame count is written last (it is made
// aside and copied out once complete).
TEST(ZirnPipe, StandardOutputTakesWhatACommandWritesAsOneStream) {
	zirntest::TempDir dir;
	smallMovie(dir.file("m.zirn"));
	zirntest::writeFile(dir.file("a.png"), zirntest::rgbPng(4, 4, noise(4 * 4 * 3, 5)));
	const struct {
		std::vector<std::string> toFile, toPipe;
	} cases[] = {
	    {{"gif", "m.zirn", "-o", "out"}, {"gif", "m.zirn", "-o", "-"}},
	    {{"frames", "m.zirn", "--format", "rgb24", "-o", "out"},
	     {"frames", "m.zirn", "--format", "rgb24", "-o", "-"}},
	    {{"encode", "-o", "out", "a.png", "a.png"}, {"encode", "-o", "-", "a.png", "a.png"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.toPipe[0]);
		const zirntest::ToolRun file = zirntest::runZirn(dir.path(), c.toFile);
		const zirntest::ToolRun pipe = zirntest::runZirn(dir.path(), c.toPipe);
		EXPECT_EQ(file.exitStatus, 0) << file.err;
		EXPECT_EQ(pipe.exitStatus, 0) << pipe.err;
		EXPECT_FALSE(pipe.out.empty());
		EXPECT_EQ(pipe.out, zirntest::readFile(dir.file("out")));
		std::filesystem::remove(dir.file("out"));
	}
	EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a.png", "m.zirn"}));
}

// --- Offsets past 4 GiB ---

// Written in pieces by the writer and put at their offsets in a sparse
// file: a sound chunk of 2 GiB, then a record whose payload declares 3 GiB
// (all but the image's 16 bytes skipped), and two records past 4 GiB.
TEST(ZirnInfo, OffsetsAndSizesPastFourGiBAreExact) {
	zirntest::TempDir dir;
	const auto piece = [&](const std::function<void(zirn::MovieWriter &)> &write) {
		zirn::MovieWriter w;
		EXPECT_TRUE(w.open(dir.file("piece")));
		write(w);
		EXPECT_TRUE(w.close());
		return zirntest::readFile(dir.file("piece"));
	};
	const uint32_t HUGE_PAYLOAD = 0xC0000000u;
	const std::string head = piece([](zirn::MovieWriter &w) {
		w.header(zirntest::header(4, 4, 3));
		w.soundWithSize(INT32_MAX, {});
	});
	const std::string first = piece([&](zirn::MovieWriter &w) {
		w.palette(zirntest::distinctPalette());
		w.frameWithSize(4, HUGE_PAYLOAD, noise(16, 1));
	});
	const std::string rest = piece([](zirn::MovieWriter &w) {
		for (int i = 0; i < 2; ++i) {
			w.noPalette();
			w.frame(4, noise(16, uint32_t(i)));
		}
	});
	const uint64_t firstAt = head.size() + uint64_t(INT32_MAX);
	const uint64_t restAt = firstAt + (first.size() - 16) + HUGE_PAYLOAD;
	const uint64_t size = restAt + rest.size();
	const int fd = open(dir.file("big.zirn").c_str(), O_WRONLY | O_CREAT, 0644);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), ssize_t(head.size()));
	ASSERT_EQ(pwrite(fd, first.data(), first.size(), off_t(firstAt)), ssize_t(first.size()));
	ASSERT_EQ(pwrite(fd, rest.data(), rest.size(), off_t(restAt)), ssize_t(rest.size()));
	close(fd);

	const zirntest::ToolRun info = zirntest::runZirn(dir.path(), {"info", "--json", "big.zirn"});
	ASSERT_EQ(info.exitStatus, 0) << info.err;
	const nlohmann::json j = nlohmann::json::parse(info.out);
	EXPECT_EQ(j["file_size"], size);
	ASSERT_EQ(j["records"].size(), 3u);
	EXPECT_EQ(j["records"][0]["offset"], firstAt);
	EXPECT_EQ(j["records"][1]["offset"], restAt);
	EXPECT_EQ(j["records"][2]["end"], size);
	EXPECT_EQ(j["summary"]["records_end"], size);
	// The oversized payload is the only problem.
	const zirntest::ToolRun check = zirntest::runZirn(dir.path(), {"check", "big.zirn"});
	EXPECT_EQ(check.exitStatus, 1);
	EXPECT_EQ(check.out, "frame 0 at offset " + std::to_string(firstAt) + ": the payload of " +
	                         std::to_string(HUGE_PAYLOAD) +
	                         " bytes is larger than the image (16 bytes): the rest is skipped\n");
}

} // namespace
