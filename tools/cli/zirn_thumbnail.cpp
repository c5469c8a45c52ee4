// SPDX-License-Identifier: MIT
// zirn thumbnail: one representative frame of a movie, shrunk to fit a
// square, as an RGB PNG: what a desktop's thumbnailer runs.
#include "commands.h"
#include "movie_argument.h"
#include "pngwriter.h"
#include "shownframes.h"
#include "signals.h"
#include "thumbnail.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace zirn::commands {

namespace {

// Turns a movie into one small PNG. The options go from the parser to runThumbnail, which makes
// the movie available under a path that can be opened; writeThumbnail then picks a frame, shrinks
// it, encodes it in memory and writes it out. The output file is created only once the PNG is
// complete, so an unusable movie or a failed encoding ends the run before that.
struct ThumbnailOptions {
	std::string movie;
	std::string output;
	uint32_t size = 256;
	Limits limits;
};

// The candidate limit is tested before next(), so no frame beyond it is read. The loop also ends
// when the movie runs out or when offer() returns true, whichever comes first.
RgbImage chooseFrame(ShownFrames &frames) {
	ThumbnailFramePicker picker(frames.framesCount());
	for (uint32_t n = 0; n < picker.candidates() && frames.next(); ++n) {
		if (picker.offer(frames.pixels(), frames.width(), frames.height(), frames.palette())) {
			break;
		}
	}
	return picker.chosen();
}

// The movie is opened at path (a copy of it when it came through a pipe).
int writeThumbnail(const ThumbnailOptions &o, const std::string &path) {
	refuseOutputAmongInputs(o.output, {path});
	ShownFrames frames(path, nullptr, o.limits);
	if (frames.width() == 0 || frames.height() == 0) {
		fail(o.movie, "its images are " + std::to_string(frames.width()) + " x " +
		                       std::to_string(frames.height()) + " pixels: there is nothing to show");
	}
	const RgbImage frame = chooseFrame(frames);
	// Images without pixels were refused above, so an empty result here means that no frame was
	// chosen, as with a movie that has no records.
	if (frame.rgb.empty()) {
		fail(o.movie, "has no frame to make a thumbnail of");
	}
	const RgbImage thumbnail = fitByAreaAverage(frame, o.size);
	std::vector<uint8_t> png;
	try {
		png = encodeRgbPng(thumbnail.rgb.data(), thumbnail.width, thumbnail.height);
	} catch (const std::runtime_error &e) {
		fail(o.output, e.what());
	}
	// Nothing counts as written until commit().
	OutputFile out(o.output);
	out.write(png.data(), png.size());
	out.commit();
	return cli::STATUS_OK;
}

int runThumbnail(const ThumbnailOptions &o) {
	cli::setCurrentFile(o.movie);
	cli::removeUnfinishedFilesOnSignals();
	const cli::MovieArgument movie(o.movie, cli::MovieArgument::MORE_THAN_ONCE);
	return movie.named([&] { return writeThumbnail(o, movie.path()); });
}

} // namespace

Command addThumbnailCommand(CLI::App &zirn) {
	auto options = std::make_shared<ThumbnailOptions>();
	CLI::App *app = zirn.add_subcommand(
	    "thumbnail", "Write a representative frame (not a blank first one), shrunk to fit "
	                 "SIZE x SIZE, as an RGB PNG");
	app->add_option("movie", options->movie, "The movie, - for standard input")->required();
	app->add_option("output", options->output, "The PNG to write")->required();
	// The lower bound keeps a size of 0 from reaching the shrinking step.
	app->add_option("-s,--size", options->size,
	                "The largest width and height (default 256); a smaller movie keeps its size")
	    ->check(CLI::Range(1, 65535));
	cli::addLimitOptions(*app, options->limits);
	return {app, [options] { return runThumbnail(*options); }};
}

} // namespace zirn::commands
