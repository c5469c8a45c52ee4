// SPDX-License-Identifier: MIT
// One decoder per thread needs no locks: THREADS threads decode the same
// movies at the same time, each through a zirn_decoder of its own, from the
// file, from memory (one copy of the bytes for all of them) or through
// callbacks, with seeks back and forth, and every frame equals what a single
// decoder gave before they started. make test also builds the library and
// this test with ThreadSanitizer (build-tsan/), where a data race between
// the decoders fails it. Nothing here but the library and the movie writer,
// so that the ThreadSanitizer build needs nothing else.
#include "zirn.h"

#include "bytesource.h"
#include "blockcodes.h"
#include "container.h"
#include "moviewriter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zirn::Bytes;

constexpr int THREADS = 8;

struct TestMovie {
	std::string path;
	Bytes bytes;
	uint32_t frames;
};

// A type-13 payload of random codes and streams: the decoder's result is
// whatever it is, but the same on every thread.
Bytes randomBlockPayload(std::minstd_rand &random, uint32_t blocks) {
	static const uint8_t codes[] = {BLOCK_KEEP,     BLOCK_MASKED,       BLOCK_FILL,
	                                BLOCK_RAW,      BLOCK_MOTION,       BLOCK_QUARTERS,
	                                BLOCK_TWO_COLORS, BLOCK_THREE_COLORS, BLOCK_FOUR_COLORS};
	const auto bytes = [&](size_t n) {
		Bytes b(n);
		std::generate(b.begin(), b.end(), [&] { return uint8_t(random()); });
		return b;
	};
	zirn::BlockStreams s;
	s.code.resize(blocks);
	std::generate(s.code.begin(), s.code.end(), [&] { return codes[random() % std::size(codes)]; });
	s.data = bytes(blocks * 8);
	s.motion = bytes(blocks / 2);
	s.mask = bytes(blocks);
	return zirn::blockPayload(s);
}

// `frames` frames of width x height (shown; stored at half the height when
// `flags` halves it): zlib images, XOR frames, raw images and block frames
// by turns, a new palette every 16 frames.
TestMovie writeMovie(const fs::path &dir, const std::string &name, uint16_t width,
                     uint16_t height, uint16_t frames, uint8_t flags) {
	const uint16_t coded = flags ? height / 2 : height;
	const size_t size = size_t(width) * coded;
	std::minstd_rand random(width * 7 + height);
	TestMovie m{(dir / name).string(), {}, frames};
	zirn::MovieWriter w;
	EXPECT_TRUE(w.open(m.path));
	zirn::MovieHeader h;
	h.flags = flags;
	h.framesCount = frames;
	h.width = width;
	h.height = height;
	w.header(h);
	w.noSound();
	Bytes image(size, 0);
	for (uint16_t f = 0; f < frames; ++f) {
		if (f % 16 == 0) {
			zirn::Palette p;
			std::generate(p.begin(), p.end(), [&] { return uint8_t(random()); });
			w.palette(p);
		} else {
			w.noPalette();
		}
		Bytes next(size);
		std::generate(next.begin(), next.end(), [&] { return uint8_t(random() % 5 + f); });
		switch (f % 4) {
		case 0:
			w.frame(2, zirn::zlibCompress(next));
			break;
		case 1:
			w.frame(3, zirn::zlibCompress(zirn::xorImages(image, next)));
			break;
		case 2:
			w.frame(4, next);
			break;
		default:
			w.frame(13, randomBlockPayload(random, uint32_t(size / BLOCK_PIXELS)));
			break;
		}
		image = next;
	}
	EXPECT_TRUE(w.close());
	std::ifstream in(m.path, std::ios::binary);
	m.bytes.assign(std::istreambuf_iterator<char>(in), {});
	return m;
}

// A shown frame: its palette indices, then its 768 bytes of colours.
using Frame = Bytes;

enum class From { FILE, MEMORY, CALLBACKS };

zirn_decoder *open(const TestMovie &m, From from, zirntest::BytesSource &source) {
	int status = 0;
	switch (from) {
	case From::FILE:
		return zirn_open_file(m.path.c_str(), nullptr, &status);
	case From::MEMORY:
		return zirn_open_memory(m.bytes.data(), m.bytes.size(), nullptr, &status);
	case From::CALLBACKS:
		break;
	}
	const zirn_io io = source.io();
	return zirn_open_callbacks(&io, &source, nullptr, &status);
}

// The next frame, or an empty one at the end or on an error.
Frame next(zirn_decoder *d) {
	zirn_info info;
	memset(&info, 0, sizeof info);
	info.size = sizeof info;
	zirn_get_info(d, &info);
	const size_t pixels = size_t(info.width) * info.height;
	Frame f(pixels + 768);
	int changed = 0;
	if (zirn_decode_next(d, f.data(), info.width, f.data() + pixels, &changed) != ZIRN_OK) {
		return {};
	}
	return f;
}

std::vector<Frame> allFrames(zirn_decoder *d) {
	std::vector<Frame> frames;
	for (Frame f = next(d); !f.empty(); f = next(d)) {
		frames.push_back(std::move(f));
	}
	return frames;
}

// One thread's work on one movie: the whole movie, then a few frames after
// each of the seeks; the number of frames that differ from `expected` (or
// could not be had).
int mismatches(const TestMovie &m, From from, const std::vector<Frame> &expected) {
	// read a few hundred bytes at a time
	zirntest::BytesSource source(m.bytes, 333);
	zirn_decoder *d = open(m, from, source);
	if (!d) {
		return int(expected.size());
	}
	int wrong = 0;
	const std::vector<Frame> frames = allFrames(d);
	for (size_t i = 0; i < expected.size(); ++i) {
		wrong += i >= frames.size() || frames[i] != expected[i];
	}
	const uint32_t n = m.frames;
	for (uint32_t target : {n / 2, 0u, n - 1, 3u, n / 2 + 7, 1u, n}) {
		if (zirn_seek(d, target) != ZIRN_OK) {
			++wrong;
			continue;
		}
		for (uint32_t i = target; i < std::min(n, target + 6); ++i) {
			wrong += next(d) != expected[i];
		}
	}
	zirn_close(d);
	return wrong;
}

struct TempDir {
	fs::path path;
	TempDir() {
		std::string pattern = (fs::temp_directory_path() / "zirn-threads-XXXXXX").string();
		path = mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
	}
	~TempDir() {
		std::error_code ignored;
		fs::remove_all(path, ignored);
	}
};

TEST(CApiThreads, OneDecoderPerThreadNeedsNoLocks) {
	TempDir dir;
	ASSERT_FALSE(dir.path.empty());
	const std::vector<TestMovie> movies = {
	    writeMovie(dir.path, "plain.zirn", 64, 48, 120, 0),
	    writeMovie(dir.path, "double.zirn", 40, 32, 100, FLAG_DOUBLE_HEIGHT),
	};
	std::vector<std::vector<Frame>> expected;
	for (const TestMovie &m : movies) {
		int status = 0;
		zirn_decoder *d = zirn_open_memory(m.bytes.data(), m.bytes.size(), nullptr, &status);
		ASSERT_NE(d, nullptr) << zirn_strerror(status);
		expected.push_back(allFrames(d));
		zirn_close(d);
		ASSERT_EQ(expected.back().size(), m.frames);
	}

	// Every thread starts once all of them are running, and each takes the
	// movies in its own order, each from one of the three kinds of source.
	std::atomic<int> waiting{THREADS};
	std::vector<int> wrong(THREADS, 0);
	std::vector<std::thread> threads;
	for (int t = 0; t < THREADS; ++t) {
		threads.emplace_back([&, t] {
			waiting.fetch_sub(1);
			while (waiting.load() > 0) {
				std::this_thread::yield();
			}
			for (size_t k = 0; k < movies.size(); ++k) {
				const size_t i = (k + size_t(t)) % movies.size();
				const From from = From((t + int(k)) % 3);
				wrong[size_t(t)] += mismatches(movies[i], from, expected[i]);
			}
		});
	}
	for (std::thread &thread : threads) {
		thread.join();
	}
	for (int t = 0; t < THREADS; ++t) {
		EXPECT_EQ(wrong[size_t(t)], 0) << "thread " << t;
	}
}

} // namespace
