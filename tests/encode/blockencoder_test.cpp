// SPDX-License-Identifier: MIT
// The block encoder against the real block decoder: every image it encodes
// must come back exactly, and each kind of content must use the codes meant
// for it.

#include "blockencoder.h"
#include "codecs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>

namespace {

constexpr int W = 64;
constexpr int H = 48;

using Image = zirn::Bytes;
using Painter = std::function<uint8_t(int x, int y)>;

Image paint(const Painter &f, int w = W, int h = H) {
	Image img(size_t(w) * h);
	for (int y = 0; y < h; ++y) {
		for (int x = 0; x < w; ++x) {
			img[size_t(y) * w + x] = f(x, y);
		}
	}
	return img;
}

uint8_t noise(int x, int y) {
	uint32_t v = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
	v ^= v >> 13;
	v *= 0x5bd1e995u;
	return uint8_t(v >> 24);
}

// Decodes a type-13 payload with the player's own decoder on top of `prev`
// (width x height, of which the first codedHeight rows are coded).
Image decodeWithPlayer(const Image &prev, const zirn::Bytes &payload, int width, int height,
                       int codedHeight) {
	zirn::FrameContext cx;
	cx.width = uint16_t(width);
	cx.codedHeight = uint16_t(codedHeight);
	cx.frameSize = uint32_t(width) * height;
	Image work(cx.frameSize);
	Image chunk(cx.frameSize, 0);
	EXPECT_LE(payload.size(), chunk.size());
	memcpy(chunk.data(), payload.data(), std::min(payload.size(), chunk.size()));
	cx.previous = prev.data();
	cx.work = work.data();
	zirn::decodeBlockFrame(cx, chunk.data(), uint32_t(std::min(payload.size(), chunk.size())),
	                       cx.frameSize);
	return chunk;
}

struct Case {
	const char *name;
	Painter previous;
	Painter image;
	uint8_t expectedCode; // a code the encoder must use for this content
};

const Case CASES[] = {
    {"unchanged", noise, noise, 0},
    {"scrolled 3 right 2 down", noise, [](int x, int y) { return noise(x - 3, y - 2); }, 4},
    {"scrolled 7 left 7 up", noise, [](int x, int y) { return noise(x + 7, y + 7); }, 4},
    {"flat rectangles", noise, [](int x, int y) { return uint8_t((x / 8) * 16 + y / 8); }, 2},
    {"two-colour stripes", noise, [](int x, int y) { return uint8_t((x + y) % 3 ? 9 : 200); }, 32},
    {"three colours", noise, [](int x, int y) { return uint8_t((x * 5 + y) % 3); }, 33},
    {"four colours", noise, [](int x, int y) { return uint8_t(((x ^ y) & 3) * 60); }, 34},
    // Fresh noise in the left half: a frame of noise everywhere would not
    // fit the chunk buffer, inflated or not.
    {"new noise", noise, [](int x, int y) { return x < W / 2 ? noise(x + 1000, y) : noise(x, y); },
     3},
    // A few scattered pixels changed, the rest kept.
    {"few changed pixels", noise,
     [](int x, int y) { return (x * 7 + y * 3) % 29 == 0 ? uint8_t(noise(x, y) + 1) : noise(x, y); }, 1},
    // Every other 2x2 quarter moved, the rest kept.
    {"moved quarters", noise,
     [](int x, int y) { return ((x / 2 + y / 2) & 1) ? noise(x + 1, y + 2) : noise(x, y); }, 8},
    // Every other 2x2 quarter changed to noise, the rest kept.
    {"quarters", noise,
     [](int x, int y) { return ((x / 2 + y / 2) & 1) ? noise(x + 500, y) : noise(x, y); }, 8},
};

// Names the case in test listings instead of dumping its bytes, which hold
// pointers and would change from build to build.
std::ostream &operator<<(std::ostream &os, const Case &c) { return os << c.name; }

class BlockEncoderRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(BlockEncoderRoundTrip, DecodesToTheEncodedImage) {
	const Case &c = GetParam();
	const Image prev = paint(c.previous);
	const Image img = paint(c.image);
	zirn::CodeCounts counts;
	const zirn::BlockStreams s = zirn::encodeBlocks(prev, img, W, H, &counts);
	EXPECT_EQ(s.code.size(), size_t(W * H / 16));
	EXPECT_GT(counts[c.expectedCode], 0u);
	EXPECT_EQ(decodeWithPlayer(prev, zirn::blockPayload(s), W, H, H), img);
}

INSTANTIATE_TEST_SUITE_P(Content, BlockEncoderRoundTrip, ::testing::ValuesIn(CASES),
                         [](const auto &info) {
	                         std::string n = info.param.name;
	                         for (char &ch : n) {
		                         if (!isalnum(static_cast<unsigned char>(ch))) {
			                         ch = '_';
		                         }
	                         }
	                         return n;
                         });

// A movie coded at half height: only the top rows are encoded and decoded;
// the rows below keep the previous image.
TEST(BlockEncoder, HalfHeightCodesTheTopRowsOnly) {
	const Image prev = paint(noise, W, H);
	Image img = paint([](int x, int y) { return noise(x - 2, y + 1); }, W, H);
	const zirn::BlockStreams s = zirn::encodeBlocks(prev, img, W, H / 2);
	std::copy(prev.begin() + W * H / 2, prev.end(), img.begin() + W * H / 2);
	EXPECT_EQ(decodeWithPlayer(prev, zirn::blockPayload(s), W, H, H / 2), img);
}

// A random walk of frames, each encoded against the one before, decodes
// frame after frame without drift.
TEST(BlockEncoder, SequenceOfFramesStaysExact) {
	std::mt19937 rng(7);
	Image prev(size_t(W) * H, 0);
	for (int t = 0; t < 12; ++t) {
		const int dx = int(rng() % 15) - 7, dy = int(rng() % 15) - 7;
		Image img = paint([&](int x, int y) { return noise(x + dx * t, y + dy); });
		// A changing flat box and a patch of fresh noise.
		for (int y = 8; y < 24; ++y) {
			for (int x = 4 + t; x < 30 + t; ++x) {
				img[size_t(y) * W + x] = uint8_t(t * 11);
			}
		}
		img[size_t(40) * W + 50] = uint8_t(rng());
		const zirn::BlockStreams s = zirn::encodeBlocks(prev, img, W, H);
		const Image decoded = decodeWithPlayer(prev, zirn::blockPayload(s), W, H, H);
		ASSERT_EQ(decoded, img) << "frame " << t;
		prev = decoded;
	}
}

} // namespace
