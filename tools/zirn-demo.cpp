// Writes the demo movie: a colour-cycling plasma with a bouncing ball.
// The first frame is a whole image (type 2); every later frame is the XOR
// difference to the one before (type 3) and brings a rotated palette.

#include "cli.h"
#include "moviewriter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int WIDTH = 320;
constexpr int HEIGHT = 200;
constexpr int FRAMES = 125; // about five seconds at 40 ms a frame
// The plasma uses indices 0 to 191, which keeps it clear of SHADOW and BALL.
constexpr int PLASMA_COLORS = 192;
constexpr uint8_t BALL = 255;
constexpr uint8_t SHADOW = 254;
constexpr int RADIUS = 18;

uint8_t plasmaIndex(int x, int y) {
	const double v = std::sin(x / 23.0) + std::sin(y / 17.0) + std::sin((x + y) / 31.0) +
	                 std::sin(std::sqrt(double(x * x + y * y)) / 19.0);
	// Four sines sum to between -4 and 4, which is mapped onto 0 to 191: a sum of 0 gives 95.5,
	// cut to 95.
	return static_cast<uint8_t>((v + 4.0) / 8.0 * (PLASMA_COLORS - 1));
}

zirn::Palette paletteAt(int t) {
	zirn::Palette p{};
	for (int i = 0; i < PLASMA_COLORS; ++i) {
		// Each frame moves the colours on by 3 entries, so the cycle repeats after 64 frames, when
		// 3 * 64 = 192 wraps to 0. The offsets 2.1 and 4.2 below set the three channels about a
		// third of a circle apart.
		const double a = 2.0 * M_PI * ((i + 3 * t) % PLASMA_COLORS) / PLASMA_COLORS;
		p[3 * i + 0] = static_cast<uint8_t>(127.5 + 127.5 * std::sin(a));
		p[3 * i + 1] = static_cast<uint8_t>(127.5 + 127.5 * std::sin(a + 2.1));
		p[3 * i + 2] = static_cast<uint8_t>(127.5 + 127.5 * std::sin(a + 4.2));
	}
	p[3 * SHADOW + 0] = p[3 * SHADOW + 1] = p[3 * SHADOW + 2] = 24;
	p[3 * BALL + 0] = p[3 * BALL + 1] = p[3 * BALL + 2] = 255;
	return p;
}

void drawDisc(zirn::Bytes &img, int cx, int cy, uint8_t color) {
	for (int y = cy - RADIUS; y <= cy + RADIUS; ++y) {
		for (int x = cx - RADIUS; x <= cx + RADIUS; ++x) {
			const int dx = x - cx, dy = y - cy;
			// The test against the image's edges is needed: the shadow's centre can reach x = 308,
			// and its disc then extends to 326.
			if (x >= 0 && x < WIDTH && y >= 0 && y < HEIGHT && dx * dx + dy * dy <= RADIUS * RADIUS) {
				img[size_t(y) * WIDTH + x] = color;
			}
		}
	}
}

zirn::Bytes imageAt(const zirn::Bytes &plasma, int t) {
	zirn::Bytes img = plasma;
	// A ball bouncing off the floor and the side walls.
	const int span = WIDTH - 2 * RADIUS;
	// A triangle wave: span is 284, so the ball is back after 568 pixels. At t = 60, pos is 300,
	// past the turn, and cx is 18 + 568 - 300 = 286.
	const int pos = (t * 5) % (2 * span);
	const int cx = RADIUS + (pos < span ? pos : 2 * span - pos);
	const double phase = std::fabs(std::sin(t * M_PI / 25.0));
	// The centre moves between 178 at the floor and 48 at the top, touching down every 25 frames,
	// where the sine is 0.
	const int cy = HEIGHT - RADIUS - 4 - static_cast<int>(phase * 130);
	// The shadow is drawn first so that the ball covers it where they overlap.
	drawDisc(img, cx + 6, HEIGHT - RADIUS - 2, SHADOW);
	drawDisc(img, cx, cy, BALL);
	return img;
}

} // namespace

int main(int argc, char *argv[]) {
	CLI::App app{"Writes the demo movie: five seconds of a colour-cycling plasma with a "
	             "bouncing ball, 320x200.",
	             "zirn-demo"};
	std::string output;
	app.add_option("OUTPUT", output, "the movie file to write, e.g. demo.zirn")->required();
	if (const auto status = zirn::cli::parseCommandLine(app, argc, argv)) {
		return *status;
	}
	zirn::Bytes plasma(size_t(WIDTH) * HEIGHT);
	for (int y = 0; y < HEIGHT; ++y) {
		for (int x = 0; x < WIDTH; ++x) {
			plasma[size_t(y) * WIDTH + x] = plasmaIndex(x, y);
		}
	}
	zirn::MovieWriter w;
	if (!w.open(output)) {
		perror(output.c_str());
		return 1;
	}
	zirn::MovieHeader h;
	h.framesCount = FRAMES;
	h.ticks = 40;
	h.width = WIDTH;
	h.height = HEIGHT;
	w.header(h);
	w.noSound();
	zirn::Bytes previous;
	for (int t = 0; t < FRAMES; ++t) {
		w.palette(paletteAt(t));
		const zirn::Bytes img = imageAt(plasma, t);
		if (t == 0) {
			w.frame(2, zirn::zlibCompress(img));
		} else {
			w.frame(3, zirn::zlibCompress(zirn::xorImages(img, previous)));
		}
		// The whole image is kept, not the difference, since the next frame is XORed against what
		// is then on screen.
		previous = img;
	}
	if (!w.close()) {
		fprintf(stderr, "zirn-demo: could not write '%s'\n", output.c_str());
		return 1;
	}
	printf("wrote %s: %d frames of %dx%d\n", output.c_str(), FRAMES, WIDTH, HEIGHT);
	return 0;
}
