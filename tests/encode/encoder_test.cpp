// SPDX-License-Identifier: MIT
// The movie encoder on a table of synthetic clips: every record it writes
// decodes through the project's decoder, from garbage buffers, to exactly
// its input; the output is the same whatever the number of threads; a
// palette record comes only where the colours change; a repeated image
// takes no frame chunk.

#include "encoder.h"
#include "recordcheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using zirn::Bytes;
using zirn::Palette;

struct Frame {
	Bytes image;
	Palette palette;
};
using Clip = std::vector<Frame>;

uint8_t noise(int x, int y, int seed = 0) {
	uint32_t v = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(seed) * 83492791u;
	v ^= v >> 13;
	v *= 0x5bd1e995u;
	return uint8_t(v >> 24);
}

Palette rampPalette(int shift = 0) {
	Palette p{};
	for (int i = 0; i < 256; ++i) {
		const int c = (i + shift) & 255;
		p[size_t(3 * i)] = uint8_t(c);
		p[size_t(3 * i + 1)] = uint8_t(255 - c);
		p[size_t(3 * i + 2)] = uint8_t(c * 7);
	}
	return p;
}

// A clip of `frames` images painted by f(x, y, t), in one palette unless
// `palette` gives each frame's.
Clip paintClip(int w, int h, int frames, const std::function<uint8_t(int, int, int)> &f,
               const std::function<Palette(int)> &palette = [](int) { return rampPalette(); }) {
	Clip clip;
	for (int t = 0; t < frames; ++t) {
		Frame fr{Bytes(size_t(w) * h), palette(t)};
		for (int y = 0; y < h; ++y) {
			for (int x = 0; x < w; ++x) {
				fr.image[size_t(y) * w + x] = f(x, y, t);
			}
		}
		clip.push_back(std::move(fr));
	}
	return clip;
}

// A still background of soft bands under two moving flat sprites.
uint8_t sprites(int x, int y, int t) {
	if (x >= 5 + 3 * t && x < 17 + 3 * t && y >= 6 && y < 14) {
		return 200;
	}
	if (x >= 40 - 2 * t && x < 46 - 2 * t && y >= 20 + t && y < 27 + t) {
		return uint8_t(t % 2 ? 201 : 202);
	}
	return uint8_t((x / 6 + y / 5) % 7 + (x * y) % 3);
}

// A textured background, still but for a pixel that blinks at the far
// corner, under a sprite of its own texture moving 2 px a frame.
uint8_t smallSprite(int x, int y, int t) {
	if (x == 127 && y == 95) {
		return uint8_t(t % 2 ? 9 : 10);
	}
	const int sx = 40 + 2 * t, sy = 30 + t;
	if (x >= sx && x < sx + 10 && y >= sy && y < sy + 6) {
		return noise(x - sx, y - sy, 5);
	}
	return uint8_t((x / 3 + y / 2) % 5 + 20);
}

struct ClipCase {
	const char *name;
	int width, height;
	std::function<Clip(int, int)> make;
};

const ClipCase CLIPS[] = {
    {"scrolling", 64, 48,
     [](int w, int h) { return paintClip(w, h, 8, [](int x, int y, int t) { return noise(x + 3 * t, y - t); }); }},
    {"sprites over a background", 64, 48, [](int w, int h) { return paintClip(w, h, 8, sprites); }},
    {"palette cycling", 32, 32,
     [](int w, int h) {
	     return paintClip(
	         w, h, 6, [](int x, int y, int t) { return uint8_t((x + y + (t >= 4 ? 1 : 0)) % 16); },
	         [](int t) { return rampPalette(t / 2); });
     }},
    {"noise", 48, 32, [](int w, int h) { return paintClip(w, h, 4, [](int x, int y, int t) { return noise(x, y, t); }); }},
    {"a still image", 40, 24, [](int w, int h) { return paintClip(w, h, 5, [](int x, int y, int) { return sprites(x, y, 0); }); }},
    {"a cut", 64, 32,
     [](int w, int h) {
	     return paintClip(w, h, 6, [](int x, int y, int t) { return t < 3 ? sprites(x, y, t) : noise(x + t, y, 9); });
     }},
    {"an odd size", 37, 23, [](int w, int h) { return paintClip(w, h, 6, [](int x, int y, int t) { return sprites(x, y, t); }); }},
    {"a size not a multiple of 4 in height", 32, 18,
     [](int w, int h) { return paintClip(w, h, 4, [](int x, int y, int t) { return noise(x + t, y); }); }},
    // Three colours per block in stripes, then four: codes 33 and 34 side by side.
    {"few colours per block", 32, 32,
     [](int w, int h) {
	     return paintClip(w, h, 4, [](int x, int y, int t) { return uint8_t(t % 2 ? (x * 5 + y) % 3 : ((x ^ y) & 3) * 60); });
     }},
    // Small changes on a large frame, of whole blocks and not.
    {"a small sprite on a large frame", 128, 96, [](int w, int h) { return paintClip(w, h, 8, smallSprite); }},
    {"a small sprite on a large odd frame", 130, 98, [](int w, int h) { return paintClip(w, h, 8, smallSprite); }},
};

std::ostream &operator<<(std::ostream &os, const ClipCase &c) { return os << c.name; }

// Where a frame differs from the one before: the changed part of each 16 x
// 16 tile, grown by a pixel (a change may claim more than changed).
std::vector<zirn::Rect> changedTiles(const Bytes &before, const Bytes &after, int w, int h) {
	std::vector<zirn::Rect> rects;
	for (int ty = 0; ty < h; ty += 16) {
		for (int tx = 0; tx < w; tx += 16) {
			int left = w, top = h, right = -1, bottom = -1;
			for (int y = ty; y < std::min(h, ty + 16); ++y) {
				for (int x = tx; x < std::min(w, tx + 16); ++x) {
					if (before[size_t(y) * w + x] != after[size_t(y) * w + x]) {
						left = std::min(left, x), right = std::max(right, x);
						top = std::min(top, y), bottom = std::max(bottom, y);
					}
				}
			}
			if (right >= 0) {
				left = std::max(0, left - 1), top = std::max(0, top - 1);
				rects.push_back({uint32_t(left), uint32_t(top), uint32_t(right + 2 - left),
				                 uint32_t(bottom + 2 - top)});
			}
		}
	}
	return rects;
}

// The clip's records; with `asChanges` every frame after the first is
// pushed as the rectangles that changed (changedTiles) rather than whole.
std::vector<zirn::EncodedRecord> encode(const Clip &clip, int w, int h, unsigned threads,
                                        zirn::Effort effort = zirn::Effort::DEFAULT,
                                        bool asChanges = false) {
	std::vector<zirn::EncodedRecord> records;
	zirn::MovieEncoder enc({w, h, effort, threads}, [&](const zirn::EncodedRecord &r) { records.push_back(r); });
	for (size_t i = 0; i < clip.size(); ++i) {
		if (asChanges && i > 0) {
			enc.pushChanged(clip[i].image, changedTiles(clip[i - 1].image, clip[i].image, w, h), clip[i].palette);
		} else {
			enc.push(clip[i].image, clip[i].palette);
		}
	}
	enc.finish();
	return records;
}

// Two encodes of one clip made the same records, byte for byte.
void expectSameRecords(const std::vector<zirn::EncodedRecord> &one,
                       const std::vector<zirn::EncodedRecord> &other) {
	ASSERT_EQ(one.size(), other.size());
	for (size_t i = 0; i < one.size(); ++i) {
		EXPECT_EQ(one[i].hasFrame, other[i].hasFrame) << "frame " << i;
		EXPECT_EQ(one[i].type, other[i].type) << "frame " << i;
		EXPECT_EQ(one[i].payload, other[i].payload) << "frame " << i;
	}
}

class EncoderClip : public ::testing::TestWithParam<ClipCase> {};

// Each record decodes to its frame's image, with a palette where the
// frame's palette changes and a frame chunk where its image does.
void expectRecordsShowTheClip(const ClipCase &c, const Clip &clip,
                              const std::vector<zirn::EncodedRecord> &records, zirn::Effort effort) {
	for (size_t i = 0; i < clip.size(); ++i) {
		const Bytes *prev = i ? &clip[i - 1].image : nullptr;
		EXPECT_EQ(zirn::checkRecord(prev, clip[i].image, records[i], c.width, c.height), "")
		    << "frame " << i << ", effort " << int(effort);
		EXPECT_EQ(records[i].hasPalette, i == 0 || clip[i].palette != clip[i - 1].palette) << "frame " << i;
		if (records[i].hasPalette) {
			EXPECT_EQ(records[i].palette, clip[i].palette) << "frame " << i;
		}
		EXPECT_EQ(records[i].hasFrame, !prev || *prev != clip[i].image) << "frame " << i;
	}
}

TEST_P(EncoderClip, EveryRecordDecodesToItsImage) {
	const ClipCase &c = GetParam();
	const Clip clip = c.make(c.width, c.height);
	for (zirn::Effort effort : {zirn::Effort::FAST, zirn::Effort::DEFAULT, zirn::Effort::MAX}) {
		const auto records = encode(clip, c.width, c.height, 2, effort);
		ASSERT_EQ(records.size(), clip.size());
		expectRecordsShowTheClip(c, clip, records, effort);
	}
}

TEST_P(EncoderClip, TheSameBytesWhateverTheThreads) {
	const ClipCase &c = GetParam();
	const Clip clip = c.make(c.width, c.height);
	expectSameRecords(encode(clip, c.width, c.height, 1), encode(clip, c.width, c.height, 8));
}

// Frames pushed as the rectangles that changed: the same images, whichever
// way each is coded, and the same bytes whatever the number of threads.
TEST_P(EncoderClip, ChangesPushedAsRectanglesDecodeAlike) {
	const ClipCase &c = GetParam();
	const Clip clip = c.make(c.width, c.height);
	for (zirn::Effort effort : {zirn::Effort::FAST, zirn::Effort::DEFAULT, zirn::Effort::MAX}) {
		const auto records = encode(clip, c.width, c.height, 1, effort, true);
		ASSERT_EQ(records.size(), clip.size());
		expectRecordsShowTheClip(c, clip, records, effort);
		expectSameRecords(records, encode(clip, c.width, c.height, 8, effort, true));
	}
}

INSTANTIATE_TEST_SUITE_P(Clips, EncoderClip, ::testing::ValuesIn(CLIPS), [](const auto &info) {
	std::string n = info.param.name;
	for (char &ch : n) {
		if (!isalnum(static_cast<unsigned char>(ch))) {
			ch = '_';
		}
	}
	return n;
});

// Each kind of content takes the record type made for it.
TEST(Encoder, ChoosesTheTypeMadeForTheContent) {
	const Clip scroll = CLIPS[0].make(64, 48);
	const auto blocks = encode(scroll, 64, 48, 2);
	EXPECT_EQ(blocks[3].type, 13); // moved noise: motion blocks
	const Clip noisy = CLIPS[3].make(48, 32);
	EXPECT_EQ(encode(noisy, 48, 32, 2)[2].type, 4); // fresh noise compresses nowhere
	const Clip odd = CLIPS[6].make(37, 23);
	for (const auto &r : encode(odd, 37, 23, 2)) {
		EXPECT_NE(r.type, 13);
	}
}

// Far more frames than are ever in flight: records keep their order.
TEST(Encoder, ManyFramesArriveInOrder) {
	const Clip clip = paintClip(16, 16, 60, [](int x, int y, int t) { return noise(x, y, t / 2); });
	const auto records = encode(clip, 16, 16, 3);
	ASSERT_EQ(records.size(), clip.size());
	for (size_t i = 0; i < clip.size(); ++i) {
		EXPECT_EQ(zirn::checkRecord(i ? &clip[i - 1].image : nullptr, clip[i].image, records[i], 16, 16), "")
		    << "frame " << i;
	}
}

} // namespace

namespace {

// The check itself catches records that rely on what a player leaves
// undefined, so that passing it means something.
zirn::EncodedRecord frameRecord(uint8_t type, Bytes payload) {
	zirn::EncodedRecord r;
	r.hasFrame = true;
	r.type = type;
	r.payload = std::move(payload);
	return r;
}

TEST(RecordCheck, CatchesWhatAPlayerLeavesUndefined) {
	constexpr int W = 8, H = 4;
	const Bytes image(W * H, 1), previous(W * H, 0);
	// Half an image: the rest would be stale bytes of the chunk buffer.
	EXPECT_NE(zirn::checkRecord(&previous, image, frameRecord(2, zirn::zlibCompress(Bytes(W * H / 2, 1))), W, H), "");
	EXPECT_NE(zirn::checkRecord(&previous, image, frameRecord(4, Bytes(W * H / 2, 1)), W, H), "");
	// The first frame XORed onto whatever the player's buffer held.
	EXPECT_NE(zirn::checkRecord(nullptr, image, frameRecord(3, zirn::zlibCompress(image)), W, H), "");
	// A first frame that keeps blocks of an image that never was.
	zirn::BlockStreams keep{Bytes(2, 0), {}, {}, {}};
	EXPECT_NE(zirn::checkRecord(nullptr, previous, frameRecord(13, zirn::blockPayload(keep)), W, H), "");
	// Code 33 selecting slot 3 before any code 34 of the frame, and after one.
	zirn::BlockStreams slot3{{33, 34}, {1, 1, 1, 1, 1, 1, 1}, {}, {0xFF, 0, 0, 0, 0, 0, 0, 0}};
	EXPECT_NE(zirn::checkRecord(&previous, image, frameRecord(13, zirn::blockPayload(slot3)), W, H), "");
	zirn::BlockStreams loaded{{34, 33}, {1, 1, 1, 1, 1, 1, 1}, {}, {0, 0, 0, 0, 0xFF, 0, 0, 0}};
	EXPECT_EQ(zirn::checkRecord(&previous, image, frameRecord(13, zirn::blockPayload(loaded)), W, H), "");
	// Larger than the chunk buffer.
	EXPECT_NE(zirn::checkRecord(&previous, image, frameRecord(4, Bytes(W * H + 1, 1)), W, H), "");
}

} // namespace

namespace {

// A sink that fails (a full disk, say) stops the encoding at once: the
// error reaches the caller, and the encoder still shuts down cleanly.
TEST(Encoder, AFailingSinkStopsTheEncoding) {
	const Clip clip = paintClip(16, 16, 40, [](int x, int y, int t) { return noise(x, y, t); });
	int delivered = 0;
	EXPECT_THROW(
	    {
		    zirn::MovieEncoder enc({16, 16, zirn::Effort::FAST, 4}, [&](const zirn::EncodedRecord &) {
			    if (++delivered == 3) {
				    throw std::runtime_error("disk full");
			    }
		    });
		    for (const Frame &f : clip) {
			    enc.push(f.image, f.palette);
		    }
		    enc.finish();
	    },
	    std::runtime_error);
	EXPECT_EQ(delivered, 3);
}

} // namespace
