// SPDX-License-Identifier: MIT
#include "hostilefixtures.h"

#include "imagefiles.h"
#include "moviewriter.h"

#include <gif_lib.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

namespace zirntest {

namespace {

using zirn::Bytes;
using zirn::MovieWriter;

zirn::Palette greys() {
	zirn::Palette p{};
	for (size_t i = 0; i < p.size(); ++i) {
		p[i] = uint8_t(i / 3);
	}
	return p;
}

zirn::MovieHeader header(uint16_t width, uint16_t height, uint16_t frames, uint8_t flags = 0) {
	zirn::MovieHeader h;
	h.width = width;
	h.height = height;
	h.framesCount = frames;
	h.flags = flags;
	return h;
}

// A zlib stream of `size` zero bytes, made a megabyte at a time.
Bytes zlibOfZeros(size_t size) {
	z_stream zs{};
	if (deflateInit(&zs, 9) != Z_OK) {
		throw std::runtime_error("zlib cannot be set up");
	}
	const Bytes zeros(1 << 20, 0);
	Bytes out;
	uint8_t buffer[1 << 16];
	for (size_t left = size;;) {
		const size_t n = std::min(left, zeros.size());
		left -= n;
		zs.next_in = const_cast<uint8_t *>(zeros.data());
		zs.avail_in = uInt(n);
		const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
		int result;
		do {
			zs.next_out = buffer;
			zs.avail_out = sizeof(buffer);
			result = deflate(&zs, flush);
			out.insert(out.end(), buffer, buffer + (sizeof(buffer) - zs.avail_out));
		} while (zs.avail_out == 0);
		if (flush == Z_FINISH) {
			deflateEnd(&zs);
			if (result != Z_STREAM_END) {
				throw std::runtime_error("zlib did not finish its stream");
			}
			return out;
		}
	}
}

void writeMovie(const std::string &path, const zirn::MovieHeader &h,
                const std::function<void(MovieWriter &)> &records) {
	MovieWriter w;
	if (!w.open(path)) {
		throw std::runtime_error("cannot write " + path);
	}
	w.header(h);
	w.noSound();
	records(w);
	if (!w.close()) {
		throw std::runtime_error("cannot write " + path);
	}
}

// Three small records, whatever the header claims.
void threeRecords(MovieWriter &w) {
	w.palette(greys());
	w.frame(4, Bytes(16, 7));
	w.noPalette();
	w.noFrame();
	w.noPalette();
	w.frame(5, Bytes(16, 1));
}

// A GIF screen with one-pixel images, every other one to be restored
// afterwards: what its header claims is all there is to it. With
// `ownColours` the first brings a colour table of its own, which turns the
// screen into colours (RGB) from there on.
Bytes tinyImagesGif(int side, int images, bool ownColours = false) {
	std::vector<GifImage> list;
	for (int i = 0; i < images; ++i) {
		GifImage image;
		image.left = i;
		image.top = i;
		image.width = image.height = 1;
		image.indices = {uint8_t(i)};
		image.disposal = i % 2 ? DISPOSE_PREVIOUS : DISPOSE_DO_NOT;
		image.localColours = ownColours && i == 0;
		image.colours = greys();
		list.push_back(image);
	}
	return animatedGif(side, side, greys(), 0, list);
}

} // namespace

void writeHostileFixtures(const std::string &dir) {
	const auto file = [&](const char *name) { return dir + "/" + name; };
	writeMovie(file("huge.zirn"), header(65535, 65535, 65535), threeRecords);
	writeMovie(file("past.zirn"), header(4097, 4096, 3), threeRecords);
	writeMovie(file("at.zirn"), header(4096, 4096, 65535), threeRecords);
	writeMovie(file("wide.zirn"), header(18432, 16384, 3), [](MovieWriter &w) {
		w.palette(greys());
		w.frame(4, Bytes(16, 7));
	});
	// Each record after the first shows the same screen image, expanded once.
	writeMovie(file("repeats.zirn"), header(4096, 4096, 65535, FLAG_DOUBLE_HEIGHT),
	           [](MovieWriter &w) {
		           w.palette(greys());
		           w.frame(2, zlibOfZeros(4096 * 2048));
		           for (int i = 1; i < 65535; ++i) {
			           w.noPalette();
			           w.noFrame();
		           }
	           });
	// Each record's frame chunk is 16 bytes of a zlib stream that fails at
	// once, yet each costs a pass over the image.
	writeMovie(file("tiny-frames.zirn"), header(4096, 4096, 65535), [](MovieWriter &w) {
		for (int i = 0; i < 65535; ++i) {
			w.noPalette();
			w.frame(2, Bytes(16, 7));
		}
	});
	writeMovie(file("zlibbomb.zirn"), header(64, 64, 1), [](MovieWriter &w) {
		w.noPalette();
		w.frame(2, zlibOfZeros(size_t(256) << 20));
	});
	writeFile(file("screen-at.gif"), tinyImagesGif(4096, 4));
	writeFile(file("screen-past.gif"), tinyImagesGif(16384, 40));
	writeFile(file("screen-own.gif"), tinyImagesGif(4096, 40, true));
	writeFile(file("past.png"),
	          indexedPng(4097, 4096, Bytes(size_t(4097) * 4096, 0), greys(), 2, 1));
	const Bytes black(size_t(4096) * 4096 * 3, 0);
	writeFile(file("at.png"), rgbPng(4096, 4096, black));
	PngKind adam7{4096, 4096, 2, 8, true};
	writeFile(file("at-adam7.png"), pngOf(adam7, black));
	writeFile(file("short.raw"), Bytes(1000, 9));
}

} // namespace zirntest
