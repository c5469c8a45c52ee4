// SPDX-License-Identifier: MIT
// zirn play: watch a movie, enlarged without blur, with keys to pause,
// step, seek, change the scale and go full screen.
#include "commands.h"
#include "movie_argument.h"
#include "play_keys.h"
#include "play_movie_source.h"
#include "play_viewer.h"
#include "play_window.h"
#include "xconnection.h"

#include <cstdio>
#include <memory>
#include <string>

namespace zirn::commands {

namespace {

struct PlayOptions {
	std::string movie;
	int scale = 0; // 0: the largest that fits the screen
	bool fit = false;
	bool fullscreen = false;
	bool loop = false;
	uint32_t start = 0;
	double speed = 1.0;
	Limits limits;
};

// The movie is opened at opened (a copy of it when it came through a pipe).
int play(const PlayOptions &o, const std::string &opened) {
	const std::string &path = o.movie;
	cli::setCurrentFile(path);
	// Each problem once, as the index's pass through the movie meets it.
	auto source = std::make_unique<play::MovieSource>(
	    opened,
	    [&path](const std::string &problem) {
		    fprintf(stderr, "zirn: %s: %s\n", quoted(path).c_str(), problem.c_str());
	    },
	    play::MovieSource::INDEX_BYTES, o.limits);
	// As zirnplay, which cannot open a window for it: an image without
	// pixels shows nothing.
	if (source->width() == 0 || source->height() == 0) {
		fail(path, "cannot open a window: the movie is " + std::to_string(source->width()) +
		                    "x" + std::to_string(source->height()) +
		                    " pixels (Invalid width or height)");
	}
	if (source->frameCount() > 0 && o.start >= source->frameCount()) {
		fail(path, "--start " + std::to_string(o.start) + " is past the last frame, " +
		               std::to_string(source->frameCount() - 1));
	}
	// Losing the X connection ends the run as it ends zirnplay's: one line
	// instead of Xlib's text, status 0.
	XConnection::install("zirn", path.c_str());
	play::ScaledWindow window;
	if (!window.open({source->width(), source->height()}, o.fit ? 0 : o.scale, o.fullscreen)) {
		fail(path, "cannot open a window: " + window.error());
	}
	play::ViewerOptions viewing;
	viewing.name = baseName(path);
	viewing.start = o.start;
	viewing.loop = o.loop;
	viewing.speed = o.speed;
	play::SteadyClock clock;
	play::Viewer(*source, window, clock, viewing, stderr).run();
	return cli::STATUS_OK;
}

} // namespace

Command addPlayCommand(CLI::App &zirn) {
	auto o = std::make_shared<PlayOptions>();
	CLI::App *app = zirn.add_subcommand(
	    "play", "Watch a movie at the player's pace, each pixel enlarged without blur");
	app->add_option("MOVIE", o->movie, "the movie file, - for standard input")->required();
	CLI::Option *scale = app->add_option("--scale", o->scale, "show each pixel as N x N screen pixels")
	                         ->type_name("N")
	                         ->check(cli::wholeNumber(1, 64));
	CLI::Option *fit = app->add_flag("--fit", o->fit,
	                                 "the largest whole scale that fits the screen (the default)");
	scale->excludes(fit);
	app->add_flag("--fullscreen", o->fullscreen, "start in full screen, the movie centred on black");
	app->add_flag("--loop", o->loop, "start again after the last frame");
	app->add_option("--start", o->start, "the first frame to show, counting from 0")
	    ->type_name("FRAME")
	    ->check(cli::wholeNumber(0));
	app->add_option("--speed", o->speed, "play X times as fast (0.5: half speed)")
	    ->type_name("X")
	    ->check(cli::decimalNumber(0.01, 100.0));
	cli::addLimitOptions(*app, o->limits);
	app->footer(play::keysHelp());
	return {app, [o] {
		        // Read again and again, for the index and for each seek.
		        const cli::MovieArgument movie(o->movie, cli::MovieArgument::MORE_THAN_ONCE);
		        return movie.named([&] { return play(*o, movie.path()); });
	        }};
}

} // namespace zirn::commands
