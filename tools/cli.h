#ifndef ZIRN_CLI_H
#define ZIRN_CLI_H

// What every `zirn` subcommand shares: exit statuses, errors a person can
// act on, output files that appear only when complete, progress on a
// terminal, and the frame range options.

#include "resourcelimits.h"
#include "movie.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace zirn::cli {

enum Status : int {
	STATUS_OK = 0,
	STATUS_PROBLEMS = 1, // the command ran and found problems (zirn check)
	STATUS_ERROR = 2,    // a usage error, or a file that cannot be read or written
};

// One line for standard error, without the program name: usually
// "'FILE': what is wrong". Thrown by a command; main prints it and exits with
// STATUS_ERROR.
class Error : public std::runtime_error {
public:
	using std::runtime_error::runtime_error;
};

// Parses a program's command line into app. Returns the exit status when
// the program is to end here: STATUS_OK after --help (or --version),
// STATUS_ERROR after a usage error (an unknown option, a missing or an
// extra argument), which CLI11 has reported on standard error.
std::optional<int> parseCommandLine(CLI::App &app, int argc, char **argv);

// 'path', as files are named in messages.
std::string quoted(const std::string &path);

// The last part of path: the file's name without its directory.
std::string baseName(const std::string &path);

// Throws Error("'path': problem").
[[noreturn]] void fail(const std::string &path, const std::string &problem);

// --max-pixels N and --max-memory SIZE, on every command that reads movies
// or pictures: the largest image it opens, and the bytes of images it may
// hold at once (SIZE in bytes, or with a unit: 512M, 2G).
void addLimitOptions(CLI::App &command, Limits &limits);
// Fails with "'path' is WxH, more than the limit of N pixels; --max-pixels
// raises it" unless limits allow width x height.
void checkPixels(const std::string &path, uint64_t width, uint64_t height, const Limits &limits);
// Why the movie could not be opened or read on, as the error to throw: a
// refusal by a limit says which option raises it.
Error movieError(const Movie &movie);

// The file a command is reading, for the message of a command that runs out
// of memory: "zirn: 'FILE': out of memory".
void setCurrentFile(const std::string &path);
const std::string &currentFile();

// A file that appears under its name only once it is complete: written to
// a temporary name beside it and renamed by commit(). Destroyed without
// commit (an error, an exception), the temporary file is removed. The name
// "-" is standard output, and a name that exists but is no regular file (a
// device, a FIFO) is written in place; a link stays a link to the new file.
class OutputFile {
public:
	explicit OutputFile(const std::string &path);
	~OutputFile();
	OutputFile(const OutputFile &) = delete;
	OutputFile &operator=(const OutputFile &) = delete;

	FILE *stream() const { return out; }
	const std::string &path() const { return finalPath; }
	// Writes, failing with the file's name when the disk says no.
	void write(const void *bytes, size_t n);
	// Flushes, closes and renames; fails when any write fell short.
	void commit();

private:
	std::string finalPath;
	std::string renamedTo; // the final name, or the file a link points to
	std::string tempPath;  // empty when written in place
	FILE *out = nullptr;
	bool ownsStream = false; // closed by commit or the destructor
};

// "done of total, rate, time left" on standard error, redrawn at most a few
// times a second, and only when standard error is a terminal. A total of 0
// is unknown: then "done, rate".
class Progress {
public:
	Progress(std::string what, uint64_t total);
	~Progress();
	void update(uint64_t done);
	// Clears the line.
	void finish();

private:
	std::string what;
	uint64_t total;
	bool shown;
	bool drawn = false;
	std::chrono::steady_clock::time_point start, lastDraw;
};

// --first N, --last N, --every K: which frame numbers a command takes.
struct FrameRange {
	uint32_t first = 0;
	uint32_t last = UINT32_MAX;
	uint32_t every = 1;
	bool contains(uint32_t frame) const {
		return frame >= first && frame <= last && (frame - first) % every == 0;
	}
	// How many of frames 0 ... framesCount - 1 the range takes.
	uint32_t countIn(uint32_t framesCount) const;
	// Fails, naming the movie, when the range takes none of its frames
	// although it has some, or ends before it begins.
	void checkAgainst(uint32_t framesCount, const std::string &movie) const;
};
// Adds --first and --last, and --every when withEvery.
void addFrameRangeOptions(CLI::App &command, FrameRange &range, bool withEvery);

// A subcommand as main sees it: its parser and what to run once it has
// been chosen and its options parsed. run returns the exit status.
struct Command {
	CLI::App *app;
	std::function<int()> run;
};

} // namespace zirn::cli

#endif
