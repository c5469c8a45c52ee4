// SPDX-License-Identifier: MIT
// A movie that cannot be seeked in, through the real binary: piped into
// `zirnplay /dev/stdin`, or read from a FIFO. It plays as the same movie
// read from a regular file, the skipped sound chunk and the skipped rest of
// an oversized payload included.

#include "streamsource.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

using zirn::Bytes;
using zirntest::StreamSource;
using zirntest::TempDir;

constexpr uint16_t W = 16, H = 16;
constexpr uint32_t FRAME_SIZE = uint32_t(W) * H;

// Sound bytes that read as tags would start records of their own.
Bytes soundThatLooksLikeRecords() {
	Bytes sound;
	while (sound.size() < 9000) {
		for (const char c : std::string("CMAPFRAM")) {
			sound.push_back(uint8_t(c));
		}
		sound.push_back(2);
	}
	return sound;
}

// A sound chunk longer than a stream's buffer, an image, a type-4 payload
// longer than the image, whose rest is skipped, and a last image.
Bytes movieBytes(const std::string &dir) {
	const std::string path = dir + "/movie.zirn";
	zirn::MovieWriter w;
	w.open(path);
	w.header(zirntest::header(W, H, 3));
	w.sound(soundThatLooksLikeRecords());
	w.palette(zirntest::distinctPalette());
	w.frame(2, zirn::zlibCompress(zirntest::pattern(FRAME_SIZE, 3, 1)));
	w.noPalette();
	w.frame(4, zirntest::pattern(FRAME_SIZE + 7000, 5, 2));
	w.noPalette();
	w.frame(3, zirn::zlibCompress(zirntest::pattern(FRAME_SIZE, 1, 0)));
	w.close();
	const std::string s = zirntest::readFile(path);
	return Bytes(s.begin(), s.end());
}

// zirnplay in dir on `path`, its standard input the read end of `input`.
zirntest::RunResult runWithInput(const std::string &dir, const std::string &path, int input) {
	const pid_t pid = fork();
	if (pid == 0) {
		if (input >= 0) {
			dup2(input, 0);
		}
		zirntest::execPlayer(dir, {path});
	}
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	zirntest::RunResult r;
	r.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	r.stdErr = zirntest::readFile(dir + "/.stderr");
	r.log = zirntest::readFile(dir + "/player.txt");
	return r;
}

std::string logOf(const std::string &path) {
	return "opening '" + path + "'\nframes_count 3 width 16 height 16 ticks 0\nscaleMode: none\n" +
	       "wave_size = 9000\n" + "frame 0 type 2 size " +
	       std::to_string(zirn::zlibCompress(zirntest::pattern(FRAME_SIZE, 3, 1)).size()) + "\n" +
	       "frame 1 type 4 size " + std::to_string(FRAME_SIZE + 7000) + "\n" +
	       "frame 2 type 3 size " +
	       std::to_string(zirn::zlibCompress(zirntest::pattern(FRAME_SIZE, 1, 0)).size()) + "\n";
}

TEST(PipeTest, AMovieFromAPipePlaysAsFromAFile) {
	TempDir dir;
	const Bytes movie = movieBytes(dir.path());
	const zirntest::RunResult fromFile = runWithInput(dir.path(), "movie.zirn", -1);
	ASSERT_EQ(fromFile.log, logOf("movie.zirn"));

	for (const auto kind : {StreamSource::PIPE, StreamSource::FIFO}) {
		SCOPED_TRACE(kind == StreamSource::PIPE ? "cat movie | zirnplay /dev/stdin" : "FIFO");
		StreamSource source(kind, dir.path(), movie);
		ASSERT_NE(source.path(), "");
		const std::string path = kind == StreamSource::PIPE ? "/dev/stdin" : source.path();
		const zirntest::RunResult r = runWithInput(dir.path(), path, source.readFd());
		EXPECT_EQ(r.exitStatus, 0);
		EXPECT_EQ(r.log, logOf(path));
		EXPECT_EQ(r.stdErr, "");
	}
}

} // namespace
