// SPDX-License-Identifier: MIT
// zirn demo: a few seconds of procedural pictures made into a movie by the
// encoder: a scrolling landscape, balls bouncing over a still background,
// a colour-cycling plasma and a fade to black.
#include "commands.h"
#include "encoded_movie.h"
#include "signals.h"

#include <cmath>
#include <functional>
#include <memory>

namespace zirn::commands {

namespace {

constexpr int WIDTH = 320;
constexpr int HEIGHT = 200;
constexpr int SCENE_FRAMES = 40;
constexpr int FADE_FRAMES = 30;

// Clamping comes before rounding, so the result fits a byte: 127.5 becomes 128, and 300 becomes
// 255.
uint8_t level(double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 255.0))); }

void setColour(Palette &p, int index, double r, double g, double b) {
	p[3 * index + 0] = level(r);
	p[3 * index + 1] = level(g);
	p[3 * index + 2] = level(b);
}

// Sky (0-63), far hills (64-127), near hills (128-191), sprites (192-255).
Palette landscapePalette() {
	Palette p{};
	for (int i = 0; i < 64; ++i) {
		setColour(p, i, 40 + i * 2, 80 + i * 2, 160 + i);
		setColour(p, 64 + i, 60 + i, 90 + i, 70 + i / 2);
		setColour(p, 128 + i, 30 + i, 70 + i * 2, 20 + i / 2);
		setColour(p, 192 + i, 255 - i * 2, 200 - i * 3, 40 + i * 3);
	}
	return p;
}

// Rows of sky; hills whose outline repeats every WIDTH pixels, so that
// shifting the picture by x scrolls it.
uint8_t landscapeAt(int x, int y, int farShift, int nearShift) {
	// The sines run a whole number of times over WIDTH, here 2 and 5, which makes the outline meet
	// itself at the edges. The far outline stays between rows 80 and 140, the near one between 132
	// and 168.
	const double far = 110 + 22 * std::sin((x + farShift) * 2 * M_PI / WIDTH * 2) +
	                   8 * std::sin((x + farShift) * 2 * M_PI / WIDTH * 5);
	const double near = 150 + 18 * std::sin((x + nearShift) * 2 * M_PI / WIDTH * 3 + 1);
	// The near hills are tested first, so they cover the far ones where both reach a row. Their
	// colour darkens or lightens by one entry every two rows, and stripes 8 pixels wide add 4
	// entries.
	if (y >= near) {
		return uint8_t(128 + std::min(63, int(y - near) / 2 + ((x + nearShift) / 8 % 2) * 4));
	}
	if (y >= far) {
		return uint8_t(64 + std::min(63, int(y - far)));
	}
	// Integer division comes before the doubling: row 50 gives 16 * 2 = 32. From row 100 on the
	// result would be 64 or more and is held at 63, so the sky does not run into the far hills'
	// entries.
	return uint8_t(std::min(63, y * 64 / HEIGHT * 2));
}

Bytes scrollingImage(int t) {
	Bytes img(size_t(WIDTH) * HEIGHT);
	for (int y = 0; y < HEIGHT; ++y) {
		for (int x = 0; x < WIDTH; ++x) {
			// The near hills move 4 pixels a frame and the far ones 2, which gives the scene its
			// depth.
			img[size_t(y) * WIDTH + x] = landscapeAt(x, y, t * 2, t * 4);
		}
	}
	return img;
}

void drawBall(Bytes &img, int cx, int cy, int radius, int colour) {
	// The ranges are cut to the picture, so a ball partly outside it writes only the pixels
	// inside.
	for (int y = std::max(0, cy - radius); y <= std::min(HEIGHT - 1, cy + radius); ++y) {
		for (int x = std::max(0, cx - radius); x <= std::min(WIDTH - 1, cx + radius); ++x) {
			const int dx = x - cx, dy = y - cy;
			if (dx * dx + dy * dy <= radius * radius) {
				// Lighter towards the top left.
				const int shade = std::clamp((dx + dy + 2 * radius) * 63 / (4 * radius), 0, 63);
				// At the centre of a ball of radius 12 the shade is 24 * 63 / 48 = 31, so colour
				// 192 gives entry 223. A colour above 192 could overflow the byte.
				img[size_t(y) * WIDTH + x] = uint8_t(colour + shade);
			}
		}
	}
}

Bytes spritesImage(const Bytes &background, int t) {
	Bytes img = background;
	for (int b = 0; b < 3; ++b) {
		const int span = WIDTH - 40;
		// pos runs over twice the span and its second half is mirrored, so the ball turns at each
		// side. For b = 2 and t = 20, pos is 300, past the span of 280, so cx is 20 + 560 - 300 =
		// 280.
		const int pos = (t * (4 + 2 * b) + b * 70) % (2 * span);
		const int cx = 20 + (pos < span ? pos : 2 * span - pos);
		// The absolute sine makes hops of 16 frames from row 170, up to 90, 70 and 50 rows high
		// for the three balls.
		const int cy = HEIGHT - 30 - int(std::fabs(std::sin((t + b * 9) * M_PI / 16)) * (90 - 20 * b));
		drawBall(img, cx, cy, 12 + 3 * b, 192);
	}
	return img;
}

uint8_t plasmaAt(int x, int y) {
	const double v = std::sin(x / 23.0) + std::sin(y / 17.0) + std::sin((x + y) / 31.0) +
	                 std::sin(std::sqrt(double(x * x + y * y)) / 19.0);
	// Four sines add up to between -4 and 4, which is spread over the byte's range; a sum of 0
	// gives 127.
	return uint8_t((v + 4.0) / 8.0 * 255);
}

Palette plasmaPalette(int t) {
	Palette p{};
	for (int i = 0; i < 256; ++i) {
		// Each step of t moves the colours 6 entries along the circle, so the plasma seems to flow
		// while its indices stay the same.
		const double a = 2 * M_PI * ((i + 6 * t) % 256) / 256;
		setColour(p, i, 127.5 + 127.5 * std::sin(a), 127.5 + 127.5 * std::sin(a + 2.1),
		          127.5 + 127.5 * std::sin(a + 4.2));
	}
	return p;
}

Palette faded(const Palette &p, double brightness) {
	Palette out{};
	for (size_t i = 0; i < p.size(); ++i) {
		out[i] = level(p[i] * brightness);
	}
	return out;
}

// Every frame of the demo, in order, to `frame`.
void makeDemo(const std::function<void(Bytes, const Palette &)> &frame) {
	const Palette landscape = landscapePalette();
	for (int t = 0; t < SCENE_FRAMES; ++t) {
		frame(scrollingImage(t), landscape);
	}
	// This is the step after the last scrolled frame, so the landscape stops without a jump.
	const Bytes still = scrollingImage(SCENE_FRAMES);
	for (int t = 0; t < SCENE_FRAMES; ++t) {
		frame(spritesImage(still, t), landscape);
	}
	Bytes plasma(size_t(WIDTH) * HEIGHT);
	for (int y = 0; y < HEIGHT; ++y) {
		for (int x = 0; x < WIDTH; ++x) {
			plasma[size_t(y) * WIDTH + x] = plasmaAt(x, y);
		}
	}
	for (int t = 0; t < SCENE_FRAMES; ++t) {
		// frame takes its image by value, so plasma is copied and can be handed over again.
		frame(plasma, plasmaPalette(t));
	}
	const Palette last = plasmaPalette(SCENE_FRAMES);
	// Starting at 1 makes the first frame slightly darker already, at 29/30, and the last one
	// exactly black.
	for (int t = 1; t <= FADE_FRAMES; ++t) {
		frame(plasma, faded(last, 1.0 - double(t) / FADE_FRAMES));
	}
}

struct DemoOptions {
	std::string output;
	unsigned threads = 0;
};

} // namespace

Command addDemoCommand(CLI::App &zirn) {
	auto options = std::make_shared<DemoOptions>();
	CLI::App *app = zirn.add_subcommand(
	    "demo", "Write a demo movie: scrolling, sprites over a still background, palette "
	            "cycling and a fade, 320x200");
	app->add_option("-o,--output", options->output, "The movie to write")->required();
	app->add_option("-j,--threads", options->threads, "Threads to code with (0: every core)");
	return Command{app, [options] {
		               // This comes before EncodedMovie is made, since the signals must be blocked
		               // before other threads start.
		               cli::removeUnfinishedFilesOnSignals();
		               EncodedMovie::Settings s;
		               s.width = WIDTH;
		               s.height = HEIGHT;
		               s.threads = options->threads;
		               EncodedMovie movie(options->output, s);
		               // The total, 3 * 40 + 30 = 150, has to match the number of frames makeDemo
		               // hands over.
		               cli::Progress progress("encoding", 3 * SCENE_FRAMES + FADE_FRAMES);
		               makeDemo([&](Bytes image, const Palette &palette) {
			               movie.push(std::move(image), palette);
			               progress.update(movie.frames());
		               });
		               progress.finish();
		               movie.finish();
		               return cli::STATUS_OK;
	               }};
}

} // namespace zirn::commands
