// SPDX-License-Identifier: MIT
#include "testsupport.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef ZIRNPLAY_PATH
#error "ZIRNPLAY_PATH must name the zirnplay binary"
#endif

namespace zirntest {

// Gives tests a scratch directory, runs zirnplay in a child process, and builds the movie data and
// log lines to compare with. runPlayer forks, execPlayer prepares the child and replaces it with
// the player, and the parent then gathers the results from files in the working directory. The two
// share the name ".stderr", which must stay the same in both.
TempDir::TempDir() {
	const char *base = getenv("TMPDIR");
	std::string pattern = std::string(base && *base ? base : "/tmp") + "/zirn-test-XXXXXX";
	std::vector<char> buf(pattern.begin(), pattern.end());
	buf.push_back('\0');
	if (!mkdtemp(buf.data())) {
		throw std::runtime_error("mkdtemp failed: " + std::string(strerror(errno)));
	}
	dir = buf.data();
}

TempDir::~TempDir() {
	// With an error code remove_all reports a failure here instead of throwing out of the
	// destructor.
	std::error_code ec;
	std::filesystem::remove_all(dir, ec);
}

std::string readFile(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::ostringstream ss;
	// A file that cannot be opened yields an empty string, not an error.
	ss << in.rdbuf();
	return ss.str();
}

void execPlayer(const std::string &cwd, const std::vector<std::string> &args,
                const std::map<std::string, std::string> &env, uint64_t addressSpaceLimit) {
	if (chdir(cwd.c_str()) != 0) {
		_exit(127);
	}
	// The relative name lands in cwd because chdir came first.
	const int fd = open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd >= 0) {
		dup2(fd, 2);
		close(fd);
	}
	// Set before the loop so that an entry in env can replace or remove it.
	setenv("SDL_VIDEODRIVER", "dummy", 1);
	for (const auto &[name, value] : env) {
		if (value.empty()) {
			unsetenv(name.c_str());
		} else {
			setenv(name.c_str(), value.c_str(), 1);
		}
	}
	if (addressSpaceLimit != 0) {
		const rlimit limit{addressSpaceLimit, addressSpaceLimit};
		// Status 126 tells a refused limit from the 127 of a failed chdir or exec. The limit stays
		// in force across execv.
		if (setrlimit(RLIMIT_AS, &limit) != 0) {
			_exit(126);
		}
	}
	std::vector<char *> argv;
	argv.push_back(const_cast<char *>(ZIRNPLAY_PATH));
	for (const std::string &a : args) {
		argv.push_back(const_cast<char *>(a.c_str()));
	}
	argv.push_back(nullptr);
	execv(ZIRNPLAY_PATH, argv.data());
	_exit(127);
}

RunResult runPlayer(const std::string &cwd, const std::vector<std::string> &args,
                    const std::map<std::string, std::string> &env, uint64_t addressSpaceLimit) {
	const std::string errPath = cwd + "/.stderr";
	const pid_t pid = fork();
	if (pid < 0) {
		throw std::runtime_error("fork failed");
	}
	if (pid == 0) {
		execPlayer(cwd, args, env, addressSpaceLimit);
	}
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	RunResult r;
	if (WIFEXITED(status)) {
		r.exitStatus = WEXITSTATUS(status);
	} else if (WIFSIGNALED(status)) {
		r.signal = WTERMSIG(status);
	}
	r.stdErr = readFile(errPath);
	unlink(errPath.c_str());
	const std::string logPath = cwd + "/player.txt";
	// Checked apart from the read, since readFile gives the same empty string for a missing log
	// and an empty one.
	r.logExists = access(logPath.c_str(), F_OK) == 0;
	r.log = readFile(logPath);
	return r;
}

std::string readStream(FILE *stream) {
	// Pending output must be flushed and the position reset before a stream just written to can be
	// read.
	fflush(stream);
	rewind(stream);
	std::string text;
	char buf[4096];
	for (size_t n; (n = fread(buf, 1, sizeof(buf), stream)) > 0;) {
		text.append(buf, n);
	}
	return text;
}

// a is taken by value, so the caller's own vector stays as it was.
zirn::Bytes joined(zirn::Bytes a, const zirn::Bytes &b) {
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

std::string headerLog(const std::string &path, int frames, int width, int height, int ticks,
                      const std::string &mode) {
	return "opening '" + path + "'\nframes_count " + std::to_string(frames) + " width " +
	       std::to_string(width) + " height " + std::to_string(height) + " ticks " +
	       std::to_string(ticks) + "\nscaleMode: " + mode + "\n";
}

std::string frameLine(int num, int type, uint32_t size) {
	// A size of 4294967295 prints as -1.
	return "frame " + std::to_string(num) + " type " + std::to_string(type) + " size " +
	       std::to_string(int32_t(size)) + "\n";
}

bool sanitizedBuild() {
#if defined(__SANITIZE_ADDRESS__)
	// GCC announces AddressSanitizer with this macro; Clang answers through __has_feature.
	return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
	return true;
#endif
#endif
	return false;
}

zirn::Palette distinctPalette() {
	zirn::Palette p{};
	for (int i = 0; i < 256; ++i) {
		// Index 181 (binary 10110101) gives red 5 << 5 = 160, green 5 << 5 = 160 and blue 1 << 6 =
		// 64. Only the top bits of each byte are used, so cutting to 5 or 6 bits loses nothing.
		p[3 * i + 0] = static_cast<uint8_t>((i >> 5) << 5);
		p[3 * i + 1] = static_cast<uint8_t>(((i >> 2) & 7) << 5);
		p[3 * i + 2] = static_cast<uint8_t>((i & 3) << 6);
	}
	return p;
}

zirn::Bytes pattern(size_t n, unsigned mul, unsigned add) {
	zirn::Bytes b(n);
	for (size_t i = 0; i < n; ++i) {
		// The cast keeps the low 8 bits: with mul 3 and add 1, byte 100 is 301 - 256 = 45.
		b[i] = static_cast<uint8_t>(i * mul + add);
	}
	return b;
}

zirn::MovieHeader header(uint16_t width, uint16_t height, uint16_t frames, uint8_t flags,
                         uint32_t ticks) {
	zirn::MovieHeader h;
	h.flags = flags;
	h.framesCount = frames;
	h.ticks = ticks;
	h.width = width;
	h.height = height;
	return h;
}

} // namespace zirntest
