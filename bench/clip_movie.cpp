// SPDX-License-Identifier: MIT
// Codes a clip of 8-bit frames as a movie of type-13 frames with the
// project's block encoder, for bench/clips.sh. The input is what ffmpeg's
// rawvideo muxer writes for pal8: each frame's width x height indices, then
// its palette of 256 entries of 4 bytes (blue, green, red, alpha). The
// first frame is coded against the all-black image the player starts from;
// a record carries the palette whenever it differs from the one before.

#include "blockencoder.h"
#include "moviewriter.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr size_t FFMPEG_PALETTE_BYTES = 1024;

zirn::Palette paletteOf(const uint8_t *bgra) {
	zirn::Palette rgb{};
	for (int i = 0; i < 256; ++i) {
		rgb[3 * i + 0] = bgra[4 * i + 2];
		rgb[3 * i + 1] = bgra[4 * i + 1];
		rgb[3 * i + 2] = bgra[4 * i + 0];
	}
	return rgb;
}

std::vector<zirn::Bytes> readFrames(FILE *in, size_t frameSize, std::vector<zirn::Palette> &palettes) {
	std::vector<zirn::Bytes> frames;
	zirn::Bytes record(frameSize + FFMPEG_PALETTE_BYTES);
	while (fread(record.data(), 1, record.size(), in) == record.size()) {
		frames.emplace_back(record.begin(), record.begin() + frameSize);
		palettes.push_back(paletteOf(record.data() + frameSize));
	}
	return frames;
}

} // namespace

int main(int argc, char *argv[]) {
	if (argc != 5) {
		fprintf(stderr, "usage: zirn-bench-clip WIDTH HEIGHT FRAMES.pal8 OUTPUT.zirn\n");
		return 2;
	}
	const int width = atoi(argv[1]), height = atoi(argv[2]);
	if (width <= 0 || height <= 0 || width % 4 || height % 4 || width > 65535 || height > 65535) {
		fprintf(stderr, "zirn-bench-clip: sizes must be positive multiples of 4\n");
		return 2;
	}
	FILE *in = fopen(argv[3], "rb");
	if (!in) {
		perror(argv[3]);
		return 2;
	}
	const size_t frameSize = size_t(width) * height;
	std::vector<zirn::Palette> palettes;
	const std::vector<zirn::Bytes> frames = readFrames(in, frameSize, palettes);
	fclose(in);
	if (frames.empty() || frames.size() > 65535) {
		fprintf(stderr, "zirn-bench-clip: '%s' holds %zu whole frames\n", argv[3], frames.size());
		return 1;
	}

	zirn::MovieWriter w;
	if (!w.open(argv[4])) {
		perror(argv[4]);
		return 2;
	}
	zirn::MovieHeader h;
	h.framesCount = uint16_t(frames.size());
	h.width = uint16_t(width);
	h.height = uint16_t(height);
	w.header(h);
	w.noSound();
	zirn::Bytes prev(frameSize, 0);
	for (size_t t = 0; t < frames.size(); ++t) {
		if (t == 0 || palettes[t] != palettes[t - 1]) {
			w.palette(palettes[t]);
		} else {
			w.noPalette();
		}
		const zirn::Bytes layout = zirn::blockLayout(zirn::encodeBlocks(prev, frames[t], width, height));
		if (layout.size() > frameSize) {
			fprintf(stderr, "zirn-bench-clip: frame %zu of '%s' does not fit a type-13 frame\n", t,
			        argv[3]);
			w.close();
			remove(argv[4]);
			return 1;
		}
		w.frame(13, zirn::zlibCompress(layout));
		prev = frames[t];
	}
	if (!w.close()) {
		fprintf(stderr, "zirn-bench-clip: could not write '%s'\n", argv[4]);
		remove(argv[4]);
		return 1;
	}
	return 0;
}
