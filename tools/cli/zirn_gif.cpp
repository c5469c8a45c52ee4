// SPDX-License-Identifier: MIT
// zirn gif: the movie as an animated GIF at the player's pace.
#include "commands.h"
#include "gifwriter.h"
#include "movie_argument.h"
#include "shownframes.h"
#include "signals.h"

#include <bitset>
#include <memory>
#include <unordered_set>
#include <vector>
#include <stdexcept>
#include <string>

namespace zirn::commands {

namespace {

// The player shows a frame about 40 ms: 4 hundredths of a second.
constexpr int FRAME_DELAY = 4;
constexpr uint32_t GIF_MAX_SIDE = 65535;

struct GifOptions {
	std::string movie;
	std::string output;
	int scale = 1;
	cli::FrameRange range;
	Limits limits;
};

void checkSize(const ShownFrames &frames, const GifOptions &o) {
	const uint64_t w = uint64_t(frames.width()) * o.scale, h = uint64_t(frames.height()) * o.scale;
	if (w == 0 || h == 0) {
		fail(o.movie, "its images are " + std::to_string(frames.width()) + " x " +
		                  std::to_string(frames.height()) + " pixels: no GIF can hold them");
	}
	if (w > GIF_MAX_SIDE || h > GIF_MAX_SIDE) {
		fail(o.movie, "at --scale " + std::to_string(o.scale) + " its images are " +
		                  std::to_string(w) + " x " + std::to_string(h) +
		                  " pixels, more than a GIF can hold (65535 a side)");
	}
	// The writer holds the enlarged images: the limit is theirs.
	if (o.scale > 1 && !o.limits.allowsPixels(w * h)) {
		fail(o.movie, "at --scale " + std::to_string(o.scale) + " its images are " +
		                       std::to_string(w) + "x" + std::to_string(h) +
		                       ", more than the limit of " + std::to_string(o.limits.maxPixels) +
		                       " pixels; --max-pixels raises it");
	}
}

// Every colour the frames of the range show, in the order they first
// appear, when there are at most 256: then one colour table serves every
// frame, as few entries as hold them. Empty when there are more.
std::vector<uint8_t> colorsShown(const GifOptions &o, const std::string &path, uint32_t total) {
	ShownFrames frames(path, nullptr, o.limits);
	cli::Progress progress("gif: colours", total);
	std::unordered_set<uint32_t> seen;
	std::vector<uint8_t> colors;
	std::vector<uint8_t> lastPalette;
	uint64_t done = 0;
	bool previousSeen = false; // the frame before this one has been looked at
	while (frames.next() && frames.number() <= o.range.last) {
		const bool repeat = previousSeen && !frames.changed();
		previousSeen = o.range.contains(frames.number());
		if (!previousSeen) {
			continue;
		}
		progress.update(++done);
		if (repeat) {
			continue; // the image and colours of the frame before
		}
		// Which indices the frame shows; their colours join the list.
		std::bitset<256> used;
		const uint8_t *pixels = frames.pixels(), *palette = frames.palette();
		for (size_t i = 0; i < size_t(frames.width()) * frames.height(); ++i) {
			used.set(pixels[i]);
		}
		for (int i = 0; i < 256; ++i) {
			const uint8_t *c = palette + 3 * i;
			if (used.test(i) && seen.insert(uint32_t(c[0]) << 16 | c[1] << 8 | c[2]).second) {
				if (seen.size() > 256) {
					return {};
				}
				colors.insert(colors.end(), c, c + 3);
			}
		}
	}
	return colors;
}

// The movie is opened at path (a copy of it when it came through a pipe).
int writeGif(const GifOptions &o, const std::string &path) {
	refuseOutputAmongInputs(o.output, {path});
	uint32_t total = 0;
	{
		// One movie open at a time: its frames are read twice, for the
		// colours and then for the GIF.
		const ShownFrames frames(path, nullptr, o.limits);
		o.range.checkAgainst(frames.framesCount(), o.movie);
		checkSize(frames, o);
		total = o.range.countIn(frames.framesCount());
	}
	if (total == 0) {
		fail(o.movie, "has no frame to put in a GIF");
	}
	const std::vector<uint8_t> shared = colorsShown(o, path, total);
	ProblemWarning warning(o.movie);
	ShownFrames frames(path, warning.sink(), o.limits);
	OutputFile out(o.output);
	cli::Progress progress("gif", total);
	try {
		GifWriter gif([&out](const uint8_t *bytes, size_t n) { out.write(bytes, n); },
		              frames.width(), frames.height(), o.scale, FRAME_DELAY);
		if (!shared.empty()) {
			gif.shareColors(shared);
		}
		uint64_t done = 0;
		// A frame that shows the image and colours of the one added before
		// (a record without a frame chunk) is repeated without comparing
		// the images again.
		bool previousAdded = false;
		while (frames.next() && frames.number() <= o.range.last) {
			const bool repeat = previousAdded && !frames.changed();
			previousAdded = o.range.contains(frames.number());
			if (previousAdded) {
				if (!repeat || !gif.repeatFrame()) {
					gif.addFrame(frames.pixels(), frames.palette());
				}
				progress.update(++done);
			}
		}
		gif.finish();
	} catch (const Error &) {
		throw;
	} catch (const std::runtime_error &e) {
		fail(o.output, e.what());
	}
	out.commit();
	warning.say();
	return cli::STATUS_OK;
}

int runGif(const GifOptions &o) {
	cli::setCurrentFile(o.movie);
	cli::removeUnfinishedFilesOnSignals();
	const cli::MovieArgument movie(o.movie, cli::MovieArgument::MORE_THAN_ONCE);
	return movie.named([&] { return writeGif(o, movie.path()); });
}

} // namespace

Command addGifCommand(CLI::App &zirn) {
	auto options = std::make_shared<GifOptions>();
	CLI::App *app = zirn.add_subcommand(
	    "gif", "Write the movie as an animated, looping GIF at the player's pace (4/100 s a frame)");
	app->add_option("movie", options->movie, "The movie, - for standard input")->required();
	CLI::Option *output = app->add_option("-o,--output", options->output, "The GIF to write, - for standard output");
	// The older form, the GIF after the movie, is still taken.
	CLI::Option *positional = app->add_option("OUT.gif", options->output, "The same as -o");
	output->excludes(positional);
	app->parse_complete_callback([output, positional] {
		if (output->count() + positional->count() == 0) {
			throw CLI::RequiredError("-o OUT.gif");
		}
	});
	app->add_option("--scale", options->scale, "Enlarge each pixel to K x K")
	    ->check(cli::wholeNumber(1, 64));
	cli::addFrameRangeOptions(*app, options->range, false);
	cli::addLimitOptions(*app, options->limits);
	return {app, [options] { return runGif(*options); }};
}

} // namespace zirn::commands
