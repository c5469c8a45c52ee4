// SPDX-License-Identifier: MIT
// Writes the seed corpus of the fuzz targets with the project's movie
// writer: make_seeds DIR fills DIR/player, DIR/infocheck, DIR/block, DIR/zlib
// and DIR/encode (each is emptied first). Each seed exercises one feature, so that the fuzzer starts
// from inputs that reach every frame type, block code and scale mode.
#include "blockcodes.h"
#include "cli.h"
#include "moviewriter.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using zirn::Bytes;

namespace {

Bytes pattern(size_t n, uint8_t seed) {
	Bytes b(n);
	for (size_t i = 0; i < n; ++i) {
		b[i] = uint8_t(seed + i * 7 + (i >> 3));
	}
	return b;
}

zirn::Palette grey() {
	zirn::Palette p{};
	for (size_t i = 0; i < p.size(); ++i) {
		p[i] = uint8_t(i / 3);
	}
	return p;
}

void writeBytes(const fs::path &path, const Bytes &bytes) {
	std::ofstream out(path, std::ios::binary);
	out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
	if (!out) {
		fprintf(stderr, "zirn-fuzz-seeds: cannot write %s\n", path.c_str());
		exit(1);
	}
}

// A type-13 frame over a previous image of width x height.
struct BlockCase {
	std::string name;
	uint16_t width, height;
	bool halfHeight;
	Bytes layout;
};

std::vector<BlockCase> blockCases() {
	// One block per code, in a 16 x 12 image (4 x 3 blocks): keep, masked,
	// fill, raw, motion, quarters (fill, motion, raw, keep), quarters (all
	// raw), two, three and four colours, and two unrecognised codes.
	zirn::BlockStreams every;
	every.code = {BLOCK_KEEP,        BLOCK_MASKED,       BLOCK_FILL,        BLOCK_RAW,
	              BLOCK_MOTION,      BLOCK_QUARTERS,     BLOCK_QUARTERS,    BLOCK_TWO_COLORS,
	              BLOCK_THREE_COLORS, BLOCK_FOUR_COLORS, 5 /* unknown */,  200 /* unknown */};
	every.mask = {0x81, 0x42, 0x6C, 0xFF, 0x0F, 0xF0, 0xE4, 0x1B, 0x00, 0xFF,
	              0xE4, 0x1B, 0x00, 0xFF};
	every.data = pattern(4 + 1 + 16 + 1 + 4 + 16 + 2 + 3 + 4, 0x10);
	every.motion = {0x93, 0x9A};

	zirn::BlockStreams motion; // sources inside, above, left of and past the image
	motion.code = {BLOCK_MOTION,   BLOCK_MOTION, BLOCK_MOTION,
	               BLOCK_QUARTERS, BLOCK_MOTION, BLOCK_QUARTERS};
	motion.motion = {0x00, 0xFF, 0x77, 0xAA, 0x08, 0x80, 0xF7, 0x7F, 0x88};
	motion.mask = {0xAA, 0xA0};

	// 10 x 6: the blocks of the last column run on into the next row, the
	// last row of blocks past the image's end. codeSize is 60 / 16 = 3, so
	// the codes of the second row are the first three data bytes.
	zirn::BlockStreams oddSize;
	oddSize.code = {BLOCK_FILL, BLOCK_RAW, BLOCK_MOTION};
	oddSize.data = pattern(28, 0x40);
	oddSize.data[0] = BLOCK_FILL;
	oddSize.data[1] = BLOCK_QUARTERS;
	oddSize.data[2] = BLOCK_KEEP;
	oddSize.motion = {motionByte(-1, 1)};
	oddSize.mask = {0x5F}; // fill, fill, raw, raw

	zirn::BlockStreams shortStreams; // the data stream runs out in block 2
	shortStreams.code = Bytes(4, BLOCK_RAW);
	shortStreams.data = pattern(20, 0x60);

	zirn::BlockStreams slot3; // code 33 picks slot 3 before and after a code 34
	slot3.code = {BLOCK_THREE_COLORS, BLOCK_FOUR_COLORS, BLOCK_THREE_COLORS, BLOCK_FILL};
	slot3.data = pattern(3 + 4 + 3 + 1, 0x80);
	slot3.mask = {0xFF, 0xFF, 0xFF, 0xFF, 0xE4, 0x1B, 0x00, 0xFF, 0xFF, 0xC0, 0x30, 0x0C};

	zirn::BlockStreams fill; // half height: 8 x 16 shown, 8 x 8 coded
	fill.code = Bytes(4, BLOCK_FILL);
	fill.data = {1, 2, 3, 4};

	zirn::BlockStreams keep;
	keep.code = Bytes(4, 0);

	return {
	    {"every-code", 16, 12, false, zirn::blockLayout(every)},
	    {"lying-sizes", 16, 12, false, zirn::blockLayout(every, 0xFFFFFFF0u, 7, 0x80000000u)},
	    {"motion", 12, 8, false, zirn::blockLayout(motion)},
	    {"odd-size", 10, 6, false, zirn::blockLayout(oddSize)},
	    {"short-streams", 16, 4, false, zirn::blockLayout(shortStreams)},
	    {"color-slot-3", 16, 4, false, zirn::blockLayout(slot3)},
	    {"half-height", 8, 16, true, zirn::blockLayout(fill)},
	    {"keep-all", 8, 8, false, zirn::blockLayout(keep)},
	    {"size-fields-cut", 8, 8, false, Bytes{1, 0, 0, 0, 2}},
	};
}

zirn::MovieHeader header(uint16_t width, uint16_t height, uint16_t frames, uint8_t flags = 0) {
	zirn::MovieHeader h;
	h.flags = flags;
	h.framesCount = frames;
	h.ticks = 5;
	h.width = width;
	h.height = height;
	return h;
}

// A movie of two frames: a whole image (type 2), then one frame of `type`.
void writeTwoFrames(const fs::path &path, const zirn::MovieHeader &h, uint8_t type,
                    const Bytes &payload) {
	zirn::MovieWriter w;
	w.open(path.string());
	w.header(h);
	w.noSound();
	w.palette(grey());
	w.frame(2, zirn::zlibCompress(pattern(size_t(h.width) * h.height, 3)));
	w.noPalette();
	w.frame(type, payload);
	w.close();
}

void writePlayerSeeds(const fs::path &dir) {
	const zirn::MovieHeader h8 = header(8, 8, 2);
	for (int type : {0, 1, 2, 3, 4, 5, 6, 7, 9, 200}) {
		const bool zlib = type == 2 || type == 3;
		const Bytes payload = zlib ? zirn::zlibCompress(pattern(64, 9)) : pattern(40, 9);
		writeTwoFrames(dir / ("type-" + std::to_string(type)), h8, uint8_t(type), payload);
	}
	for (const BlockCase &c : blockCases()) {
		const uint8_t flags = c.halfHeight ? FLAG_DOUBLE_HEIGHT : 0;
		writeTwoFrames(dir / ("type-13-" + c.name), header(c.width, c.height, 2, flags), 13,
		               zirn::zlibCompress(c.layout));
	}
	const struct {
		const char *name;
		uint8_t flags;
	} scales[] = {{"interlaced", 0x80}, {"double-height", 0x40}, {"both-bits", 0xC0}};
	for (const auto &s : scales) {
		// An odd height: the last screen line has no coded row.
		writeTwoFrames(dir / (std::string("scale-") + s.name), header(8, 9, 2, s.flags), 3,
		               zirn::zlibCompress(pattern(32, 1)));
	}

	zirn::MovieWriter w;
	w.open((dir / "wave").string());
	w.header(header(8, 8, 1));
	w.sound(pattern(10, 0));
	w.palette(grey());
	w.frame(2, zirn::zlibCompress(pattern(64, 5)));
	w.close();

	w.open((dir / "wave-negative-size").string());
	w.header(header(8, 8, 2));
	w.soundWithSize(-12, {});
	w.noPalette();
	w.frame(4, pattern(64, 5));
	w.close();

	w.open((dir / "oversize-payload").string());
	w.header(header(8, 8, 2));
	w.noSound();
	w.noPalette();
	w.frame(4, pattern(100, 7)); // 100 bytes for a 64-byte image
	w.noPalette();
	w.frame(5, pattern(64, 8));
	w.close();

	w.open((dir / "palette-without-frame").string());
	w.header(header(8, 8, 3));
	w.noSound();
	w.palette(grey());
	w.noFrame();
	// A record that starts with "FRAM" is misread: that tag fills the
	// palette slot, and the type and size bytes are taken as the frame tag.
	w.frame(2, zirn::zlibCompress(pattern(64, 2)));
	w.noPalette();
	w.frame(3, zirn::zlibCompress(pattern(64, 6)));
	w.close();

	w.open((dir / "no-frames").string());
	w.header(header(8, 8, 0));
	w.noSound();
	w.close();

	w.open((dir / "empty-image").string());
	w.header(header(0, 8, 2));
	w.noSound();
	w.noPalette();
	w.frame(13, zirn::zlibCompress(Bytes(12, 0)));
	w.close();

	w.open((dir / "bad-magic").string());
	zirn::MovieHeader bad = header(8, 8, 1);
	bad.magic = zirn::TAG_NONE;
	w.header(bad);
	w.close();

	// Cut short: in the middle of a type-13 payload, and inside the header.
	const fs::path full = dir / "type-13-every-code";
	fs::copy_file(full, dir / "truncated");
	fs::resize_file(dir / "truncated", fs::file_size(full) - 20);
	fs::copy_file(full, dir / "truncated-header");
	fs::resize_file(dir / "truncated-header", 12);
}

// Block target framing: width, height, flags, previous image, layout.
// Headers that claim more than the records hold: sizes at and past the
// limit, frame counts far past the records, an image shown again and again.
void writeLimitSeeds(const fs::path &dir) {
	zirn::MovieWriter w;
	const auto claim = [&](const char *name, const zirn::MovieHeader &h, int repeats) {
		w.open((dir / name).string());
		w.header(h);
		w.noSound();
		w.palette(grey());
		w.frame(4, pattern(16, 1));
		for (int i = 0; i < repeats; ++i) {
			w.noPalette();
			w.noFrame();
		}
		w.close();
	};
	claim("claims-65535x65535", header(65535, 65535, 65535), 2);
	claim("claims-at-the-limit", header(1024, 1024, 65535), 2);
	claim("repeats-half-height", header(1024, 1024, 300, FLAG_INTERLACED), 299);
}

void writeBlockSeeds(const fs::path &dir) {
	for (const BlockCase &c : blockCases()) {
		Bytes input = {uint8_t(c.width), uint8_t(c.height), uint8_t(c.halfHeight ? 1 : 0)};
		const Bytes prev = pattern(size_t(c.width) * c.height, 0);
		input.insert(input.end(), prev.begin(), prev.end());
		input.insert(input.end(), c.layout.begin(), c.layout.end());
		writeBytes(dir / c.name, input);
	}
}

// Zlib target framing: mode, capacity (16-bit little-endian), payload.
void writeZlibSeeds(const fs::path &dir) {
	auto seed = [&](const std::string &name, uint8_t mode, uint16_t capacity,
	                const Bytes &payload) {
		Bytes input = {mode, uint8_t(capacity), uint8_t(capacity >> 8)};
		input.insert(input.end(), payload.begin(), payload.end());
		writeBytes(dir / name, input);
	};
	const uint8_t deflateLevel6 = 1 | (6 << 1);
	seed("deflated-exact", deflateLevel6, 64, pattern(64, 1));
	seed("deflated-too-long", deflateLevel6, 16, pattern(64, 1));
	seed("deflated-no-capacity", deflateLevel6, 0, pattern(64, 1));
	seed("deflated-stored", 1, 300, pattern(200, 1));
	const Bytes stream = zirn::zlibCompress(pattern(200, 4));
	seed("stream", 0, 256, stream);
	seed("stream-cut", 0, 256, Bytes(stream.begin(), stream.begin() + stream.size() / 2));
	Bytes badAdler = stream;
	badAdler.back() ^= 0xFF;
	seed("stream-bad-adler", 0, 256, badAdler);
	seed("stream-small-capacity", 0, 8, stream);
	seed("gzip-header", 0, 64, {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3, 3, 0});
	seed("needs-dictionary", 0, 64, {0x78, 0xBB, 0, 0, 0, 1, 3, 0});
	seed("empty", 0, 100, {});
}

// Encode target framing (fuzz_encode.cpp): width - 1, height - 1, frames and
// effort, then one operation per frame.
void writeEncodeSeeds(const fs::path &dir) {
	auto seed = [&](const std::string &name, Bytes input) { writeBytes(dir / name, input); };
	Bytes noise = {15, 11, 5 | (1 << 3), 2};
	const Bytes first = pattern(16 * 12, 3);
	noise.insert(noise.end(), first.begin(), first.end());
	for (uint8_t op : {0x81, 1, 3, 2, 0}) {
		noise.push_back(op);
		noise.push_back(op == 1 ? 0x1F : 4);
		noise.insert(noise.end(), {7, 9, 60, 61, 100, 3, 5, 5});
	}
	seed("moves-and-changes", noise);
	Bytes odd = {36, 22, 3, 2};
	const Bytes big = pattern(37 * 23, 5);
	odd.insert(odd.end(), big.begin(), big.end());
	odd.insert(odd.end(), {1, 0x20, 3, 2, 1, 1, 0x80});
	seed("odd-size", odd);
	seed("still-max-effort", {7, 7, 2 | (2 << 3), 2, 1, 2, 3, 4, 0, 0x80});
}

void freshDir(const fs::path &dir) {
	fs::remove_all(dir);
	fs::create_directories(dir);
}

} // namespace

int main(int argc, char **argv) {
	CLI::App app{"Writes the seed corpora of the fuzz targets into DIR/player, DIR/infocheck, "
	             "DIR/block, DIR/zlib, DIR/encode and DIR/capi.",
	             "zirn-fuzz-seeds"};
	std::string dir;
	app.add_option("DIR", dir, "where the corpora go; what they held is removed")->required();
	if (const auto status = zirn::cli::parseCommandLine(app, argc, argv)) {
		return *status;
	}
	const fs::path root = dir;
	freshDir(root / "player");
	freshDir(root / "infocheck");
	freshDir(root / "block");
	freshDir(root / "zlib");
	freshDir(root / "encode");
	freshDir(root / "capi");
	freshDir(root / "limits");
	writePlayerSeeds(root / "player");
	// The C API's target reads movies too (and seeks as their bytes say).
	writePlayerSeeds(root / "capi");
	// zirn info and check read whole movies, as the player does.
	writePlayerSeeds(root / "infocheck");
	writeBlockSeeds(root / "block");
	writeZlibSeeds(root / "zlib");
	writeEncodeSeeds(root / "encode");
	// The commands with their own limits, on the same movies and hostile ones.
	writePlayerSeeds(root / "limits");
	writeLimitSeeds(root / "limits");
	return 0;
}
