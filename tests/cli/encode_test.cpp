// SPDX-License-Identifier: MIT
// zirn encode and zirn demo through the real binary: clips the tests make
// go in as PNG files, a GIF or raw RGB24 frames; the movie that comes out is
// decoded by the core's Movie and must show the input's colours pixel for
// pixel, and the real zirnplay must log every frame. Errors a person can act
// on leave no file behind.

#include "container.h"
#include "imagefiles.h"
#include "movie.h"
#include "runtool.h"
#include "testsupport.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <cmath>
#include <random>
#include <sstream>

namespace {

using zirn::Bytes;
using zirn::Palette;
using zirntest::runZirn;

// --- What a movie holds -------------------------------------------------

uint32_t bigEndian(const std::string &s, size_t at, int bytes) {
	uint32_t v = 0;
	for (int i = 0; i < bytes; ++i) {
		v = v << 8 | uint8_t(s.at(at + i));
	}
	return v;
}

struct Record {
	bool hasPalette = false;
	bool hasFrame = false;
	int type = 0;
	uint32_t size = 0;
	size_t payload = 0; // where it starts in the file
};

// The header and the records of a movie as its bytes give them.
struct Layout {
	uint8_t flags = 0;
	uint16_t frames = 0, width = 0, height = 0;
	uint32_t ticks = 0;
	std::vector<Record> records;
};

Layout layoutOf(const std::string &movie) {
	Layout l;
	EXPECT_EQ(bigEndian(movie, 0, 4), TAG_ZIRN);
	l.flags = uint8_t(movie.at(4));
	l.frames = uint16_t(bigEndian(movie, 5, 2));
	l.ticks = bigEndian(movie, 7, 4);
	l.width = uint16_t(bigEndian(movie, 11, 2));
	l.height = uint16_t(bigEndian(movie, 13, 2));
	EXPECT_NE(bigEndian(movie, 15, 4), TAG_WAVE);
	size_t at = 19;
	while (at < movie.size()) {
		Record r;
		r.hasPalette = bigEndian(movie, at, 4) == TAG_CMAP;
		at += 4 + (r.hasPalette ? 768 : 0);
		r.hasFrame = bigEndian(movie, at, 4) == TAG_FRAM;
		at += 4;
		if (r.hasFrame) {
			r.type = uint8_t(movie.at(at));
			r.size = bigEndian(movie, at + 1, 4);
			r.payload = at + 5;
			at += 5 + r.size;
		}
		l.records.push_back(r);
	}
	EXPECT_EQ(at, movie.size()) << "the last record ends past the file";
	return l;
}

// What the player shows of each frame: the screen's indices and the palette.
struct Shown {
	std::vector<Bytes> screens;
	std::vector<Palette> palettes;
};

Shown decodeMovie(const std::string &path) {
	Shown shown;
	zirn::Movie movie(nullptr);
	if (!movie.open(path.c_str())) {
		ADD_FAILURE() << path << ": " << movie.error();
		return shown;
	}
	while (movie.step()) {
		const uint8_t *screen = movie.screen();
		shown.screens.emplace_back(screen, screen + size_t(movie.width) * movie.height);
		Palette p;
		std::copy_n(movie.palette(), p.size(), p.begin());
		shown.palettes.push_back(p);
	}
	return shown;
}

// --- Clips ---------------------------------------------------------------

enum class Input { RGB_PNG, INDEXED_PNG, GIF, RAW };

struct Clip {
	std::string name;
	Input input = Input::RGB_PNG;
	int width = 0, height = 0;
	std::vector<Bytes> rgb;             // what each frame shows, width x height x 3
	std::vector<Bytes> indices;         // INDEXED_PNG: what each file holds
	std::vector<Palette> palettes;      // INDEXED_PNG: with these colours
	int bitDepth = 8;                   // INDEXED_PNG: bits of an index in the file
	Bytes gif;                          // GIF: the file
	std::vector<std::string> arguments; // more for zirn encode
};

std::ostream &operator<<(std::ostream &os, const Clip &c) { return os << c.name; }

Clip newClip(std::string name, Input input, int width, int height) {
	Clip c;
	c.name = std::move(name);
	c.input = input;
	c.width = width;
	c.height = height;
	return c;
}

Bytes colourImage(const Bytes &indices, const Palette &palette) {
	Bytes rgb(indices.size() * 3);
	for (size_t i = 0; i < indices.size(); ++i) {
		std::copy_n(&palette[3 * size_t(indices[i])], 3, &rgb[3 * i]);
	}
	return rgb;
}

Clip indexedClip(std::string name, int w, int h, int frames,
                 const std::function<uint8_t(int x, int y, int t)> &index,
                 const std::function<Palette(int t)> &palette) {
	Clip c = newClip(std::move(name), Input::INDEXED_PNG, w, h);
	for (int t = 0; t < frames; ++t) {
		Bytes img(size_t(w) * h);
		for (int y = 0; y < h; ++y) {
			for (int x = 0; x < w; ++x) {
				img[size_t(y) * w + x] = index(x, y, t);
			}
		}
		c.indices.push_back(img);
		c.palettes.push_back(palette(t));
		c.rgb.push_back(colourImage(img, c.palettes.back()));
	}
	return c;
}

using Colour = std::array<uint8_t, 3>;

Clip rgbClip(std::string name, Input input, int w, int h, int frames,
             const std::function<Colour(int x, int y, int t)> &colour) {
	Clip c = newClip(std::move(name), input, w, h);
	for (int t = 0; t < frames; ++t) {
		Bytes img(size_t(w) * h * 3);
		for (int y = 0; y < h; ++y) {
			for (int x = 0; x < w; ++x) {
				const Colour rgb = colour(x, y, t);
				std::copy(rgb.begin(), rgb.end(), &img[3 * (size_t(y) * w + x)]);
			}
		}
		c.rgb.push_back(img);
	}
	return c;
}

Palette rampPalette(int shift) {
	Palette p{};
	for (int i = 0; i < 256; ++i) {
		const int j = (i + shift) % 256;
		p[3 * i] = uint8_t(j * 5);
		p[3 * i + 1] = uint8_t(255 - j);
		p[3 * i + 2] = uint8_t(j * 3 + 40);
	}
	return p;
}

// A background of 48 colours with two sprites moving over it; the sprites
// change colour every frame, so colours come and go.
Colour spritesAt(int x, int y, int t) {
	const bool first = x >= 2 + 3 * t && x < 8 + 3 * t && y >= 10 && y < 16;
	const bool second = x >= 50 - 2 * t && x < 56 - 2 * t && y >= 30 - t && y < 36 - t;
	if (first) {
		return {250, uint8_t(20 * t), 10};
	}
	if (second) {
		return {uint8_t(10 * t), 250, uint8_t(x * 4)};
	}
	return {uint8_t(x / 8 * 30), uint8_t(y / 8 * 40), 100};
}

// 256 colours a frame, a different random set each frame.
Clip noiseClip() {
	std::mt19937 random(13);
	std::vector<std::vector<Colour>> sets(4);
	for (auto &set : sets) {
		for (int i = 0; i < 256; ++i) {
			set.push_back({uint8_t(random()), uint8_t(random()), uint8_t(i)});
		}
	}
	std::vector<uint8_t> picks(32 * 32 * 4);
	for (auto &p : picks) {
		p = uint8_t(random());
	}
	return rgbClip("Noise", Input::RGB_PNG, 32, 32, 4, [=](int x, int y, int t) {
		return sets[t][picks[size_t(t) * 1024 + y * 32 + x]];
	});
}

// 200 colours, then a cut to 200 others.
Colour cutAt(int x, int y, int t) {
	const int i = (x * 7 + y * 13) % 200;
	return t < 3 ? Colour{uint8_t(i), 0, 0} : Colour{0, uint8_t(i), uint8_t(255 - i)};
}

// A GIF whose frames show composition: an image with transparent pixels
// over the first, "restore to background", "restore to previous" and an
// image with colours of its own.
Clip gifClip() {
	constexpr int W = 24, H = 16, BACKGROUND = 3, TRANSPARENT = 7;
	const Palette global = rampPalette(0);
	std::vector<zirntest::GifImage> images(4);
	std::vector<Bytes> canvases;
	Bytes canvas(W * H);
	for (int i = 0; i < W * H; ++i) {
		canvas[i] = uint8_t(10 + i % 50);
	}
	images[0] = {0, 0, W, H, canvas, DISPOSAL_UNSPECIFIED};
	canvases.push_back(colourImage(canvas, global));

	auto area = [](int w, int h, const std::function<uint8_t(int, int)> &f) {
		Bytes b(size_t(w) * h);
		for (int y = 0; y < h; ++y) {
			for (int x = 0; x < w; ++x) {
				b[size_t(y) * w + x] = f(x, y);
			}
		}
		return b;
	};
	// 1: a 6x4 image at (2, 3), every other pixel transparent; then
	// restored to the background.
	images[1] = {2, 3, 6, 4, area(6, 4, [](int x, int y) {
		             return uint8_t((x + y) % 2 ? TRANSPARENT : 100 + x);
	             }),
	             DISPOSE_BACKGROUND, TRANSPARENT};
	for (int y = 0; y < 4; ++y) {
		for (int x = 0; x < 6; ++x) {
			if ((x + y) % 2 == 0) {
				canvas[(3 + y) * W + 2 + x] = uint8_t(100 + x);
			}
		}
	}
	canvases.push_back(colourImage(canvas, global));
	for (int y = 0; y < 4; ++y) {
		std::fill_n(&canvas[(3 + y) * W + 2], 6, uint8_t(BACKGROUND));
	}
	// 2: a 5x5 image at (15, 8), then put back as it was.
	const Bytes beforeTwo = canvas;
	images[2] = {15, 8, 5, 5, area(5, 5, [](int x, int y) { return uint8_t(200 + x * y); }),
	             DISPOSE_PREVIOUS};
	for (int y = 0; y < 5; ++y) {
		for (int x = 0; x < 5; ++x) {
			canvas[(8 + y) * W + 15 + x] = uint8_t(200 + x * y);
		}
	}
	canvases.push_back(colourImage(canvas, global));
	canvas = beforeTwo;
	// 3: a 4x4 image at (0, 0) with a colour table of its own.
	images[3] = {0, 0, 4, 4, area(4, 4, [](int x, int y) { return uint8_t(x + 4 * y); })};
	images[3].localColours = true;
	for (int i = 0; i < 256; ++i) {
		images[3].colours[3 * i] = uint8_t(i);
		images[3].colours[3 * i + 1] = 1;
		images[3].colours[3 * i + 2] = 2;
	}
	Bytes last = colourImage(canvas, global);
	for (int y = 0; y < 4; ++y) {
		for (int x = 0; x < 4; ++x) {
			std::copy_n(&images[3].colours[3 * size_t(x + 4 * y)], 3, &last[3 * size_t(y * W + x)]);
		}
	}
	canvases.push_back(last);

	Clip c = newClip("Gif", Input::GIF, W, H);
	c.rgb = canvases;
	c.gif = zirntest::animatedGif(W, H, global, BACKGROUND, images);
	return c;
}

// A GIF of many small images over a textured first one, at places all
// over the screen: every disposal method, transparent pixels in every
// third image and, from image `localFrom` on (unless -1), a colour table of
// its own in every other image. Each image shows for `delay(i)`.
struct ComposedGif {
	Bytes file;
	std::vector<Bytes> shown; // what each image leaves on the screen, RGB
	std::vector<int> delays;
};

ComposedGif smallImagesGif(int w, int h, int count, int localFrom,
                           const std::function<int(int)> &delay) {
	constexpr int BACKGROUND = 3, TRANSPARENT = 250;
	const Palette global = rampPalette(0);
	std::vector<zirntest::GifImage> images;
	Bytes first(size_t(w) * h);
	for (size_t i = 0; i < first.size(); ++i) {
		first[i] = uint8_t(10 + (i % size_t(w) / 3 + i / size_t(w) / 2) % 40);
	}
	images.push_back({0, 0, w, h, first, DISPOSE_DO_NOT});
	const int disposals[] = {DISPOSAL_UNSPECIFIED, DISPOSE_DO_NOT, DISPOSE_BACKGROUND, DISPOSE_PREVIOUS};
	for (int i = 1; i < count; ++i) {
		zirntest::GifImage image;
		image.width = 1 + i * 7 % 13;
		image.height = 1 + i * 5 % 11;
		image.left = i * 37 % (w - image.width);
		image.top = i * 23 % (h - image.height);
		image.disposal = disposals[i % 4];
		image.transparent = i % 3 == 0 ? TRANSPARENT : -1;
		image.localColours = localFrom >= 0 && i >= localFrom && i % 2 == 0;
		for (int k = 0; k < 256; ++k) {
			// 64 colours of their own, apart from the global table's.
			image.colours[3 * k] = uint8_t((k + i) % 64 * 4);
			image.colours[3 * k + 1] = 1;
			image.colours[3 * k + 2] = 2;
		}
		for (int p = 0; p < image.width * image.height; ++p) {
			const int v = (p * 11 + i * 3) % 17;
			image.indices.push_back(image.transparent >= 0 && v % 4 == 0 ? uint8_t(TRANSPARENT)
			                                                            : uint8_t(100 + v));
		}
		images.push_back(image);
	}
	ComposedGif gif;
	// What a viewer shows, image by image.
	const uint8_t *background = &global[3 * BACKGROUND];
	Bytes canvas(size_t(w) * h * 3);
	for (size_t i = 0; i < canvas.size(); ++i) {
		canvas[i] = background[i % 3];
	}
	for (size_t i = 0; i < images.size(); ++i) {
		zirntest::GifImage &image = images[i];
		image.delay = delay(int(i));
		gif.delays.push_back(image.delay);
		const Bytes before = canvas;
		const Palette &colours = image.localColours ? image.colours : global;
		for (int y = 0; y < image.height; ++y) {
			for (int x = 0; x < image.width; ++x) {
				const uint8_t index = image.indices[size_t(y) * image.width + x];
				if (index != image.transparent) {
					std::copy_n(&colours[3 * index], 3,
					            &canvas[3 * (size_t(image.top + y) * w + image.left + x)]);
				}
			}
		}
		gif.shown.push_back(canvas);
		if (image.disposal == DISPOSE_PREVIOUS) {
			canvas = before;
		} else if (image.disposal == DISPOSE_BACKGROUND) {
			for (int y = 0; y < image.height; ++y) {
				for (int x = 0; x < image.width; ++x) {
					std::copy_n(background, 3, &canvas[3 * (size_t(image.top + y) * w + image.left + x)]);
				}
			}
		}
	}
	gif.file = zirntest::animatedGif(w, h, global, BACKGROUND, images);
	return gif;
}

Clip smallImagesClip(std::string name, int w, int h, int localFrom) {
	ComposedGif gif = smallImagesGif(w, h, 40, localFrom, [](int) { return 4; });
	Clip c = newClip(std::move(name), Input::GIF, w, h);
	c.rgb = std::move(gif.shown);
	c.gif = std::move(gif.file);
	return c;
}

std::vector<Clip> clips() {
	std::vector<Clip> all;
	all.push_back(indexedClip(
	    "Scrolling", 64, 48, 8, [](int x, int y, int t) { return uint8_t(((x + 2 * t) / 4 ^ y / 4) % 32); },
	    [](int) { return rampPalette(0); }));
	// Sixteen colours, packed four bits an index, on rows that end inside a byte.
	Clip packed = indexedClip(
	    "Scrolling4Bit", 27, 16, 4, [](int x, int y, int t) { return uint8_t((x + t + y / 3) % 16); },
	    [](int) {
		    Palette p = rampPalette(40);
		    std::fill(p.begin() + 16 * 3, p.end(), 0); // entries the file does not define
		    return p;
	    });
	packed.bitDepth = 4;
	all.push_back(packed);
	all.push_back(rgbClip("SpritesOverBackground", Input::RGB_PNG, 64, 48, 10, spritesAt));
	all.push_back(indexedClip(
	    "PaletteCycling", 32, 24, 6, [](int x, int y, int) { return uint8_t((x + y) % 64); },
	    [](int t) { return rampPalette(t * 8); }));
	all.push_back(noiseClip());
	all.push_back(rgbClip("Still", Input::RGB_PNG, 40, 32, 5,
	                      [](int x, int y, int) { return Colour{uint8_t(x / 5 * 30), uint8_t(y / 4 * 30), 9}; }));
	all.push_back(rgbClip("Cut", Input::RGB_PNG, 40, 40, 6, cutAt));
	all.push_back(rgbClip("OddSize", Input::RGB_PNG, 37, 23, 4, [](int x, int y, int t) {
		return Colour{uint8_t((x + t) % 37 / 4 * 20), uint8_t(y / 3 * 30), uint8_t(x == 2 * t ? 255 : 0)};
	}));
	all.push_back(gifClip());
	all.push_back(smallImagesClip("GifSmallImages", 160, 120, -1));
	all.push_back(smallImagesClip("GifSmallImagesOddSize", 150, 101, -1));
	all.push_back(smallImagesClip("GifSmallImagesOwnColours", 160, 120, 12));
	Clip doubled = smallImagesClip("GifSmallImages_Double", 160, 120, 12);
	doubled.arguments = {"--scale-mode", "double-height"};
	all.push_back(doubled);
	all.push_back(rgbClip("Raw", Input::RAW, 48, 32, 5, [](int x, int y, int t) {
		return Colour{uint8_t((x + 3 * t) % 48 / 2 * 10), uint8_t(y / 4 * 30), 77};
	}));
	for (const char *mode : {"interlaced", "double-height"}) {
		Clip c = rgbClip(std::string("HalfHeight_") + (mode[0] == 'i' ? "Interlaced" : "Double"),
		                 Input::RGB_PNG, 32, 20, 3, [](int x, int y, int t) {
			                 return Colour{uint8_t(x / 4 * 30), uint8_t(y / 2 * 25 + t), uint8_t(y % 2 * 200)};
		                 });
		c.arguments = {"--scale-mode", mode};
		all.push_back(c);
	}
	return all;
}

// Writes the clip's input files into dir; returns the arguments that name
// them and the standard input for zirn encode.
std::vector<std::string> writeInputs(const Clip &c, const std::string &dir, std::string &input) {
	switch (c.input) {
	case Input::GIF:
		zirntest::writeFile(dir + "/clip.gif", c.gif);
		return {"clip.gif"};
	case Input::RAW:
		for (const Bytes &frame : c.rgb) {
			input.append(frame.begin(), frame.end());
		}
		return {"--raw", std::to_string(c.width) + "x" + std::to_string(c.height), "-"};
	default:
		std::filesystem::create_directory(dir + "/frames");
		for (size_t t = 0; t < c.rgb.size(); ++t) {
			char name[48];
			snprintf(name, sizeof(name), "/frames/%03zu.png", t);
			zirntest::writeFile(dir + name, c.input == Input::INDEXED_PNG
			                                    ? zirntest::indexedPng(c.width, c.height, c.indices[t],
			                                                           c.palettes[t], 1 << c.bitDepth,
			                                                           c.bitDepth)
			                                    : zirntest::rgbPng(c.width, c.height, c.rgb[t]));
		}
		return {"frames"};
	}
}

// The input row a screen line shows, or -1 for a line of index 0.
int sourceRow(int line, const std::vector<std::string> &arguments) {
	if (arguments.size() == 2 && arguments[1] == "interlaced") {
		return line % 2 ? -1 : line;
	}
	if (arguments.size() == 2 && arguments[1] == "double-height") {
		return line & ~1;
	}
	return line;
}

// What frame t of the clip's movie must show, as RGB: the input's colours,
// and colour 0 of the palette on the lines an interlaced movie leaves out.
Bytes screenColours(const Clip &c, size_t t, const Palette &palette) {
	Bytes rgb(size_t(c.width) * c.height * 3);
	for (int y = 0; y < c.height; ++y) {
		const int row = sourceRow(y, c.arguments);
		for (int x = 0; x < c.width; ++x) {
			const uint8_t *from = row < 0 ? &palette[0] : &c.rgb[t][3 * (size_t(row) * c.width + x)];
			std::copy_n(from, 3, &rgb[3 * (size_t(y) * c.width + x)]);
		}
	}
	return rgb;
}

// True when this zirn has the subcommand (zirn frames and zirn check come
// from elsewhere; the clips are checked with them too where they are there).
bool zirnHas(const std::string &command) {
	static const std::string help = zirntest::runZirn(".", {"--help"}).out;
	return help.find("\n  " + command + " ") != std::string::npos;
}

// How many pixels of frame t keep their colour from frame t - 1 but are
// shown in another index.
int unchangedInOtherIndices(const Clip &c, const Shown &shown, size_t t) {
	int moved = 0;
	for (size_t i = 0; i < shown.screens[t].size(); ++i) {
		moved += std::equal(&c.rgb[t][3 * i], &c.rgb[t][3 * i] + 3, &c.rgb[t - 1][3 * i]) &&
		         shown.screens[t][i] != shown.screens[t - 1][i];
	}
	return moved;
}

class EncodeClip : public testing::TestWithParam<Clip> {};

TEST_P(EncodeClip, ShowsTheInputExactly) {
	const Clip &c = GetParam();
	zirntest::TempDir dir;
	std::string input;
	std::vector<std::string> args = {"encode", "-o", "movie.zirn"};
	const auto inputs = writeInputs(c, dir.path(), input);
	args.insert(args.end(), c.arguments.begin(), c.arguments.end());
	args.insert(args.end(), inputs.begin(), inputs.end());
	const auto run = runZirn(dir.path(), args, input);
	ASSERT_EQ(run.exitStatus, 0) << run.err;
	EXPECT_EQ(run.err, "");

	const std::string moviePath = dir.file("movie.zirn");
	const Layout layout = layoutOf(zirntest::readFile(moviePath));
	EXPECT_EQ(layout.frames, c.rgb.size());
	EXPECT_EQ(layout.records.size(), c.rgb.size());
	EXPECT_EQ(layout.width, c.width);
	EXPECT_EQ(layout.height, c.height);
	EXPECT_EQ(layout.ticks, 40u);
	const uint8_t flags = c.arguments.empty() ? 0
	                      : c.arguments[1] == "interlaced" ? FLAG_INTERLACED
	                                                       : FLAG_DOUBLE_HEIGHT;
	EXPECT_EQ(layout.flags, flags);

	const Shown shown = decodeMovie(moviePath);
	ASSERT_EQ(shown.screens.size(), c.rgb.size());
	std::string allScreens; // every frame as zirn frames writes it in RGB
	for (size_t t = 0; t < c.rgb.size(); ++t) {
		const Bytes &screen = shown.screens[t];
		const Palette &palette = shown.palettes[t];
		const Bytes want = screenColours(c, t, palette);
		allScreens.append(want.begin(), want.end());
		int wrong = 0;
		for (size_t i = 0; i < screen.size(); ++i) {
			wrong += !std::equal(&want[3 * i], &want[3 * i] + 3, &palette[3 * size_t(screen[i])]);
		}
		EXPECT_EQ(wrong, 0) << "pixels of frame " << t << " in other colours";
		if (c.input == Input::INDEXED_PNG) {
			EXPECT_EQ(screen, c.indices[t]) << "frame " << t << " in other indices";
			EXPECT_EQ(palette, c.palettes[t]) << "frame " << t << " in another palette";
		}
		// A pixel that keeps its colour keeps its index, so the encoder
		// can keep it.
		if (t > 0 && c.arguments.empty()) {
			EXPECT_EQ(unchangedInOtherIndices(c, shown, t), 0)
			    << "unchanged pixels of frame " << t << " in other indices";
		}
	}

	if (zirnHas("frames")) {
		const auto frames =
		    runZirn(dir.path(), {"frames", "movie.zirn", "--format", "rgb24", "-o", "-"});
		EXPECT_EQ(frames.exitStatus, 0) << frames.err;
		EXPECT_TRUE(frames.out == allScreens) << "zirn frames shows other colours";
	}
	if (zirnHas("check")) {
		const auto check = runZirn(dir.path(), {"check", "movie.zirn"});
		EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
	}

	const auto played = zirntest::runPlayer(dir.path(), {"movie.zirn"});
	EXPECT_EQ(played.exitStatus, 0);
	std::string frameLines, logged;
	for (size_t t = 0; t < layout.records.size(); ++t) {
		const Record &r = layout.records[t];
		if (r.hasFrame) {
			frameLines += "frame " + std::to_string(t) + " type " + std::to_string(r.type) +
			              " size " + std::to_string(r.size) + "\n";
		}
	}
	std::istringstream log(played.log);
	for (std::string line; std::getline(log, line);) {
		if (line.rfind("frame ", 0) == 0) {
			logged += line + "\n";
		}
	}
	EXPECT_EQ(logged, frameLines);
}

INSTANTIATE_TEST_SUITE_P(Clips, EncodeClip, testing::ValuesIn(clips()),
                         [](const testing::TestParamInfo<Clip> &info) { return info.param.name; });

} // namespace

namespace {

// --- Reduced colours ----------------------------------------------------

// Peak signal-to-noise ratio of a shown frame against the RGB it came from,
// in dB.
double psnr(const Bytes &rgb, const Bytes &screen, const Palette &palette) {
	double squares = 0;
	for (size_t i = 0; i < screen.size(); ++i) {
		for (size_t k = 0; k < 3; ++k) {
			const double d = double(rgb[3 * i + k]) - palette[3 * size_t(screen[i]) + k];
			squares += d * d;
		}
	}
	const double mse = squares / double(rgb.size());
	return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The colours of a frame index by index, as RGB.
Colour colourAt(const Palette &palette, uint8_t index) {
	return {palette[3 * size_t(index)], palette[3 * size_t(index) + 1],
	        palette[3 * size_t(index) + 2]};
}

// What `zirn encode --quantize` of the clip shows.
Shown encodeQuantized(const Clip &c) {
	zirntest::TempDir dir;
	std::string input;
	std::vector<std::string> args = {"encode", "--quantize", "-o", "movie.zirn"};
	const auto inputs = writeInputs(c, dir.path(), input);
	args.insert(args.end(), inputs.begin(), inputs.end());
	const auto run = runZirn(dir.path(), args, input);
	EXPECT_EQ(run.exitStatus, 0) << run.err;
	return run.exitStatus == 0 ? decodeMovie(dir.file("movie.zirn")) : Shown{};
}

// Two scenes of smooth gradients (thousands of colours), the first with a
// sprite moving over it. A short clip is one span: both scenes share one
// palette, made from every frame, so the second scene's colours have their
// entries before the cut shows them, and no palette change costs the
// encoder anything.
TEST(EncodeQuantize, ScenesOfASpanShareItsPalette) {
	const Clip c = rgbClip("Quantize", Input::RGB_PNG, 64, 48, 12, [](int x, int y, int t) {
		if (t < 6) {
			if (x >= 4 * t && x < 4 * t + 8 && y >= 10 && y < 18) {
				return Colour{255, 0, 0};
			}
			return Colour{uint8_t(x * 4), uint8_t(y * 5), uint8_t(x + y)};
		}
		return Colour{uint8_t(255 - x * 2), uint8_t(128 + y), uint8_t(x * y)};
	});
	zirntest::TempDir dir;
	std::string input;
	const auto inputs = writeInputs(c, dir.path(), input);
	std::vector<std::string> args = {"encode", "-o", "movie.zirn"};
	args.insert(args.end(), inputs.begin(), inputs.end());

	const auto refused = runZirn(dir.path(), args);
	EXPECT_EQ(refused.exitStatus, 2);
	EXPECT_EQ(refused.err, "zirn: 'frames/000.png': frame 0 has more than 256 colours; add "
	                       "--quantize to reduce them (lossy)\n");

	args.push_back("--quantize");
	const auto run = runZirn(dir.path(), args);
	ASSERT_EQ(run.exitStatus, 0) << run.err;
	const Shown shown = decodeMovie(dir.file("movie.zirn"));
	ASSERT_EQ(shown.screens.size(), c.rgb.size());
	for (size_t t = 0; t < c.rgb.size(); ++t) {
		EXPECT_GE(psnr(c.rgb[t], shown.screens[t], shown.palettes[t]), 32.0) << "frame " << t;
		if (t > 0) {
			EXPECT_EQ(shown.palettes[t], shown.palettes[t - 1]) << "a new palette at frame " << t;
			EXPECT_EQ(unchangedInOtherIndices(c, shown, t), 0) << "frame " << t;
		}
	}
	// The sprite's red, shown in the first scene only, has its entry.
	EXPECT_EQ(colourAt(shown.palettes[0], shown.screens[0][size_t(12) * 64 + 2]),
	          (Colour{255, 0, 0}));

	args.push_back("--dither");
	EXPECT_EQ(runZirn(dir.path(), args).exitStatus, 0);
}

// More frames than a span holds (250), with a cut at frame 180 between two
// slow pans over gradients of thousands of colours: the first span ends at
// the cut, where the whole picture changes anyway, so the palette changes
// there and nowhere else, and the second scene is shown in a palette of its
// own colours from its first frame on.
TEST(EncodeQuantize, AFullSpanEndsAtItsCut) {
	constexpr int W = 32, H = 24, FRAMES = 300, CUT = 180;
	const Clip c = rgbClip("Cut", Input::RAW, W, H, FRAMES, [&](int x, int y, int t) {
		if (t < CUT) {
			return Colour{uint8_t(40 + x + t / 4), uint8_t(20 + 6 * y), uint8_t(200 - 2 * x)};
		}
		return Colour{uint8_t(250 - 5 * y), uint8_t(90 + 3 * x), uint8_t(10 + 2 * (x + t - CUT) % 60)};
	});
	const Shown shown = encodeQuantized(c);
	ASSERT_EQ(shown.screens.size(), size_t(FRAMES));
	for (size_t t = 0; t < FRAMES; ++t) {
		EXPECT_GE(psnr(c.rgb[t], shown.screens[t], shown.palettes[t]), 34.0) << "frame " << t;
		if (t > 0) {
			EXPECT_EQ(shown.palettes[t] != shown.palettes[t - 1], t == CUT) << "frame " << t;
		}
	}
}

// A slow pan, one pixel a frame for 300 frames, across a picture of four
// smooth regions of hundreds of colours each that enter the frame one after
// another: a warm one, a sea, a green one, and a magenta one that comes in
// only at frame 253. Every frame must show the colours that have entered.
// A pixel whose colour moved one pixel left keeps its index within one
// palette; where the palette changes, a colour that both palettes hold is
// at the same index, and nearly every pixel shown in such a colour keeps it.
TEST(EncodeQuantize, PanBringsInColours) {
	constexpr int W = 48, H = 32, FRAMES = 300;
	const auto picture = [](int x, int y) -> Colour {
		if (x < 150) {
			return {uint8_t(100 + x / 2), uint8_t(40 + 3 * y), 20};
		}
		if (x < 220) {
			return {10, uint8_t(60 + 3 * y), uint8_t(100 + (x - 150) * 2)};
		}
		if (x < 300) {
			return {uint8_t(30 + (x - 220)), uint8_t(160 + y * 2), 40};
		}
		return {uint8_t(200 + y), 20, uint8_t(120 + (x - 300) * 2)};
	};
	const Clip c = rgbClip("Pan", Input::RAW, W, H, FRAMES,
	                       [&](int x, int y, int t) { return picture(x + t, y); });
	const Shown shown = encodeQuantized(c);
	ASSERT_EQ(shown.screens.size(), size_t(FRAMES));

	int paletteChanges = 0;
	for (size_t t = 0; t < FRAMES; ++t) {
		EXPECT_GE(psnr(c.rgb[t], shown.screens[t], shown.palettes[t]), 36.0) << "frame " << t;
		if (t == 0) {
			continue;
		}
		const bool newPalette = shown.palettes[t] != shown.palettes[t - 1];
		paletteChanges += newPalette;
		// The same colours as one pixel further right the frame before.
		int inKeptColours = 0, moved = 0;
		for (int y = 0; y < H; ++y) {
			for (int x = 0; x + 1 < W; ++x) {
				const uint8_t now = shown.screens[t][size_t(y) * W + x];
				const uint8_t before = shown.screens[t - 1][size_t(y) * W + x + 1];
				if (colourAt(shown.palettes[t], before) == colourAt(shown.palettes[t - 1], before)) {
					++inKeptColours;
					moved += now != before;
				}
			}
		}
		if (!newPalette) {
			EXPECT_EQ(moved, 0) << "frame " << t;
			continue;
		}
		EXPECT_LE(moved, inKeptColours / 8) << "frame " << t << ", at a new palette";
		EXPECT_GE(inKeptColours, (W - 1) * H / 2) << "frame " << t << ", at a new palette";
		const Palette &was = shown.palettes[t - 1], &is = shown.palettes[t];
		for (int i = 0; i < 256; ++i) {
			for (int j = 0; j < 256; ++j) {
				EXPECT_FALSE(i != j && colourAt(was, uint8_t(i)) == colourAt(is, uint8_t(j)) &&
				             colourAt(is, uint8_t(i)) != colourAt(was, uint8_t(i)))
				    << "frame " << t << ": the colour of entry " << i << " moved to entry " << j;
			}
		}
	}
	EXPECT_GE(paletteChanges, 1) << "one palette can hardly hold all four regions well";
	EXPECT_LE(paletteChanges, 3);
}

// --- Errors ---------------------------------------------------------------

struct ErrorCase {
	const char *name;
	std::function<void(const std::string &dir)> inputs;
	std::vector<std::string> arguments; // after "encode"
	std::string stdIn;
	std::string message; // the whole of standard error
};

std::ostream &operator<<(std::ostream &os, const ErrorCase &c) { return os << c.name; }

Bytes greyImage(int w, int h, int colours) {
	Bytes rgb(size_t(w) * h * 3);
	for (size_t i = 0; i < size_t(w) * h; ++i) {
		rgb[3 * i] = uint8_t(i % colours);
		rgb[3 * i + 1] = uint8_t(i % colours / 256);
	}
	return rgb;
}

void writePng(const std::string &path, int w, int h, int colours = 4) {
	zirntest::writeFile(path, zirntest::rgbPng(w, h, greyImage(w, h, colours)));
}

// The PNG of writePng with one bit of its image chunk's checksum flipped.
Bytes pngWithWrongImageChecksum(int w, int h) {
	Bytes png = zirntest::rgbPng(w, h, greyImage(w, h, 4));
	const std::string bytes(png.begin(), png.end());
	const size_t tag = bytes.find("IDAT");
	const size_t length = size_t(png[tag - 4]) << 24 | size_t(png[tag - 3]) << 16 |
	                      size_t(png[tag - 2]) << 8 | png[tag - 1];
	png.at(tag + 4 + length + 3) ^= 1;
	return png;
}

const ErrorCase ERROR_CASES[] = {
    {"PngOfAnotherSize",
     [](const std::string &d) {
	     writePng(d + "/a.png", 8, 8);
	     writePng(d + "/b.png", 9, 8);
     },
     {"-o", "out.zirn", "a.png", "b.png"}, "",
     "zirn: 'b.png': is 9x8, but the movie is 8x8 (from 'a.png')\n"},
    {"TooManyColours", [](const std::string &d) { writePng(d + "/a.png", 20, 20, 300); },
     {"-o", "out.zirn", "a.png"}, "",
     "zirn: 'a.png': frame 0 has more than 256 colours; add --quantize to reduce them (lossy)\n"},
    {"MissingInput", [](const std::string &) {}, {"-o", "out.zirn", "missing.png"}, "",
     "zirn: 'missing.png': cannot be read: No such file or directory\n"},
    {"NotAnImage",
     [](const std::string &d) { zirntest::writeFile(d + "/notes.txt", Bytes{'h', 'i', '\n'}); },
     {"-o", "out.zirn", "notes.txt"}, "",
     "zirn: 'notes.txt': is neither a PNG nor a GIF file (for raw RGB24 frames, give --raw WxH)\n"},
    {"BrokenPng",
     [](const std::string &d) {
	     writePng(d + "/a.png", 8, 8);
	     Bytes png = zirntest::rgbPng(8, 8, greyImage(8, 8, 4));
	     png.resize(png.size() - 30);
	     zirntest::writeFile(d + "/b.png", png);
     },
     {"-o", "out.zirn", "a.png", "b.png"}, "", "zirn: 'b.png': is not a PNG that can be read: "},
    {"PngChecksumWrong",
     [](const std::string &d) {
	     writePng(d + "/a.png", 8, 8);
	     zirntest::writeFile(d + "/b.png", pngWithWrongImageChecksum(8, 8));
     },
     {"-o", "out.zirn", "a.png", "b.png"}, "",
     "zirn: 'b.png': is not a PNG that can be read: invalid chunk checksum\n"},
    {"EmptyDirectory",
     [](const std::string &d) { std::filesystem::create_directory(d + "/frames"); },
     {"-o", "out.zirn", "frames"}, "", "zirn: 'frames': holds no .png files\n"},
    {"PatternMatchingNothing", [](const std::string &) {}, {"-o", "out.zirn", "f*.png"}, "",
     "zirn: 'f*.png': matches no file\n"},
    {"UnwritableOutput", [](const std::string &d) { writePng(d + "/a.png", 8, 8); },
     {"-o", "no-dir/out.zirn", "a.png"}, "",
     "zirn: 'no-dir/out.zirn': cannot be written: No such file or directory\n"},
    // Opening a FIFO blocks until a reader comes: it is refused unopened.
    {"OutputToAFifoWithoutReader",
     [](const std::string &d) {
	     writePng(d + "/a.png", 8, 8);
	     ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
     },
     {"-o", "fifo", "a.png"}, "",
     "zirn: 'fifo': cannot take a movie: its frame count is written last, so it must be a file, "
     "not a pipe\n"},
    {"FullDisk", [](const std::string &d) { writePng(d + "/a.png", 8, 8); },
     {"-o", "/dev/full", "a.png"}, "",
     "zirn: '/dev/full': cannot be written: No space left on device\n"},
    {"StandardInputWithoutRaw", [](const std::string &) {}, {"-o", "out.zirn", "-"}, "x",
     "zirn: '-': standard input holds raw RGB24 frames only: give their size with --raw WxH\n"},
    {"BadRawSize", [](const std::string &) {}, {"-o", "out.zirn", "--raw", "320", "-"}, "x",
     "zirn: --raw 320: give the frame size as WxH, e.g. --raw 320x200\n"},
    {"RawEndsInsideAFrame", [](const std::string &) {}, {"-o", "out.zirn", "--raw", "2x2", "-"},
     std::string(12 + 5, 'a'),
     "zirn: '-': ends inside frame 1 (5 of 12 bytes); is --raw 2x2 the frames' size?\n"},
    {"MoreFramesThanAMovieHolds", [](const std::string &) {},
     {"-o", "out.zirn", "--raw", "1x1", "-"}, std::string(3 * 65536, 'a'),
     "zirn: '-': brings frame 65536; a movie holds at most 65535 frames\n"},
    {"NoFrames", [](const std::string &) {}, {"-o", "out.zirn", "--raw", "2x2", "-"}, "",
     "zirn: no input frames\n"},
};

class EncodeError : public testing::TestWithParam<ErrorCase> {};

std::vector<std::string> entries(const std::string &dir) {
	std::vector<std::string> names;
	for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
		names.push_back(entry.path().filename().string());
	}
	std::sort(names.begin(), names.end());
	return names;
}

TEST_P(EncodeError, SaysWhatIsWrongAndLeavesNoFile) {
	const ErrorCase &c = GetParam();
	zirntest::TempDir dir;
	c.inputs(dir.path());
	const auto before = entries(dir.path());
	std::vector<std::string> args = {"encode"};
	args.insert(args.end(), c.arguments.begin(), c.arguments.end());
	const auto run = runZirn(dir.path(), args, c.stdIn);
	EXPECT_EQ(run.exitStatus, 2);
	EXPECT_EQ(run.err.substr(0, c.message.size()), c.message);
	EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
	EXPECT_EQ(run.out, "");
	EXPECT_EQ(entries(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, EncodeError, testing::ValuesIn(ERROR_CASES),
                         [](const testing::TestParamInfo<ErrorCase> &info) {
	                         return std::string(info.param.name);
                         });

// --- Progress ---------------------------------------------------------------

// On a terminal (script(1) gives the command one) progress is drawn on
// standard error, and cleared at the end; elsewhere nothing is said.
TEST(EncodeProgress, IsShownOnATerminalOnly) {
	const Clip c = rgbClip("Progress", Input::RGB_PNG, 8, 8, 5,
	                       [](int x, int y, int t) { return Colour{uint8_t(x + t), uint8_t(y), 0}; });
	zirntest::TempDir dir;
	std::string input;
	writeInputs(c, dir.path(), input);
	const auto run = zirntest::runProgram(
	    "/usr/bin/script", dir.path(),
	    {"-qec", std::string(ZIRN_PATH) + " encode -o movie.zirn frames", "/dev/null"});
	EXPECT_EQ(run.exitStatus, 0) << run.out;
	EXPECT_NE(run.out.find("\rencoding: 5 of 5"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("\r\033[K"), std::string::npos) << run.out;
	// Then one line says what was made.
	const std::string summary =
	    "zirn: 'movie.zirn': 5 frames (0.20 s at 40 ms a frame), " +
	    std::to_string(std::filesystem::file_size(dir.file("movie.zirn"))) + " bytes, made in ";
	EXPECT_NE(run.out.find("\r\033[K" + summary), std::string::npos) << run.out;

	// Raw frames from a file: their number is known from its size.
	std::string raw;
	for (const Bytes &frame : c.rgb) {
		raw.append(frame.begin(), frame.end());
	}
	zirntest::writeFile(dir.file("frames.rgb"), Bytes(raw.begin(), raw.end()));
	const auto rawRun = zirntest::runProgram(
	    "/usr/bin/script", dir.path(),
	    {"-qec", std::string(ZIRN_PATH) + " encode --raw 8x8 -o raw.zirn frames.rgb", "/dev/null"});
	EXPECT_EQ(rawRun.exitStatus, 0) << rawRun.out;
	EXPECT_NE(rawRun.out.find("\rencoding: 5 of 5"), std::string::npos) << rawRun.out;

	for (const std::vector<std::string> &args :
	     {std::vector<std::string>{"encode", "-o", "movie.zirn", "frames"},
	      {"encode", "--raw", "8x8", "-o", "raw.zirn", "frames.rgb"}}) {
		const auto quiet = runZirn(dir.path(), args);
		EXPECT_EQ(quiet.exitStatus, 0);
		EXPECT_EQ(quiet.err, "");
	}
}

// --- Interlaced PNGs -------------------------------------------------------

// Rows of random pixels of the kind, as the PNG format stores them: samples
// of under 8 bits at random, wider pixels drawn from 64 random ones (so that
// an image keeps to the 256 colours a movie has).
Bytes randomRows(const zirntest::PngKind &kind, std::mt19937 &random) {
	static const std::map<int, int> channels = {{0, 1}, {2, 3}, {3, 1}, {4, 2}, {6, 4}};
	const size_t pixelBits = size_t(channels.at(kind.colourType)) * kind.bitDepth;
	const size_t stride = (size_t(kind.width) * pixelBits + 7) / 8;
	Bytes rows(stride * kind.height);
	if (pixelBits < 8) {
		for (uint8_t &b : rows) {
			b = uint8_t(random());
		}
		return rows;
	}
	const size_t pixelBytes = pixelBits / 8;
	Bytes table(64 * pixelBytes);
	for (uint8_t &b : table) {
		b = uint8_t(random());
	}
	for (size_t y = 0; y < size_t(kind.height); ++y) {
		for (size_t x = 0; x < size_t(kind.width); ++x) {
			const size_t pick = random() % 64;
			std::copy_n(&table[pick * pixelBytes], pixelBytes, &rows[y * stride + x * pixelBytes]);
		}
	}
	return rows;
}

// An interlaced PNG makes the movie its image makes without interlacing,
// whatever its kind: each of the seven passes' pixels lands in its place,
// on small images whose passes leave some rows or columns out entirely.
TEST(EncodePng, InterlacedMakesTheSameMovie) {
	const struct {
		const char *name;
		zirntest::PngKind kind;
	} cases[] = {
	    {"1x1 RGB", {1, 1, 2, 8}},
	    {"3x17 RGB", {3, 17, 2, 8}},
	    {"13x11 grey", {13, 11, 0, 8}},
	    {"29x9 grey of 1 bit", {29, 9, 0, 1}},
	    {"37x23 grey and alpha of 16 bits", {37, 23, 4, 16}},
	    {"21x10 RGBA", {21, 10, 6, 8}},
	    {"19x13 RGBA of 16 bits", {19, 13, 6, 16}},
	    {"1x1 indexed of 1 bit", {1, 1, 3, 1}},
	    {"27x16 indexed of 2 bits", {27, 16, 3, 2}},
	    {"33x5 indexed of 4 bits", {33, 5, 3, 4}},
	    {"10x9 indexed", {10, 9, 3, 8}},
	};
	std::mt19937 random(20);
	zirntest::TempDir dir;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const Bytes rows = randomRows(c.kind, random);
		const int entries = c.kind.colourType == 3 ? 1 << c.kind.bitDepth : 0;
		zirntest::PngKind interlaced = c.kind;
		interlaced.interlaced = true;
		zirntest::writeFile(dir.file("flat.png"),
		                    zirntest::pngOf(c.kind, rows, zirntest::distinctPalette(), entries));
		zirntest::writeFile(dir.file("adam7.png"),
		                    zirntest::pngOf(interlaced, rows, zirntest::distinctPalette(), entries));
		std::string shown[2];
		for (const std::string name : {"flat", "adam7"}) {
			const auto run = runZirn(dir.path(), {"encode", "-o", name + ".zirn", name + ".png"});
			ASSERT_EQ(run.exitStatus, 0) << run.err;
			const auto frames =
			    runZirn(dir.path(), {"frames", name + ".zirn", "--format", "rgb24", "-o", "-"});
			ASSERT_EQ(frames.exitStatus, 0) << frames.err;
			shown[name == "adam7"] = frames.out;
		}
		EXPECT_EQ(shown[0].size(), size_t(c.kind.width) * c.kind.height * 3);
		EXPECT_TRUE(shown[1] == shown[0]) << "the interlaced PNG shows other pixels";
		EXPECT_EQ(zirntest::readFile(dir.file("adam7.zirn")),
		          zirntest::readFile(dir.file("flat.zirn")));
	}
}

// --- A GIF's own timing -------------------------------------------------------

// Frame n of the movie shows at n x 4/100 s what the GIF shows then: frames
// of 2/100 s are dropped in turns, longer ones repeated, and a delay below
// 2/100 s is the 1/10 s browsers give it. --keep-all-frames keeps each once.
TEST(EncodeGif, KeepsTheGifsTiming) {
	const int delays[] = {2, 2, 2, 2, 8, 1};
	std::vector<zirntest::GifImage> images;
	for (int i = 0; i < 6; ++i) {
		zirntest::GifImage image{0, 0, 4, 4, Bytes(16, uint8_t(10 * (i + 1)))};
		image.delay = delays[i];
		images.push_back(image);
	}
	zirntest::TempDir dir;
	zirntest::writeFile(dir.file("clip.gif"),
	                    zirntest::animatedGif(4, 4, rampPalette(0), 0, images));
	const struct {
		std::vector<std::string> options;
		std::vector<int> shown; // the GIF frame each movie frame shows
		std::string err;
	} cases[] = {
	    {{}, {0, 2, 4, 4, 5, 5, 5},
	     "zirn: 'clip.gif': its 6 frames become 7 at the movie's 40 ms a frame, to keep its "
	     "timing: 2 dropped, 2 repeated (--keep-all-frames keeps each frame once)\n"},
	    {{"--keep-all-frames"}, {0, 1, 2, 3, 4, 5}, ""},
	};
	for (const auto &c : cases) {
		std::vector<std::string> args = {"encode", "-o", "movie.zirn", "clip.gif"};
		args.insert(args.end(), c.options.begin(), c.options.end());
		const auto run = runZirn(dir.path(), args);
		ASSERT_EQ(run.exitStatus, 0) << run.err;
		EXPECT_EQ(run.err, c.err);
		const Shown shown = decodeMovie(dir.file("movie.zirn"));
		std::vector<int> frames;
		for (const Bytes &screen : shown.screens) {
			EXPECT_EQ(screen, Bytes(16, screen[0]));
			frames.push_back(screen[0] / 10 - 1);
		}
		EXPECT_EQ(frames, c.shown);
	}
}

// What pictures dropped for the timing changed still reaches the movie: every
// frame shows what the GIF shows at its time, on any number of threads.
TEST(EncodeGif, FramesDroppedForTheTimingLeaveTheirChanges) {
	constexpr int W = 160, H = 120;
	const ComposedGif gif =
	    smallImagesGif(W, H, 60, 20, [](int i) { return i % 5 == 0 ? 8 : i % 5 == 4 ? 4 : 2; });
	zirntest::TempDir dir;
	zirntest::writeFile(dir.file("clip.gif"), gif.file);
	std::vector<Bytes> want; // frame n shows the image showing at n x 4/100 s
	int start = 0;
	for (size_t i = 0; i < gif.delays.size(); ++i) {
		const int end = start + gif.delays[i];
		for (int t = int(want.size()) * 4; t < end; t += 4) {
			want.push_back(gif.shown[i]);
		}
		start = end;
	}
	// On one thread and four, and with keyframes among the changes.
	const std::vector<std::string> options[] = {{"-j", "1"}, {"-j", "4"}, {"--keyframe-interval", "5"}};
	std::string movies[3];
	for (int k = 0; k < 3; ++k) {
		std::vector<std::string> args = {"encode", "-o", "movie.zirn", "clip.gif"};
		args.insert(args.end(), options[k].begin(), options[k].end());
		const auto run = runZirn(dir.path(), args);
		ASSERT_EQ(run.exitStatus, 0) << run.err;
		EXPECT_NE(run.err.find(" dropped, "), std::string::npos) << run.err;
		movies[k] = zirntest::readFile(dir.file("movie.zirn"));
		const Shown shown = decodeMovie(dir.file("movie.zirn"));
		ASSERT_EQ(shown.screens.size(), want.size());
		for (size_t n = 0; n < want.size(); ++n) {
			EXPECT_TRUE(colourImage(shown.screens[n], shown.palettes[n]) == want[n]) << "frame " << n;
		}
	}
	const Layout layout = layoutOf(movies[2]);
	const size_t keyframes = size_t(std::count_if(layout.records.begin() + 1, layout.records.end(),
	                                              [](const Record &r) { return r.type == 2; }));
	EXPECT_GE(keyframes, want.size() / 10);
	EXPECT_TRUE(movies[0] == movies[1]) << "other bytes on 4 threads";
}

// --- Keyframes ---------------------------------------------------------------

// Whether record r replaces the image with bytes that fill all of the
// player's buffer of `bufferBytes` (a type-2 stream that inflates to
// exactly that, rows of 0 below the coded ones, or a type 4 of that size):
// after it, nothing before matters.
bool fillsTheWholeBuffer(const std::string &movie, const Record &r, size_t bufferBytes, size_t coded) {
	if (!r.hasFrame || (r.type != 2 && r.type != 4)) {
		return false;
	}
	const auto *payload = reinterpret_cast<const Bytef *>(movie.data() + r.payload);
	if (r.type == 4) {
		return r.size == bufferBytes;
	}
	Bytes inflated(bufferBytes + 1);
	uLongf size = uLongf(inflated.size());
	if (uncompress(inflated.data(), &size, payload, r.size) != Z_OK || size != bufferBytes) {
		return false;
	}
	return std::all_of(inflated.begin() + ptrdiff_t(coded), inflated.begin() + ptrdiff_t(size),
	                   [](uint8_t b) { return b == 0; });
}

// A keyframe at least every N frames (--keyframe-interval, 250 by default,
// 0 for none but the first), also where the picture repeats; the frames
// shown are those of the movie without keyframes, and zirn check finds
// nothing wrong.
TEST(EncodeKeyframes, EveryNFramesOneAfterWhichNothingBeforeMatters) {
	constexpr int w = 32, h = 20;
	zirntest::TempDir dir;
	const struct {
		std::vector<std::string> options;
		int frames;
		std::vector<size_t> keyframes;
	} cases[] = {
	    {{"--keyframe-interval", "8"}, 30, {8, 16, 24}},
	    {{"--keyframe-interval", "8", "--scale-mode", "interlaced"}, 30, {8, 16, 24}},
	    {{"--keyframe-interval", "8", "--scale-mode", "double-height"}, 30, {8, 16, 24}},
	    {{"--keyframe-interval", "0"}, 30, {}},
	    {{}, 260, {250}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.options));
		// A square moving over a still background, standing still from
		// frame 14 to 18.
		const Clip clip = rgbClip("Keyframes", Input::RAW, w, h, c.frames, [](int x, int y, int t) {
			const int at = std::clamp(t, 14, 18) == t ? 14 : t;
			const bool square = x >= at % 24 && x < at % 24 + 6 && y >= 4 && y < 10;
			return square ? Colour{250, 40, 40} : Colour{uint8_t(x / 4 * 30), uint8_t(y / 4 * 40), 90};
		});
		std::string input;
		std::vector<std::string> args = {"encode", "-o", "movie.zirn"};
		args.insert(args.end(), c.options.begin(), c.options.end());
		const std::vector<std::string> inputs = writeInputs(clip, dir.path(), input);
		args.insert(args.end(), inputs.begin(), inputs.end());
		const auto run = runZirn(dir.path(), args, input);
		ASSERT_EQ(run.exitStatus, 0) << run.err;
		std::vector<std::string> plainArgs = {"encode", "-o", "plain.zirn", "--keyframe-interval", "0"};
		const auto mode = std::find(c.options.begin(), c.options.end(), "--scale-mode");
		plainArgs.insert(plainArgs.end(), mode, c.options.end());
		plainArgs.insert(plainArgs.end(), inputs.begin(), inputs.end());
		ASSERT_EQ(runZirn(dir.path(), plainArgs, input).exitStatus, 0);

		const std::string movie = zirntest::readFile(dir.file("movie.zirn"));
		const Layout layout = layoutOf(movie);
		const size_t coded = layout.flags ? size_t(w) * (h / 2) : size_t(w) * h;
		std::vector<size_t> keyframes;
		for (size_t t = 1; t < layout.records.size(); ++t) {
			if (fillsTheWholeBuffer(movie, layout.records[t], size_t(w) * h, coded)) {
				keyframes.push_back(t);
			}
		}
		EXPECT_EQ(keyframes, c.keyframes);
		const auto frames = runZirn(dir.path(), {"frames", "movie.zirn", "--format", "rgb24", "-o", "-"});
		const auto plain = runZirn(dir.path(), {"frames", "plain.zirn", "--format", "rgb24", "-o", "-"});
		EXPECT_EQ(frames.exitStatus, 0);
		EXPECT_EQ(frames.out.size(), size_t(c.frames) * w * h * 3);
		EXPECT_TRUE(frames.out == plain.out);
		const auto check = runZirn(dir.path(), {"check", "movie.zirn"});
		EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
	}
}

// --- The demo ---------------------------------------------------------------

TEST(Demo, IsAMovieThePlayerPlaysWhole) {
	zirntest::TempDir dir;
	const auto run = runZirn(dir.path(), {"demo", "-o", "demo.zirn"});
	ASSERT_EQ(run.exitStatus, 0) << run.err;
	const Layout layout = layoutOf(zirntest::readFile(dir.file("demo.zirn")));
	EXPECT_EQ(layout.width, 320);
	EXPECT_EQ(layout.height, 200);
	EXPECT_GE(layout.frames, 100);
	const Shown shown = decodeMovie(dir.file("demo.zirn"));
	ASSERT_EQ(shown.screens.size(), layout.frames);
	// It moves, and it ends in black.
	EXPECT_NE(shown.screens[0], shown.screens[10]);
	const Palette &last = shown.palettes.back();
	EXPECT_TRUE(std::all_of(last.begin(), last.end(), [](uint8_t v) { return v == 0; }));
	const auto played = zirntest::runPlayer(dir.path(), {"demo.zirn"});
	EXPECT_EQ(played.exitStatus, 0);
	EXPECT_NE(played.log.find("frames_count " + std::to_string(layout.frames) +
	                          " width 320 height 200 ticks 40\n"),
	          std::string::npos);
}

} // namespace
