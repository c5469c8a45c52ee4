/*
 * Turns a command line into options and limits, and carries a command's output and mistakes to the
 * user. Problems become Errors whose text names the file or, for a limit, the option that raises
 * it. OutputFile writes to a temporary file in the target's directory, and only commit() moves it
 * to its final name, so a command has to call commit() after its last write. The name of the file
 * being read is kept in one variable for the whole process, while Progress keeps its own state and
 * draws on standard error.
 */
#include "cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zirn::cli {

// CLI11 throws for --help and --version too, with exit code 0; exit() prints the text and returns
// that code.
std::optional<int> parseCommandLine(CLI::App &app, int argc, char **argv) {
	try {
		app.parse(argc, argv);
	} catch (const CLI::ParseError &e) {
		return app.exit(e) == 0 ? STATUS_OK : STATUS_ERROR;
	}
	return std::nullopt;
}

std::string quoted(const std::string &path) { return "'" + path + "'"; }

std::string baseName(const std::string &path) {
	const size_t slash = path.rfind('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

void fail(const std::string &path, const std::string &problem) {
	throw Error(quoted(path) + ": " + problem);
}

void addLimitOptions(CLI::App &command, Limits &limits) {
	command
	    .add_option("--max-pixels", limits.maxPixels,
	                "Refuse a movie or picture of more pixels (width x height); 0: no limit")
	    ->type_name("N")
	    ->capture_default_str();
	// AsSizeValue(false) counts a K as 1024, so 512M becomes 512 x 1024 x 1024 = 536870912.
	// default_str sets only what the help shows; without the option, limits keeps the value it
	// came with.
	command
	    .add_option("--max-memory", limits.maxMemory,
	                "Bytes of images to hold at once, e.g. 512M or 2G; 0: no limit")
	    ->type_name("SIZE")
	    ->transform(CLI::AsSizeValue(false))
	    ->default_str("512M");
}

void checkPixels(const std::string &path, uint64_t width, uint64_t height, const Limits &limits) {
	if (!limits.allowsPixels(width * height)) {
		throw Error(quoted(path) + " is " + std::to_string(width) + "x" + std::to_string(height) +
		            ", more than the limit of " + std::to_string(limits.maxPixels) +
		            " pixels; --max-pixels raises it");
	}
}

Error movieError(const Movie &movie) {
	switch (movie.failureKind()) {
	case MovieFailure::TOO_LARGE:
		return Error(movie.error() + "; --max-pixels raises it");
	case MovieFailure::OVER_MEMORY_LIMIT:
		return Error(movie.error() + "; --max-memory raises it");
	default:
		return Error(movie.error());
	}
}

namespace {
std::string readingFile;
} // namespace

void setCurrentFile(const std::string &path) { readingFile = path; }
const std::string &currentFile() { return readingFile; }

namespace {

// The directory part of path, ending in a slash.
std::string directoryOf(const std::string &path) {
	const size_t slash = path.rfind('/');
	return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// An existing name that is not a regular file (a device such as /dev/null,
// a FIFO) is written in place: renaming over it would replace the device
// with a plain file.
bool writtenInPlace(const std::string &path) {
	// stat follows links, so a link to a device counts as the device. For a path that does not
	// exist it fails, and the file is made under a temporary name.
	struct stat st;
	return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// What the finished file is renamed to: the file a link points to, so that
// the link stays a link.
std::string renameTarget(const std::string &path) {
	struct stat st;
	// lstat looks at the link itself, where stat would describe the file behind it.
	if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
		return path;
	}
	// Given nullptr, realpath allocates its result, which has to be freed here.
	char *resolved = realpath(path.c_str(), nullptr);
	if (!resolved) {
		return path;
	}
	const std::string target = resolved;
	free(resolved);
	return target;
}

} // namespace

// For standard output ownsStream stays false and tempPath empty, so nothing is closed, renamed or
// removed later.
OutputFile::OutputFile(const std::string &path) : finalPath(path) {
	if (path == "-") {
		out = stdout;
		return;
	}
	if (writtenInPlace(path)) {
		out = fopen(path.c_str(), "wb");
		if (!out) {
			fail(path, std::string("cannot be written: ") + strerror(errno));
		}
		ownsStream = true;
		return;
	}
	renamedTo = renameTarget(path);
	// The temporary file shares the target's directory because rename cannot cross file systems.
	// mkstemp fills in the X's in place, so it needs a writable, null-terminated copy of the
	// pattern.
	std::string pattern = directoryOf(renamedTo) + "." + baseName(renamedTo) + ".partial-XXXXXX";
	std::vector<char> name(pattern.begin(), pattern.end());
	name.push_back('\0');
	const int fd = mkstemp(name.data());
	if (fd < 0) {
		fail(path, std::string("cannot be written: ") + strerror(errno));
	}
	tempPath = name.data();
	out = fdopen(fd, "wb");
	if (!out) {
		// A constructor that throws gets no destructor call, so the descriptor and the file are
		// released here. Both calls may change errno, hence the copy.
		const int err = errno;
		::close(fd);
		unlink(tempPath.c_str());
		fail(path, std::string("cannot be written: ") + strerror(err));
	}
	ownsStream = true;
	// mkstemp makes the file private; an output file gets the usual mode.
	const mode_t mask = umask(0);
	// umask reveals the old mask only by setting a new one, so it is put back at once.
	umask(mask);
	// With a mask of 022 the mode becomes 0666 & ~022 = 0644.
	fchmod(fd, 0666 & ~mask);
}

OutputFile::~OutputFile() {
	if (ownsStream && out) {
		fclose(out);
	}
	if (!tempPath.empty()) {
		unlink(tempPath.c_str());
	}
}

void OutputFile::write(const void *bytes, size_t n) {
	if (n != 0 && fwrite(bytes, 1, n, out) != n) {
		fail(finalPath, std::string("cannot be written: ") + strerror(errno));
	}
}

void OutputFile::commit() {
	// Buffered bytes may reach the disk only now, so this can fail although each write()
	// succeeded.
	const bool written = fflush(out) == 0 && !ferror(out);
	const int flushError = errno;
	bool closed = true;
	if (ownsStream) {
		closed = fclose(out) == 0;
		// The stream is gone even when fclose fails; the null pointer keeps the destructor from
		// closing it again.
		out = nullptr;
	}
	if (!written || !closed) {
		fail(finalPath, std::string("cannot be written: ") + strerror(written ? errno : flushError));
	}
	if (!tempPath.empty()) {
		// If the rename fails, tempPath is still set and the destructor removes the file.
		if (rename(tempPath.c_str(), renamedTo.c_str()) != 0) {
			fail(finalPath, std::string("cannot be written: ") + strerror(errno));
		}
		tempPath.clear();
	}
}

Progress::Progress(std::string what, uint64_t total)
    : what(std::move(what)), total(total), shown(isatty(STDERR_FILENO) == 1),
      start(std::chrono::steady_clock::now()), lastDraw(start) {}

Progress::~Progress() { finish(); }

void Progress::update(uint64_t done) {
	if (!shown) {
		return;
	}
	const auto now = std::chrono::steady_clock::now();
	// lastDraw begins at the start time, so nothing is drawn in the first 200 ms unless done
	// reaches a known total.
	if (now - lastDraw < std::chrono::milliseconds(200) && (total == 0 || done < total)) {
		return;
	}
	lastDraw = now;
	const double seconds = std::chrono::duration<double>(now - start).count();
	const double rate = seconds > 0 ? double(done) / seconds : 0;
	fprintf(stderr, "\r%s: %llu", what.c_str(), static_cast<unsigned long long>(done));
	if (total != 0) {
		fprintf(stderr, " of %llu", static_cast<unsigned long long>(total));
	}
	if (rate > 0 && total == 0) {
		fprintf(stderr, ", %.1f/s", rate);
	} else if (rate > 0) {
		// With 200 of 1000 done in 4 s, the rate is 50/s and 800 / 50 = 16 s are left. A done
		// beyond total gives 0 instead of wrapping around.
		const double left = double(total > done ? total - done : 0) / rate;
		fprintf(stderr, ", %.1f/s, %.0f s left", rate, left);
	}
	fputs("\033[K", stderr);
	drawn = true;
}

void Progress::finish() {
	if (drawn) {
		fputs("\r\033[K", stderr);
		drawn = false;
	}
}

uint32_t FrameRange::countIn(uint32_t framesCount) const {
	if (framesCount == 0 || first >= framesCount || last < first) {
		return 0;
	}
	// The check for 0 above keeps framesCount - 1 from wrapping. With first 10, every 5 and 23
	// frames, end is 22 and (22 - 10) / 5 + 1 = 3: frames 10, 15 and 20.
	const uint32_t end = std::min(last, framesCount - 1);
	return (end - first) / every + 1;
}

void FrameRange::checkAgainst(uint32_t framesCount, const std::string &movie) const {
	if (last < first) {
		fail(movie, "--last " + std::to_string(last) + " is before --first " +
		                std::to_string(first));
	}
	if (framesCount > 0 && first >= framesCount) {
		fail(movie, "--first " + std::to_string(first) + " is past the last frame (the movie has " +
		                std::to_string(framesCount) + ")");
	}
}

void addFrameRangeOptions(CLI::App &command, FrameRange &range, bool withEvery) {
	command.add_option("--first", range.first, "First frame to take (from 0)");
	command.add_option("--last", range.last, "Last frame to take");
	if (withEvery) {
		command.add_option("--every", range.every, "Take every K-th frame")
		    ->check(CLI::PositiveNumber);
	}
}

} // namespace zirn::cli
