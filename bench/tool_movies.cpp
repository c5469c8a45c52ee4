// SPDX-License-Identifier: MIT
// The movies and reference files of bench/tool.sh, which measures zirn info,
// zirn frames and zirn gif:
//   zirn-bench-tool movie KIND WIDTH HEIGHT FRAMES OUT.zirn
//       KIND: scene (a scrolling, partly changing scene), sprites (a still
//       background with sprites moving over it), noise (noise-like frames)
//   zirn-bench-tool plain-gif MOVIE OUT.gif
//       the movie as a GIF of every frame whole, the input of gifsicle -O3
//   zirn-bench-tool decode MOVIE
//       decodes every frame as the player does, without a window or wait
#include "content.h"
#include "gifwriter.h"
#include "shownframes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using zirn::Bytes;
using zirnbench::hash;

// The images of one kind of content, frame by frame.
class Content {
public:
	Content(const std::string &kind, uint16_t width, uint16_t height)
	    : kind(kind), width(width), height(height), scene(zirnbench::Geometry{"", width, height, 0},
	                                                      SCENE_PERIOD) {}
	Bytes image(int t) const {
		if (kind == "scene") {
			// The scene repeats, so that a long movie needs no long texture.
			return scene.image(t % SCENE_PERIOD);
		}
		if (kind == "sprites") {
			return sprites(t);
		}
		return noise(t);
	}
	// Noise-like frames do not fit block coding: they are whole zlib frames.
	bool blockCoded() const { return kind != "noise"; }

private:
	static constexpr int SCENE_PERIOD = 100;

	Bytes sprites(int t) const {
		Bytes img(size_t(width) * height);
		for (int y = 0; y < height; ++y) {
			for (int x = 0; x < width; ++x) {
				img[size_t(y) * width + x] = uint8_t(16 + ((x / 24 + y / 16) % 5) * 20 + (y * 8 / height));
			}
		}
		// Eight 16 x 16 sprites bouncing along their own lines.
		for (int s = 0; s < 8; ++s) {
			const int spanX = width - 16, spanY = height - 16;
			int x = (s * 37 + t * (2 + s % 3)) % (2 * spanX);
			int y = (s * 53 + t * (1 + s % 2)) % (2 * spanY);
			x = x < spanX ? x : 2 * spanX - x;
			y = y < spanY ? y : 2 * spanY - y;
			for (int r = 0; r < 16; ++r) {
				for (int c = 0; c < 16; ++c) {
					const int dr = r - 8, dc = c - 8;
					if (dr * dr + dc * dc < 60) {
						img[size_t(y + r) * width + x + c] = uint8_t(200 + s * 6 + (r + c) % 3);
					}
				}
			}
		}
		return img;
	}

	Bytes noise(int t) const {
		Bytes img(size_t(width) * height);
		for (size_t i = 0; i < img.size(); ++i) {
			img[i] = uint8_t(hash(uint32_t(i), uint32_t(t), 5) & 63);
		}
		return img;
	}

	std::string kind;
	uint16_t width, height;
	zirnbench::Scene scene;
};

int writeMovie(const std::string &kind, uint16_t width, uint16_t height, int frames,
               const char *path) {
	if (kind != "scene" && kind != "sprites" && kind != "noise") {
		fprintf(stderr, "zirn-bench-tool: no content '%s'\n", kind.c_str());
		return 2;
	}
	const Content content(kind, width, height);
	zirn::MovieWriter w;
	if (!w.open(path)) {
		perror(path);
		return 1;
	}
	zirnbench::startMovie(w, width, height, uint16_t(frames));
	Bytes prev(size_t(width) * height, 0);
	for (int t = 0; t < frames; ++t) {
		zirnbench::writePaletteSlot(w, t);
		const Bytes img = content.image(t);
		if (content.blockCoded()) {
			w.frame(13, zirn::blockPayload(zirn::encodeBlocks(prev, img, width, height)));
		} else {
			w.frame(2, zirn::zlibCompress(img));
		}
		prev = img;
	}
	if (!w.close()) {
		fprintf(stderr, "zirn-bench-tool: could not write '%s'\n", path);
		return 1;
	}
	return 0;
}

int writePlainGif(const char *movie, const char *path) {
	zirn::ShownFrames frames(movie);
	FILE *out = fopen(path, "wb");
	if (!out) {
		perror(path);
		return 1;
	}
	zirn::GifWriter gif([out](const uint8_t *b, size_t n) { fwrite(b, 1, n, out); },
	                    frames.width(), frames.height(), 1, 4, zirn::GifWriter::WHOLE);
	while (frames.next()) {
		gif.addFrame(frames.pixels(), frames.palette());
	}
	gif.finish();
	return fclose(out) == 0 ? 0 : 1;
}

int decode(const char *movie) {
	zirn::ShownFrames frames(movie);
	uint32_t n = 0;
	while (frames.next()) {
		++n;
	}
	return n == frames.framesCount() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
	const std::string mode = argc > 1 ? argv[1] : "";
	try {
		if (mode == "movie" && argc == 7) {
			return writeMovie(argv[2], uint16_t(atoi(argv[3])), uint16_t(atoi(argv[4])),
			                  atoi(argv[5]), argv[6]);
		}
		if (mode == "plain-gif" && argc == 4) {
			return writePlainGif(argv[2], argv[3]);
		}
		if (mode == "decode" && argc == 3) {
			return decode(argv[2]);
		}
	} catch (const std::exception &e) {
		fprintf(stderr, "zirn-bench-tool: %s\n", e.what());
		return 1;
	}
	fprintf(stderr, "usage: zirn-bench-tool movie KIND WIDTH HEIGHT FRAMES OUT.zirn\n"
	                "       zirn-bench-tool plain-gif MOVIE OUT.gif\n"
	                "       zirn-bench-tool decode MOVIE\n");
	return 2;
}
