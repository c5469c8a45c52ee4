// SPDX-License-Identifier: MIT
// Writes the frames of an animated WebP file, composed as a player shows
// them, as raw RGB24 on standard output: for bench/encode.sh to check that
// the WebP figure is lossless (ffmpeg reads no animated WebP).

#include <webp/demux.h>

#include <cstdio>
#include <vector>

int main(int argc, char *argv[]) {
	if (argc != 2) {
		fprintf(stderr, "usage: zirn-bench-webp-frames FILE.webp > frames.rgb\n");
		return 2;
	}
	FILE *f = fopen(argv[1], "rb");
	if (!f) {
		perror(argv[1]);
		return 2;
	}
	std::vector<uint8_t> data;
	uint8_t buf[65536];
	for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) {
		data.insert(data.end(), buf, buf + n);
	}
	fclose(f);
	WebPData webp{data.data(), data.size()};
	WebPAnimDecoderOptions options;
	WebPAnimDecoderOptionsInit(&options);
	options.color_mode = MODE_RGBA;
	WebPAnimDecoder *dec = WebPAnimDecoderNew(&webp, &options);
	WebPAnimInfo info;
	if (!dec || !WebPAnimDecoderGetInfo(dec, &info)) {
		fprintf(stderr, "%s: not an animated WebP file\n", argv[1]);
		return 1;
	}
	std::vector<uint8_t> rgb(size_t(info.canvas_width) * info.canvas_height * 3);
	while (WebPAnimDecoderHasMoreFrames(dec)) {
		uint8_t *rgba;
		int timestamp;
		if (!WebPAnimDecoderGetNext(dec, &rgba, &timestamp)) {
			fprintf(stderr, "%s: a frame does not decode\n", argv[1]);
			return 1;
		}
		for (size_t i = 0; i < rgb.size() / 3; ++i) {
			rgb[3 * i] = rgba[4 * i];
			rgb[3 * i + 1] = rgba[4 * i + 1];
			rgb[3 * i + 2] = rgba[4 * i + 2];
		}
		fwrite(rgb.data(), 1, rgb.size(), stdout);
	}
	WebPAnimDecoderDelete(dec);
	return 0;
}
