// SPDX-License-Identifier: MIT
// Fuzzes encode-then-decode round trips: a short clip built from the input
// is encoded, and every record must decode through the project's decoder,
// from garbage buffers, to exactly its image, the same for one thread as
// for three. Input framing:
//   byte 0      width - 1, modulo 32
//   byte 1      codedHeight - 1, modulo 32
//   byte 2      frames - 1 modulo 6 in bits 0-2; effort (fast, default,
//               max) in bits 3-4 modulo 3
//   then, per frame, an operation byte: bit 7 set changes the palette; bits
//   0-1 say how the image follows from the previous one:
//     0  repeated
//     1  moved by the signed nibbles of the next byte (dx high, dy low), the
//        uncovered pixels taken from the input
//     2  every pixel taken from the input
//     3  the next byte n, then n (position, value) byte pairs changed
// Pixels the input runs out of are 0.
#include "encoder.h"
#include "recordcheck.h"

#include <cstdio>
#include <cstdlib>

namespace {

struct Input {
	const uint8_t *data;
	size_t size;
	size_t at = 0;
	uint8_t next() { return at < size ? data[at++] : 0; }
};

zirn::Bytes nextImage(Input &in, const zirn::Bytes &prev, int w, int h) {
	zirn::Bytes img = prev;
	const uint8_t op = in.next();
	switch (op & 3) {
	case 0:
		break;
	case 1: {
		const uint8_t shift = in.next();
		const int dx = int8_t(shift) >> 4, dy = int8_t(uint8_t(shift << 4)) >> 4;
		for (int y = 0; y < h; ++y) {
			for (int x = 0; x < w; ++x) {
				const int sx = x - dx, sy = y - dy;
				const bool inside = sx >= 0 && sy >= 0 && sx < w && sy < h;
				img[size_t(y) * w + x] = inside ? prev[size_t(sy) * w + sx] : in.next();
			}
		}
		break;
	}
	case 2:
		for (uint8_t &p : img) {
			p = in.next();
		}
		break;
	case 3:
		for (int n = in.next(); n > 0; --n) {
			const size_t pos = in.next() % img.size();
			img[pos] = in.next();
		}
		break;
	}
	return img;
}

std::vector<zirn::EncodedRecord> encode(const std::vector<zirn::Bytes> &images,
                                        const std::vector<zirn::Palette> &palettes, int w, int h,
                                        zirn::Effort effort, unsigned threads) {
	std::vector<zirn::EncodedRecord> records;
	zirn::MovieEncoder enc({w, h, effort, threads}, [&](const zirn::EncodedRecord &r) { records.push_back(r); });
	for (size_t i = 0; i < images.size(); ++i) {
		enc.push(images[i], palettes[i]);
	}
	enc.finish();
	return records;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	Input in{data, size};
	const int w = in.next() % 32 + 1, h = in.next() % 32 + 1;
	const uint8_t shape = in.next();
	const int frames = shape % 8 % 6 + 1;
	const zirn::Effort effort = zirn::Effort((shape >> 3) % 4 % 3);
	std::vector<zirn::Bytes> images;
	std::vector<zirn::Palette> palettes;
	zirn::Bytes prev(size_t(w) * h, 0);
	zirn::Palette palette{};
	for (int t = 0; t < frames; ++t) {
		const size_t opAt = in.at;
		prev = nextImage(in, prev, w, h);
		if (opAt < size && (data[opAt] & 0x80)) {
			palette[size_t(t)] ^= 0xFF;
		}
		images.push_back(prev);
		palettes.push_back(palette);
	}
	const auto records = encode(images, palettes, w, h, effort, 1);
	if (records.size() != images.size()) {
		abort();
	}
	for (size_t i = 0; i < records.size(); ++i) {
		const std::string fault = zirn::checkRecord(i ? &images[i - 1] : nullptr, images[i], records[i], w, h);
		if (!fault.empty()) {
			fprintf(stderr, "frame %zu of %dx%d: %s\n", i, w, h, fault.c_str());
			abort();
		}
	}
	const auto again = encode(images, palettes, w, h, effort, 3);
	for (size_t i = 0; i < records.size(); ++i) {
		if (again[i].payload != records[i].payload || again[i].type != records[i].type) {
			fprintf(stderr, "frame %zu: other bytes with three threads\n", i);
			abort();
		}
	}
	return 0;
}
