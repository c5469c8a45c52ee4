// SPDX-License-Identifier: MIT
// Writes the hostile files of bench/limits.sh into a directory: tiny movies,
// GIFs, PNGs and raw streams whose headers claim far more than they hold.
//   zirn-bench-hostile DIR
#include "imagefiles.h"
#include "moviewriter.h"

#include <gif_lib.h>
#include <zlib.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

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
	deflateInit(&zs, 9);
	const Bytes zeros(1 << 20, 0);
	Bytes out;
	uint8_t buffer[1 << 16];
	for (size_t left = size;;) {
		const size_t n = std::min(left, zeros.size());
		left -= n;
		zs.next_in = const_cast<uint8_t *>(zeros.data());
		zs.avail_in = uInt(n);
		const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
		do {
			zs.next_out = buffer;
			zs.avail_out = sizeof(buffer);
			deflate(&zs, flush);
			out.insert(out.end(), buffer, buffer + (sizeof(buffer) - zs.avail_out));
		} while (zs.avail_out == 0);
		if (flush == Z_FINISH) {
			break;
		}
	}
	deflateEnd(&zs);
	return out;
}

bool writeMovie(const std::string &path, const zirn::MovieHeader &h,
                const std::function<void(MovieWriter &)> &records) {
	MovieWriter w;
	if (!w.open(path)) {
		return false;
	}
	w.header(h);
	w.noSound();
	records(w);
	return w.close();
}

void threeRecords(MovieWriter &w) {
	w.palette(greys());
	w.frame(4, Bytes(16, 7));
	w.noPalette();
	w.noFrame();
	w.noPalette();
	w.frame(5, Bytes(16, 1));
}

Bytes tinyImagesGif(int side, int images) {
	std::vector<zirntest::GifImage> list;
	for (int i = 0; i < images; ++i) {
		zirntest::GifImage image;
		image.left = image.top = i;
		image.width = image.height = 1;
		image.indices = {uint8_t(i)};
		list.push_back(image);
	}
	return zirntest::animatedGif(side, side, greys(), 0, list);
}

} // namespace

int main(int argc, char **argv) {
	if (argc != 2) {
		fprintf(stderr, "usage: zirn-bench-hostile DIR\n");
		return 2;
	}
	const std::string dir = argv[1];
	const auto file = [&](const char *name) { return dir + "/" + name; };
	bool ok = writeMovie(file("huge.zirn"), header(65535, 65535, 65535), threeRecords) &&
	          writeMovie(file("at.zirn"), header(4096, 4096, 65535), threeRecords) &&
	          writeMovie(file("repeats.zirn"), header(4096, 4096, 65535, FLAG_DOUBLE_HEIGHT),
	                     [](MovieWriter &w) {
		                     w.palette(greys());
		                     w.frame(2, zlibOfZeros(4096 * 2048));
		                     for (int i = 1; i < 65535; ++i) {
			                     w.noPalette();
			                     w.noFrame();
		                     }
	                     }) &&
	          writeMovie(file("zlibbomb.zirn"), header(64, 64, 1), [](MovieWriter &w) {
		          w.noPalette();
		          w.frame(2, zlibOfZeros(size_t(256) << 20));
	          });
	if (!ok) {
		fprintf(stderr, "zirn-bench-hostile: cannot write the movies into %s\n", dir.c_str());
		return 1;
	}
	zirntest::writeFile(file("screen-at.gif"), tinyImagesGif(4096, 40));
	zirntest::writeFile(file("screen-past.gif"), tinyImagesGif(16384, 40));
	zirntest::writeFile(file("past.png"), zirntest::indexedPng(16384, 16384,
	                                                           Bytes(size_t(16384) * 16384, 0),
	                                                           greys(), 2, 1));
	zirntest::writeFile(file("at.png"),
	                    zirntest::rgbPng(4096, 4096, Bytes(size_t(4096) * 4096 * 3, 0)));
	zirntest::writeFile(file("short.raw"), Bytes(1000, 9));
	return 0;
}
