// SPDX-License-Identifier: MIT
// zirn frames: every shown screen image as an indexed PNG, or all of them as
// one raw RGB stream.
#include "commands.h"
#include "movie_argument.h"
#include "pngwriter.h"
#include "shownframes.h"
#include "signals.h"
#include "unfinished_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zirn::commands {

namespace {

struct FramesOptions {
	std::string movie;
	std::string output;
	std::string format = "png";
	cli::FrameRange range;
	Limits limits;
};

std::string pngName(const std::string &dir, uint32_t frame) {
	char name[32];
	snprintf(name, sizeof(name), "frame-%05u.png", frame);
	return dir + "/" + name;
}

// What the run has made so far (the directory, if it was missing, and the
// PNGs), removed again unless the whole run succeeds: a failed or
// interrupted run leaves nothing behind. Each name is on the list of those a
// signal removes until the run succeeds.
class WrittenFiles {
public:
	~WrittenFiles() {
		const auto held = unfinished::hold();
		for (auto name = names.rbegin(); name != names.rend(); ++name) {
			if (!kept) {
				remove(name->c_str());
			}
			unfinished::drop(*name);
		}
	}
	// A name already on the signal's list.
	void add(const std::string &name) { names.push_back(name); }
	void keep() { kept = true; }

private:
	std::vector<std::string> names;
	bool kept = false;
};

// The directory for the PNGs: made when missing. mkdir comes first, so that
// runs started at once cannot race between a look and the making: one makes
// it, and to the others it is a directory that exists.
void prepareDirectory(const std::string &dir, WrittenFiles &written) {
	const auto held = unfinished::hold();
	if (mkdir(dir.c_str(), 0777) == 0) {
		unfinished::add(dir);
		written.add(dir);
		return;
	}
	const int err = errno;
	struct stat st;
	if (err == EEXIST && stat(dir.c_str(), &st) == 0) {
		if (!S_ISDIR(st.st_mode)) {
			fail(dir, "is not a directory");
		}
		return;
	}
	fail(dir, std::string("cannot be made: ") + strerror(err));
}

void writePngs(ShownFrames &frames, const FramesOptions &o, const std::string &path) {
	WrittenFiles written;
	prepareDirectory(o.output, written);
	cli::Progress progress("frames", o.range.countIn(frames.framesCount()));
	uint64_t done = 0;
	// A frame that shows the image and colours of the PNG made last (a
	// record without a frame chunk) is written as that PNG again, not coded
	// again.
	std::vector<uint8_t> png;
	bool pngIsPrevious = false;
	while (frames.next() && frames.number() <= o.range.last) {
		const bool repeat = pngIsPrevious && !frames.changed();
		pngIsPrevious = o.range.contains(frames.number());
		if (!pngIsPrevious) {
			continue;
		}
		try {
			if (!repeat) {
				png = encodeIndexedPng(frames.pixels(), frames.width(), frames.height(),
				                       frames.palette());
			}
		} catch (const std::runtime_error &e) {
			fail(o.movie, std::string("frame ") + std::to_string(frames.number()) + ": " +
			                  e.what());
		}
		const std::string name = pngName(o.output, frames.number());
		refuseOutputAmongInputs(name, {path});
		OutputFile out(name);
		out.write(png.data(), png.size());
		out.commit(true);
		written.add(out.path());
		progress.update(++done);
	}
	written.keep();
}

void writeRgb(ShownFrames &frames, const FramesOptions &o, const std::string &path) {
	refuseOutputAmongInputs(o.output, {path});
	OutputFile out(o.output);
	cli::Progress progress("frames", o.range.countIn(frames.framesCount()));
	const size_t pixels = size_t(frames.width()) * frames.height();
	// One spare byte: each pixel is stored as 4 bytes, the next pixel
	// overwriting the fourth.
	std::vector<uint8_t> rgb(pixels * 3 + 1);
	uint64_t done = 0;
	bool rgbIsPrevious = false; // rgb holds the frame before this one
	while (frames.next() && frames.number() <= o.range.last) {
		const bool repeat = rgbIsPrevious && !frames.changed();
		rgbIsPrevious = o.range.contains(frames.number());
		if (!rgbIsPrevious) {
			continue;
		}
		if (repeat) {
			out.write(rgb.data(), pixels * 3);
			progress.update(++done);
			continue;
		}
		uint32_t colors[256] = {};
		for (int i = 0; i < 256; ++i) {
			memcpy(&colors[i], frames.palette() + 3 * i, 3);
		}
		const uint8_t *index = frames.pixels();
		uint8_t *to = rgb.data();
		for (size_t i = 0; i < pixels; ++i, to += 3) {
			memcpy(to, &colors[index[i]], 4);
		}
		out.write(rgb.data(), pixels * 3);
		progress.update(++done);
	}
	out.commit();
}

// The movie is opened at path (a copy of it when it came through a pipe).
void writeFrames(const FramesOptions &o, const std::string &path) {
	ProblemWarning warning(o.movie);
	cli::setCurrentFile(o.movie);
	ShownFrames frames(path, warning.sink(), o.limits);
	o.range.checkAgainst(frames.framesCount(), o.movie);
	if (o.format == "png" && (frames.width() == 0 || frames.height() == 0)) {
		fail(o.movie, "its images are " + std::to_string(frames.width()) + " x " +
		                  std::to_string(frames.height()) + " pixels: no PNG can hold them");
	}
	if (o.format == "png") {
		writePngs(frames, o, path);
	} else {
		writeRgb(frames, o, path);
	}
	warning.say();
}

int runFrames(const FramesOptions &o) {
	cli::removeUnfinishedFilesOnSignals();
	if (o.format == "png" && o.output == "-") {
		throw Error("-o -: standard output takes raw frames only (--format rgb24); PNGs go to "
		                 "a directory (-o DIR)");
	}
	// A piped movie is copied to a file, whose size the warning needs: it
	// tells what follows the last record, which the frames never read.
	const cli::MovieArgument movie(o.movie, cli::MovieArgument::MORE_THAN_ONCE);
	movie.named([&] { writeFrames(o, movie.path()); });
	return cli::STATUS_OK;
}

} // namespace

Command addFramesCommand(CLI::App &zirn) {
	auto options = std::make_shared<FramesOptions>();
	CLI::App *app = zirn.add_subcommand(
	    "frames", "Write every shown screen image as an 8-bit indexed PNG "
	              "(DIR/frame-00000.png ...), or as raw RGB (--format rgb24)");
	app->add_option("movie", options->movie, "The movie, - for standard input")->required();
	app->add_option("-o,--output", options->output,
	                "Directory for the PNGs (made if missing); with --format rgb24 the file, "
	                "- for standard output")
	    ->required();
	app->add_option("--format", options->format, "png (default) or rgb24")
	    ->check(CLI::IsMember({"png", "rgb24"}));
	cli::addFrameRangeOptions(*app, options->range, true);
	cli::addLimitOptions(*app, options->limits);
	return {app, [options] { return runFrames(*options); }};
}

} // namespace zirn::commands
