// SPDX-License-Identifier: MIT
#include "cli.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace zirn::cli {

// Returns nullopt when the command is to run. CLI11 reports help and mistakes alike by throwing,
// and the exit code tells them apart: 0 for help.
std::optional<int> parseCommandLine(CLI::App &app, int argc, char **argv) {
	try {
		app.parse(argc, argv);
	} catch (const CLI::ParseError &e) {
		return app.exit(e) == 0 ? STATUS_OK : STATUS_ERROR;
	}
	return std::nullopt;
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
	// Redraws come at least 200 ms apart, except that reaching a known total is drawn without
	// waiting.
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
		const double left = double(total > done ? total - done : 0) / rate;
		fprintf(stderr, ", %.1f/s, %.0f s left", rate, left);
	}
	// Erases what a longer line drawn before left to the right.
	fputs("\033[K", stderr);
	drawn = true;
}

void Progress::finish() {
	// Once drawn is cleared, a second call, such as the destructor's after an explicit finish(),
	// writes nothing.
	if (drawn) {
		fputs("\r\033[K", stderr);
		drawn = false;
	}
}

void addLimitOptions(CLI::App &command, Limits &limits) {
	command
	    .add_option("--max-pixels", limits.maxPixels,
	                "Refuse a movie or picture of more pixels (width x height); 0: no limit")
	    ->type_name("N")
	    ->capture_default_str();
	// The transform turns 2G into 2 x 1024 x 1024 x 1024 bytes before it is stored; default_str
	// changes the help text alone.
	command
	    .add_option("--max-memory", limits.maxMemory,
	                "Bytes of images to hold at once, e.g. 512M or 2G; 0: no limit")
	    ->type_name("SIZE")
	    ->transform(CLI::AsSizeValue(false))
	    ->default_str("512M");
}

std::string limitMessage(const LimitError &e) {
	return std::string(e.what()) +
	       (e.kind == LimitError::PIXELS ? "; --max-pixels raises it" : "; --max-memory raises it");
}

namespace {
std::string readingFile;
} // namespace

void setCurrentFile(const std::string &path) { readingFile = path; }
const std::string &currentFile() { return readingFile; }

uint32_t FrameRange::countIn(uint32_t framesCount) const {
	if (framesCount == 0 || first >= framesCount || last < first) {
		return 0;
	}
	// last may lie far beyond the movie, as its default does. With first 0, last 9, every 4 and 6
	// frames, end is 5 and 5 / 4 + 1 = 2: frames 0 and 4.
	const uint32_t end = std::min(last, framesCount - 1);
	return (end - first) / every + 1;
}

void FrameRange::checkAgainst(uint32_t framesCount, const std::string &movie) const {
	if (last < first) {
		fail(movie, "--last " + std::to_string(last) + " is before --first " +
		                std::to_string(first));
	}
	// A movie without frames passes, and countIn then gives 0.
	if (framesCount > 0 && first >= framesCount) {
		fail(movie, "--first " + std::to_string(first) + " is past the last frame (the movie has " +
		                std::to_string(framesCount) + ")");
	}
}

CLI::Validator wholeNumber(uint64_t min, uint64_t max) {
	const std::string allowed = max == UINT32_MAX ? std::to_string(min) + " or more"
	                                              : std::to_string(min) + " to " + std::to_string(max);
	// A validator returns an empty string to accept the value, or else the message to show.
	return CLI::Validator(
	    [min, max, allowed](std::string &value) -> std::string {
		    // Only digits pass, so a sign, a space or a fraction is refused. Up to 19 digits fit
		    // in 64 bits (the largest is below 2^64, about 1.8 x 10^19), so stoull cannot throw.
		    const bool digits = !value.empty() && value.size() <= 19 &&
		                        value.find_first_not_of("0123456789") == std::string::npos;
		    const uint64_t n = digits ? std::stoull(value) : 0;
		    if (digits && n >= min && n <= max) {
			    return "";
		    }
		    return zirn::quoted(value) + " is not allowed: give " + allowed;
	    },
	    max == UINT32_MAX ? "" : allowed, "whole number");
}

CLI::Validator decimalNumber(double min, double max) {
	// A stream writes 0.5 as "0.5", where std::to_string would give "0.500000".
	std::ostringstream range;
	range << min << " to " << max;
	const std::string allowed = range.str();
	return CLI::Validator(
	    [min, max, allowed](std::string &value) -> std::string {
		    char *end = nullptr;
		    const double x = value.empty() ? 0 : strtod(value.c_str(), &end);
		    // An empty value leaves end null, so it is ruled out before end is read. Text after
		    // the number, as in "0.5x", stops end short of the terminator, and NaN fails both
		    // comparisons.
		    if (!value.empty() && *end == '\0' && x >= min && x <= max) {
			    return "";
		    }
		    return zirn::quoted(value) + " is not allowed: give " + allowed;
	    },
	    allowed, "number");
}

void addFrameRangeOptions(CLI::App &command, FrameRange &range, bool withEvery) {
	command.add_option("--first", range.first, "First frame to take (from 0)")
	    ->check(wholeNumber(0));
	command.add_option("--last", range.last, "Last frame to take")->check(wholeNumber(0));
	if (withEvery) {
		// The least value is 1 because contains() and countIn() divide by every.
		command.add_option("--every", range.every, "Take every K-th frame")
		    ->check(wholeNumber(1));
	}
}

} // namespace zirn::cli
