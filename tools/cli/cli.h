// SPDX-License-Identifier: MIT
#ifndef ZIRN_CLI_H
#define ZIRN_CLI_H

// What every `zirn` subcommand shares: exit statuses, progress on a
// terminal, and the frame range options; the errors (error.h) and output
// files (outputfile.h) of the layers below.

#include "error.h"
#include "limiterror.h"
#include "outputfile.h"
#include "resourcelimits.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace zirn::cli {

enum Status : int {
	STATUS_OK = 0,
	STATUS_PROBLEMS = 1, // the command ran and found problems (zirn check)
	STATUS_ERROR = 2,    // a usage error, or a file that cannot be read or written
};

// Parses a program's command line into app. Returns the exit status when
// the program is to end here: STATUS_OK after --help (or --version),
// STATUS_ERROR after a usage error (an unknown option, a missing or an
// extra argument), which CLI11 has reported on standard error.
std::optional<int> parseCommandLine(CLI::App &app, int argc, char **argv);

// --max-pixels N and --max-memory SIZE, on every command that reads movies
// or pictures: the largest image it opens, and the bytes of images it may
// hold at once (SIZE in bytes, or with a unit: 512M, 2G).
void addLimitOptions(CLI::App &command, Limits &limits);
// A refusal by a limit as a person reads it: the file, the limit, and the
// option that raises it.
std::string limitMessage(const LimitError &e);

// The file a command is reading, for the message of a command that runs out
// of memory: "zirn: 'FILE': out of memory".
void setCurrentFile(const std::string &path);
const std::string &currentFile();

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

// Checks an option's value as a whole number from min to max, before CLI11
// converts it; a mistake reads "--every: 0 is not allowed: give 1 or more".
CLI::Validator wholeNumber(uint64_t min, uint64_t max = UINT32_MAX);
// The same for a decimal number from min to max ("0.5").
CLI::Validator decimalNumber(double min, double max);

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
