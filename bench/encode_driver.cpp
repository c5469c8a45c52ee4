// SPDX-License-Identifier: MIT
// Drives the movie encoder for bench/encode.sh: raw RGB24 frames of one size
// on standard input, each colour mapped exactly to a palette index (at most
// 256 colours in the clip), coded with the given effort and threads. Prints
// the movie's size, the seconds spent and the megabytes by which the peak
// memory grew while encoding; writes the movie when asked.
// With --verify every record is decoded by the project's decoder and
// compared with its input.

#include "encoder.h"
#include "recordcheck.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>

namespace {

struct Options {
	int width = 0, height = 0;
	zirn::Effort effort = zirn::Effort::DEFAULT;
	unsigned threads = 0;
	const char *output = nullptr;
	bool verify = false;
};

bool parse(int argc, char *argv[], Options &o) {
	if (argc < 4 || sscanf(argv[1], "%dx%d", &o.width, &o.height) != 2 || o.width <= 0 || o.height <= 0) {
		return false;
	}
	const std::string effort = argv[2];
	o.effort = effort == "fast" ? zirn::Effort::FAST : effort == "max" ? zirn::Effort::MAX : zirn::Effort::DEFAULT;
	o.threads = unsigned(atoi(argv[3]));
	for (int i = 4; i < argc; ++i) {
		if (strcmp(argv[i], "--verify") == 0) {
			o.verify = true;
		} else {
			o.output = argv[i];
		}
	}
	return true;
}

// Palette indices in order of first appearance, over the whole clip.
class ColorMap {
public:
	bool map(const std::vector<uint8_t> &rgb, zirn::Bytes &out) {
		out.resize(rgb.size() / 3);
		for (size_t i = 0; i < out.size(); ++i) {
			const uint32_t c = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
			auto it = index.find(c);
			if (it == index.end()) {
				if (index.size() == 256) {
					return false;
				}
				const uint8_t n = uint8_t(index.size());
				it = index.emplace(c, n).first;
				palette[3 * n] = uint8_t(c >> 16);
				palette[3 * n + 1] = uint8_t(c >> 8);
				palette[3 * n + 2] = uint8_t(c);
			}
			out[i] = it->second;
		}
		return true;
	}
	zirn::Palette palette{};

private:
	std::map<uint32_t, uint8_t> index;
};

// A line of /proc/self/status in kB, e.g. "VmRSS" or "VmHWM" (the peak).
long statusKb(const char *field) {
	FILE *f = fopen("/proc/self/status", "r");
	long kb = -1;
	char line[256];
	while (f && fgets(line, sizeof line, f)) {
		if (strncmp(line, field, strlen(field)) == 0 && line[strlen(field)] == ':') {
			kb = atol(line + strlen(field) + 1);
		}
	}
	if (f) {
		fclose(f);
	}
	return kb;
}

// From here on VmHWM is the peak since this call (Linux's clear_refs).
void resetPeak() {
	if (FILE *f = fopen("/proc/self/clear_refs", "w")) {
		fputs("5", f);
		fclose(f);
	}
}

} // namespace

int main(int argc, char *argv[]) {
	Options o;
	if (!parse(argc, argv, o)) {
		fprintf(stderr, "usage: zirn-bench-encode WxH fast|default|max THREADS [OUT.zirn] [--verify] < rgb24\n");
		return 2;
	}
	const size_t frameBytes = size_t(o.width) * o.height * 3;
	std::vector<std::vector<uint8_t>> clip;
	for (;;) {
		std::vector<uint8_t> rgb(frameBytes);
		if (fread(rgb.data(), 1, frameBytes, stdin) != frameBytes) {
			break;
		}
		clip.push_back(std::move(rgb));
	}
	// Colours are mapped first, so that the palette of the first frame is
	// the clip's whole palette and the timing is the encoder's alone.
	ColorMap colors;
	std::vector<zirn::Bytes> images(clip.size());
	for (size_t i = 0; i < clip.size(); ++i) {
		if (!colors.map(clip[i], images[i])) {
			fprintf(stderr, "zirn-bench-encode: more than 256 colours\n");
			return 1;
		}
	}
	clip.clear();

	std::vector<zirn::EncodedRecord> records;
	size_t bytes = 19;
	// The clip is in memory by now: the encoder's own memory is what the
	// peak grows beyond this.
	const long before = statusKb("VmRSS");
	resetPeak();
	const auto start = std::chrono::steady_clock::now();
	{
		zirn::MovieEncoder enc({o.width, o.height, o.effort, o.threads}, [&](const zirn::EncodedRecord &r) {
			bytes += 8 + (r.hasPalette ? 768 : 0) + (r.hasFrame ? 5 + r.payload.size() : 0);
			records.push_back(r);
		});
		for (const zirn::Bytes &img : images) {
			enc.push(img, colors.palette);
		}
		enc.finish();
	}
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	const long encoderKb = statusKb("VmHWM") - before;
	int bad = 0;
	if (o.verify) {
		for (size_t i = 0; i < records.size(); ++i) {
			const std::string fault =
			    zirn::checkRecord(i ? &images[i - 1] : nullptr, images[i], records[i], o.width, o.height);
			if (!fault.empty()) {
				fprintf(stderr, "frame %zu: %s\n", i, fault.c_str());
				++bad;
			}
		}
	}
	if (o.output) {
		zirn::MovieWriter w;
		if (!w.open(o.output)) {
			perror(o.output);
			return 1;
		}
		zirn::MovieHeader h;
		h.framesCount = uint16_t(records.size());
		h.width = uint16_t(o.width);
		h.height = uint16_t(o.height);
		w.header(h);
		w.noSound();
		for (const zirn::EncodedRecord &r : records) {
			r.hasPalette ? w.palette(r.palette) : w.noPalette();
			r.hasFrame ? w.frame(r.type, r.payload) : w.noFrame();
		}
		if (!w.close()) {
			fprintf(stderr, "zirn-bench-encode: could not write '%s'\n", o.output);
			return 1;
		}
	}
	int types[256] = {};
	for (const auto &r : records) {
		++types[r.hasFrame ? r.type : 0];
	}
	fprintf(stderr, "types: none %d, 2: %d, 3: %d, 4: %d, 13: %d\n", types[0], types[2], types[3], types[4], types[13]);
	printf("%zu %.3f %.0f\n", bytes, seconds, double(encoderKb) / 1024);
	return bad ? 1 : 0;
}
