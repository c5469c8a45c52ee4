// SPDX-License-Identifier: MIT
// zirn encode: makes a movie from PNG files, an animated GIF or raw RGB24
// frames, losslessly unless asked to reduce colours or lines.
#include "commands.h"
#include "container.h"
#include "encoded_movie.h"
#include "frame_colours.h"
#include "input_sequence.h"
#include "signals.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

namespace zirn::commands {

namespace {

// 10 s at the movie's pace: a seek decodes at most this many frames.
constexpr uint32_t DEFAULT_KEYFRAME_INTERVAL = 250;

struct EncodeOptions {
	std::string output;
	std::vector<std::string> inputs;
	std::string raw;
	uint32_t ticks = 40;
	std::string scaleMode = "none";
	std::string effort = "default";
	unsigned threads = 0;
	bool quantize = false;
	bool dither = false;
	Limits limits;
	bool keepAllFrames = false;
	uint32_t keyframeInterval = DEFAULT_KEYFRAME_INTERVAL;
};

// The pace every player keeps, whatever the header's ticks: 4/100 s a frame.
constexpr int FRAME_TIME = 4;

const std::map<std::string, uint8_t> SCALE_FLAGS = {
    {"none", 0}, {"interlaced", FLAG_INTERLACED}, {"double-height", FLAG_DOUBLE_HEIGHT}};
const std::map<std::string, Effort> EFFORTS = {
    {"fast", Effort::FAST}, {"default", Effort::DEFAULT}, {"max", Effort::MAX}};
// libimagequant's speed for each effort (1 is its slowest and best).
const std::map<std::string, int> QUANTIZE_SPEEDS = {{"fast", 8}, {"default", 4}, {"max", 1}};

// The even rows of a picture's indices: what a half-height movie codes.
Bytes evenRows(const Bytes &image, int width, int codedHeight) {
	Bytes rows(size_t(width) * codedHeight);
	for (int r = 0; r < codedHeight; ++r) {
		std::copy_n(image.begin() + ptrdiff_t(2 * size_t(r) * width), width,
		            rows.begin() + ptrdiff_t(size_t(r) * width));
	}
	return rows;
}

// The rows of a change that a half-height movie codes: the even ones.
std::vector<Rect> evenRowsOf(const std::vector<Rect> &changed) {
	std::vector<Rect> rows;
	for (const Rect &r : changed) {
		const uint32_t top = (r.y + 1) / 2, bottom = (r.bottom() + 1) / 2;
		if (bottom > top) {
			rows.push_back(Rect{r.x, top, r.width, bottom - top});
		}
	}
	return rows;
}

// What changed over pictures that were dropped for a GIF's timing, which
// the next picture kept must bring along: the movie never showed them.
class DroppedChanges {
public:
	void drop(const Picture &picture) {
		known = known && picture.changesKnown;
		changed.insert(changed.end(), picture.changed.begin(), picture.changed.end());
		// Many small rectangles cost more to code apart than as one.
		if (changed.size() > MAX_RECTS) {
			Rect all;
			for (const Rect &r : changed) {
				all = bounds(all, r);
			}
			changed = {all};
		}
	}
	// Adds them to the picture kept next.
	void bringTo(Picture &picture) {
		picture.changesKnown = picture.changesKnown && known;
		picture.changed.insert(picture.changed.end(), changed.begin(), changed.end());
		changed.clear();
		known = true;
	}

private:
	static constexpr size_t MAX_RECTS = 16;
	std::vector<Rect> changed;
	bool known = true;
};

std::string sizeText(int width, int height) {
	return std::to_string(width) + "x" + std::to_string(height);
}

InputSequence::RawSize rawSize(const EncodeOptions &o) {
	InputSequence::RawSize size;
	if (!o.raw.empty() && !parseRawSize(o.raw, size.width, size.height)) {
		const size_t x = o.raw.find('x');
		const bool sizeForm = x != std::string::npos && x > 0 && x + 1 < o.raw.size() &&
		                      o.raw.find_first_not_of("0123456789x") == std::string::npos &&
		                      o.raw.find('x', x + 1) == std::string::npos;
		throw Error("--raw " + o.raw +
		            (sizeForm ? ": a frame is 1x1 to 65535x65535"
		                      : ": give the frame size as WxH, e.g. --raw 320x200"));
	}
	return size;
}

// The input files, none of them the output.
std::vector<std::string> inputFiles(const EncodeOptions &o) {
	std::vector<std::string> files = expandInputs(o.inputs);
	refuseOutputAmongInputs(o.output, files);
	return files;
}

// Each GIF's own timing at the movie's pace, and what keeping it took,
// said once a GIF at the end.
class GifTiming {
public:
	// How many movie frames the picture from file becomes.
	uint32_t framesFor(const Picture &picture, const std::string &file) {
		if (picture.delay == 0) {
			return 1; // no time of its own
		}
		if (gifs.empty() || gifs.back().file != file) {
			gifs.push_back({file});
		}
		Gif &gif = gifs.back();
		const uint32_t frames = gif.pace.framesFor(picture.delay);
		++gif.read;
		gif.made += frames;
		gif.dropped += frames == 0;
		gif.repeated += frames > 1;
		return frames;
	}

	void say() const {
		for (const Gif &gif : gifs) {
			if (gif.dropped + gif.repeated == 0) {
				continue;
			}
			fprintf(stderr,
			        "zirn: %s: its %u frames become %llu at the movie's %d ms a frame, to keep its "
			        "timing: %u dropped, %u repeated (--keep-all-frames keeps each frame once)\n",
			        zirn::quoted(gif.file).c_str(), gif.read, (unsigned long long)gif.made,
			        FRAME_TIME * 10, gif.dropped, gif.repeated);
		}
	}

private:
	struct Gif {
		std::string file;
		GifPace pace{FRAME_TIME};
		uint32_t read = 0, dropped = 0, repeated = 0;
		uint64_t made = 0;
	};
	std::vector<Gif> gifs;
};

// Reads the inputs, gives them colours and hands them to the encoder; the
// movie is created with the first picture, whose size it takes.
class Encoding {
public:
	explicit Encoding(const EncodeOptions &o)
	    : options(o), inputs(inputFiles(o), rawSize(o), o.limits),
	      colours(colourOptions(o),
	              [this](const Bytes &indices, const Palette &palette,
	                     const std::vector<Rect> *changed) { push(indices, palette, changed); }),
	      progress("encoding", inputs.knownCount()) {}

	int run() {
		try {
			return encode();
		} catch (const std::bad_alloc &) {
			// Said of the input being read.
			cli::setCurrentFile(inputs.currentName());
			throw;
		}
	}

private:
	int encode() {
		Picture picture;
		uint32_t read = 0;
		while (inputs.next(picture)) {
			checkSize(picture);
			const uint32_t copies =
			    options.keepAllFrames ? 1 : timing.framesFor(picture, inputs.currentName());
			if (copies == 0) {
				dropped.drop(picture);
			} else {
				dropped.bringTo(picture);
			}
			// Exact colours give a copy the record of the picture before it:
			// it is not mapped or coded again. (A scene's palette may still
			// change, so quantized copies go through the quantizer.)
			const bool copiesRepeat = !options.quantize;
			for (uint32_t copy = 1; copy <= copies; ++copy) {
				if (read == MovieOutput::MAX_FRAMES) {
					fail(inputs.currentName(),
					     "brings frame 65536; a movie holds at most 65535 frames");
				}
				if (copy > 1 && copiesRepeat) {
					movie->repeat();
					++read;
					continue;
				}
				// Not a temporary of the picture: the readers draw the next
				// one into its pixels again, without allocating them anew.
				if (copy < copies && !copiesRepeat) {
					colours.add(Picture(picture), inputs.currentName(), read++);
				} else {
					colours.add(std::move(picture), inputs.currentName(), read++);
				}
			}
			progress.update(read);
		}
		colours.finish();
		progress.finish();
		if (!movie) {
			throw Error("no input frames");
		}
		movie->finish();
		timing.say();
		saySummary();
		return cli::STATUS_OK;
	}

	// One line on a terminal: what was made, and how long it took.
	void saySummary() const {
		if (isatty(STDERR_FILENO) != 1) {
			return;
		}
		const double seconds =
		    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
		fprintf(stderr, "zirn: %s: %u frames (%.2f s at %d ms a frame), %llu bytes, made in %.1f s\n",
		        zirn::quoted(options.output).c_str(), movie->frames(),
		        movie->frames() * FRAME_TIME / 100.0, FRAME_TIME * 10,
		        (unsigned long long)movie->bytes(), seconds);
	}

	static FrameColours::Options colourOptions(const EncodeOptions &o) {
		FrameColours::Options c;
		c.quantize = o.quantize;
		c.dither = o.dither;
		c.quantizeSpeed = QUANTIZE_SPEEDS.at(o.effort);
		// The frames held for a palette take at most half of --max-memory;
		// the other half is the encoder's.
		if (o.limits.maxMemory != 0) {
			c.quantizeBytes = std::min(c.quantizeBytes, o.limits.maxMemory / 2);
		}
		return c;
	}

	void checkSize(const Picture &picture) {
		if (!movie) {
			createMovie(picture);
			firstName = inputs.currentName();
			return;
		}
		if (picture.width != width || picture.height != height) {
			fail(inputs.currentName(), "is " + sizeText(picture.width, picture.height) +
			                               ", but the movie is " + sizeText(width, height) +
			                               " (from " + zirn::quoted(firstName) + ")");
		}
	}

	void createMovie(const Picture &picture) {
		if (picture.width > 65535 || picture.height > 65535) {
			fail(inputs.currentName(), "is " + sizeText(picture.width, picture.height) +
			                               "; a movie is at most 65535x65535");
		}
		width = picture.width;
		height = picture.height;
		EncodedMovie::Settings s;
		s.width = uint16_t(width);
		s.height = uint16_t(height);
		s.flags = SCALE_FLAGS.at(options.scaleMode);
		s.ticks = options.ticks;
		s.effort = EFFORTS.at(options.effort);
		s.threads = options.threads;
		s.keyframeInterval = options.keyframeInterval;
		// With --quantize, half of --max-memory is the palette's (colourOptions).
		s.maxMemory = options.limits.maxMemory;
		if (options.quantize) {
			s.maxMemory -= s.maxMemory / 2;
		}
		movie = std::make_unique<EncodedMovie>(options.output, s);
	}

	// `changed`: where the indices differ from those pushed before, when
	// known.
	void push(const Bytes &indices, const Palette &palette, const std::vector<Rect> *changed) {
		const bool halfHeight = movie->codedHeight() != height;
		Bytes coded = halfHeight ? evenRows(indices, width, movie->codedHeight()) : Bytes();
		const Bytes &image = halfHeight ? coded : indices;
		if (!changed || movie->frames() == 0) {
			movie->push(halfHeight ? std::move(coded) : indices, palette);
		} else {
			movie->pushChanged(image, halfHeight ? evenRowsOf(*changed) : *changed, palette);
		}
	}

	const EncodeOptions &options;
	const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
	InputSequence inputs;
	FrameColours colours;
	cli::Progress progress;
	GifTiming timing;
	DroppedChanges dropped;
	std::unique_ptr<EncodedMovie> movie;
	int width = 0, height = 0;
	std::string firstName;
};

} // namespace

Command addEncodeCommand(CLI::App &zirn) {
	auto options = std::make_shared<EncodeOptions>();
	CLI::App *app = zirn.add_subcommand(
	    "encode", "Make a movie from PNG files, an animated GIF or raw RGB24 frames");
	app->footer(
	    "INPUT is PNG files (a list, a directory of .png files taken in name order, or a quoted\n"
	    "pattern such as 'frames/*.png'), an animated GIF, or - with --raw WxH for raw RGB24\n"
	    "frames on standard input:\n"
	    "  ffmpeg -i clip.mp4 -f rawvideo -pix_fmt rgb24 - | zirn encode --raw 320x200 -o clip.zirn -\n"
	    "Every frame is kept exactly: indexed pictures keep their palette, true-colour ones of at\n"
	    "most 256 colours are mapped exactly. More colours need --quantize, which is lossy, and so\n"
	    "are the half-height scale modes: they keep only the even lines.");
	app->add_option("-o,--output", options->output, "The movie to write, - for standard output")
	    ->required();
	app->add_option("INPUT", options->inputs, "PNG files, a directory, a GIF, or -")->required();
	app->add_option("--raw", options->raw,
	                "The inputs are raw RGB24 frames of this size (WxH), back to back");
	app->add_option("--ticks", options->ticks,
	                "The header's ticks value, the intended time of a frame in ms (players take "
	                "at most 100)")
	    ->capture_default_str();
	app->add_option("--scale-mode", options->scaleMode,
	                "none, or interlaced or double-height: a half-height movie of the even lines "
	                "only, shown with lines of colour 0 or repeated lines between them (lossy)")
	    ->check(CLI::IsMember({"none", "interlaced", "double-height"}))
	    ->capture_default_str();
	app->add_option("--effort", options->effort,
	                "fast, default or max: time spent making the movie smaller")
	    ->check(CLI::IsMember({"fast", "default", "max"}))
	    ->capture_default_str();
	app->add_option("--keyframe-interval", options->keyframeInterval,
	                "A keyframe at least every N frames, where a player's seek can start "
	                "(0: only the first frame)")
	    ->type_name("N")
	    ->capture_default_str();
	app->add_option("-j,--threads", options->threads, "Threads to code with (0: every core)")
	    ->capture_default_str();
	cli::addLimitOptions(*app, options->limits);
	app->add_flag("--quantize", options->quantize,
	              "Reduce true-colour input to 256 colours, palettes that follow the picture (lossy)");
	app->add_flag("--keep-all-frames", options->keepAllFrames,
	              "A GIF's frames each once, at the movie's 40 ms a frame, instead of repeated or "
	              "dropped to keep the GIF's timing");
	app->add_flag("--dither", options->dither,
	              "With --quantize: dither the reduced colours (smoother, but a larger movie)");
	return Command{app, [options] {
		               if (options->dither && !options->quantize) {
			               throw Error("--dither needs --quantize");
		               }
		               // Before the encoder's threads start, so that none of them takes
		               // the signals.
		               cli::removeUnfinishedFilesOnSignals();
		               return Encoding(*options).run();
	               }};
}

} // namespace zirn::commands
