// SPDX-License-Identifier: MIT
// libzirn through its C API, linked as the shared library: opening errors,
// strides, the palette flag, seeking, the three kinds of source, failing
// callbacks and the problem flags, on movies written by the project's
// writer; and every frame of real movies and of the fuzz seeds against what
// `zirn frames --format rgb24` writes.
#include "zirn.h"

#include "bytesource.h"
#include "moviewriter.h"
#include "runtool.h"
#include "streamsource.h"
#include "testsupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zirn::Bytes;
using zirntest::TempDir;

constexpr uint16_t W = 16, H = 12;

void writeBytes(const std::string &path, const Bytes &bytes) {
	FILE *f = fopen(path.c_str(), "wb");
	ASSERT_NE(f, nullptr);
	if (!bytes.empty()) {
		fwrite(bytes.data(), 1, bytes.size(), f);
	}
	fclose(f);
}

Bytes fileBytes(const std::string &path) {
	const std::string s = zirntest::readFile(path);
	return Bytes(s.begin(), s.end());
}

// A movie written by the writer into `dir`, and its bytes.
struct TestMovie {
	std::string path;
	Bytes bytes;
};

TestMovie writeMovie(const TempDir &dir, const std::string &name,
                     const std::function<void(zirn::MovieWriter &)> &write) {
	TestMovie m{dir.file(name), {}};
	zirn::MovieWriter w;
	EXPECT_TRUE(w.open(m.path));
	write(w);
	EXPECT_TRUE(w.close());
	m.bytes = fileBytes(m.path);
	return m;
}

zirn::Palette paletteNo(int n) {
	zirn::Palette p{};
	for (size_t i = 0; i < p.size(); ++i) {
		p[i] = uint8_t(i * (n + 1) + n * 40);
	}
	return p;
}

// Frame f's picture: bands that move from frame to frame.
Bytes imageNo(int f) {
	Bytes image(W * H);
	for (int y = 0; y < H; ++y) {
		for (int x = 0; x < W; ++x) {
			image[size_t(y) * W + x] = uint8_t(((x + f) / 4 + (y + 2 * f) / 3) % 7 * 30 + f);
		}
	}
	return image;
}

// `frames` frames of W x H: zlib images, XOR frames and raw images by
// turns, a new palette every 10 frames, another one at 25; nothing wrong.
TestMovie ordinaryMovie(const TempDir &dir, uint16_t frames = 40) {
	return writeMovie(dir, "ordinary.zirn", [&](zirn::MovieWriter &w) {
		w.header(zirntest::header(W, H, frames));
		w.noSound();
		Bytes image(W * H, 0);
		for (uint16_t f = 0; f < frames; ++f) {
			if (f % 10 == 0 || f == 25) {
				w.palette(paletteNo(f == 25 ? 20 : f / 10));
			} else {
				w.noPalette();
			}
			const Bytes next = imageNo(f);
			switch (f % 3) {
			case 0:
				w.frame(2, zirn::zlibCompress(next));
				break;
			case 1:
				w.frame(3, zirn::zlibCompress(zirn::xorImages(image, next)));
				break;
			default:
				w.frame(4, next);
				break;
			}
			image = next;
		}
	});
}

struct Closer {
	void operator()(zirn_decoder *d) const { zirn_close(d); }
};
using Decoder = std::unique_ptr<zirn_decoder, Closer>;

zirn_info infoOf(zirn_decoder *d) {
	zirn_info info;
	memset(&info, 0, sizeof info);
	info.size = sizeof info;
	EXPECT_EQ(zirn_get_info(d, &info), ZIRN_OK);
	return info;
}

// What one zirn_decode_next gave.
struct Frame {
	Bytes indices;
	Bytes palette;
	int changed = -1;
	uint32_t problems = 0;
	bool operator==(const Frame &o) const {
		return indices == o.indices && palette == o.palette && changed == o.changed;
	}
};

// The frames from where the decoder stands to its end (at most `limit`),
// and the status that ended them.
struct Decoded {
	std::vector<Frame> frames;
	int end = ZIRN_OK;
	uint32_t endProblems = 0;
};

Decoded decodeFrames(zirn_decoder *d, size_t limit = SIZE_MAX) {
	const zirn_info info = infoOf(d);
	Decoded run;
	while (run.frames.size() < limit) {
		Frame f;
		f.indices.resize(size_t(info.width) * info.height);
		f.palette.resize(768);
		run.end = zirn_decode_next(d, f.indices.data(), info.width, f.palette.data(), &f.changed);
		if (run.end != ZIRN_OK) {
			run.endProblems = zirn_frame_problems(d);
			break;
		}
		f.problems = zirn_frame_problems(d);
		run.frames.push_back(std::move(f));
	}
	return run;
}

Decoder openSource(zirntest::BytesSource &source, const zirn_options *options = nullptr,
                   int *status = nullptr) {
	const zirn_io io = source.io();
	return Decoder(zirn_open_callbacks(&io, &source, options, status));
}

// --- Opening ---

struct OpenCase {
	std::string name;
	Bytes bytes; // empty: the path names nothing
	int status;
	uint64_t maxMemory = 0; // 0: the default
};

TEST(CApiOpen, ErrorsAreTheSameFromEverySource) {
	TempDir dir;
	Bytes cutHeader = fileBytes(ordinaryMovie(dir).path);
	cutHeader.resize(11);
	zirn::Bytes huge = writeMovie(dir, "huge.zirn", [](zirn::MovieWriter &w) {
		                   w.header(zirntest::header(65535, 65535, 3));
		                   w.noSound();
		                   w.noPalette();
		                   w.frame(2, zirn::zlibCompress(Bytes(100, 1)));
	                   }).bytes;
	zirn::Bytes fits = writeMovie(dir, "fits.zirn", [](zirn::MovieWriter &w) {
		                   w.header(zirntest::header(640, 480, 1));
		                   w.noSound();
	                   }).bytes;
	const std::vector<OpenCase> cases = {
	    {"missing", {}, ZIRN_E_IO},
	    {"not a movie", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 0, 0, 0, 0}, ZIRN_E_NOT_A_MOVIE},
	    {"empty", {}, ZIRN_E_NOT_A_MOVIE},
	    {"cut header", cutHeader, ZIRN_E_TRUNCATED},
	    {"65535x65535", huge, ZIRN_E_TOO_LARGE},
	    {"over the memory limit", fits, ZIRN_E_NO_MEMORY, 640 * 480},
	};
	for (const OpenCase &c : cases) {
		SCOPED_TRACE(c.name);
		zirn_options options;
		zirn_options_init(&options);
		if (c.maxMemory) {
			options.max_memory = c.maxMemory;
		}
		const std::string path = dir.file("case.zirn");
		fs::remove(path);
		if (c.name != "missing") {
			writeBytes(path, c.bytes);
		}
		int status = 0;
		EXPECT_EQ(Decoder(zirn_open_file(path.c_str(), &options, &status)), nullptr);
		EXPECT_EQ(status, c.status);
		if (c.name == "missing") {
			continue;
		}
		status = 0;
		EXPECT_EQ(Decoder(zirn_open_memory(c.bytes.data(), c.bytes.size(), &options, &status)), nullptr);
		EXPECT_EQ(status, c.status);
		zirntest::BytesSource source(c.bytes);
		status = 0;
		EXPECT_EQ(openSource(source, &options, &status), nullptr);
		EXPECT_EQ(status, c.status);
	}
}

TEST(CApiOpen, BadArgumentsAreRefused) {
	TempDir dir;
	const TestMovie m = ordinaryMovie(dir);
	int status = 0;
	zirn_options small;
	zirn_options_init(&small);
	small.size = sizeof(size_t);
	EXPECT_EQ(zirn_open_file(m.path.c_str(), &small, &status), nullptr);
	EXPECT_EQ(status, ZIRN_E_ARGUMENT);
	EXPECT_EQ(zirn_open_file(nullptr, nullptr, &status), nullptr);
	EXPECT_EQ(status, ZIRN_E_ARGUMENT);
	EXPECT_EQ(zirn_open_file(dir.path().c_str(), nullptr, &status), nullptr);
	EXPECT_EQ(status, ZIRN_E_IO) << "a directory";
	zirn_io io{sizeof(zirn_io), nullptr, nullptr};
	EXPECT_EQ(zirn_open_callbacks(&io, nullptr, nullptr, &status), nullptr);
	EXPECT_EQ(status, ZIRN_E_ARGUMENT);

	Decoder d(zirn_open_file(m.path.c_str(), nullptr, nullptr));
	ASSERT_NE(d, nullptr);
	zirn_info info;
	info.size = sizeof(size_t);
	EXPECT_EQ(zirn_get_info(d.get(), &info), ZIRN_E_ARGUMENT);
	Bytes pixels(W * H);
	EXPECT_EQ(zirn_decode_next(d.get(), pixels.data(), W - 1, nullptr, nullptr), ZIRN_E_ARGUMENT);
	EXPECT_EQ(zirn_decode_next(d.get(), nullptr, W, nullptr, nullptr), ZIRN_E_ARGUMENT);
	EXPECT_EQ(zirn_current_frame(d.get()), 0u) << "a refused call decodes nothing";
	EXPECT_STRNE(zirn_strerror(ZIRN_E_TOO_LARGE), zirn_strerror(12345));
}

TEST(CApiOpen, InfoGivesTheHeader) {
	TempDir dir;
	const TestMovie m = writeMovie(dir, "half.zirn", [](zirn::MovieWriter &w) {
		w.header(zirntest::header(W, H, 2, 0x40, 70));
		w.sound(Bytes(10, 0x80));
	});
	Decoder d(zirn_open_file(m.path.c_str(), nullptr, nullptr));
	ASSERT_NE(d, nullptr);
	const zirn_info info = infoOf(d.get());
	EXPECT_EQ(info.width, W);
	EXPECT_EQ(info.height, H);
	EXPECT_EQ(info.coded_height, H / 2);
	EXPECT_EQ(info.scale_mode, ZIRN_SCALE_DOUBLE_HEIGHT);
	EXPECT_EQ(info.frame_count, 2u);
	EXPECT_EQ(info.ticks, 70u);
	EXPECT_EQ(info.frame_ms, 40u);
	EXPECT_EQ(info.has_sound, 1);
}

// --- Frames ---

// A movie of no pixels decodes its frames (and palettes) with no buffer.
TEST(CApiFrames, AMovieOfNoPixelsNeedsNoBuffer) {
	TempDir dir;
	const TestMovie m = writeMovie(dir, "empty.zirn", [](zirn::MovieWriter &w) {
		w.header(zirntest::header(0, 12, 2));
		w.noSound();
		w.palette(paletteNo(3));
		w.noFrame();
		w.noPalette();
		w.noFrame();
	});
	Decoder d(zirn_open_memory(m.bytes.data(), m.bytes.size(), nullptr, nullptr));
	ASSERT_NE(d, nullptr);
	Bytes palette(768);
	int changed = -1;
	EXPECT_EQ(zirn_decode_next(d.get(), nullptr, 0, palette.data(), &changed), ZIRN_OK);
	EXPECT_EQ(changed, 1);
	const zirn::Palette third = paletteNo(3);
	EXPECT_EQ(palette, Bytes(third.begin(), third.end()));
	EXPECT_EQ(zirn_decode_next(d.get(), nullptr, 0, nullptr, nullptr), ZIRN_OK);
	EXPECT_EQ(zirn_decode_next(d.get(), nullptr, 0, nullptr, nullptr), ZIRN_END);
	EXPECT_EQ(zirn_to_rgb(nullptr, 0, palette.data(), 0, 12, nullptr, 0, ZIRN_RGBA32), ZIRN_OK);
}

TEST(CApiFrames, AWiderStrideLeavesThePaddingAlone) {
	TempDir dir;
	const TestMovie m = ordinaryMovie(dir, 3);
	Decoder narrow(zirn_open_file(m.path.c_str(), nullptr, nullptr));
	Decoder wide(zirn_open_file(m.path.c_str(), nullptr, nullptr));
	const Decoded expected = decodeFrames(narrow.get());
	ASSERT_EQ(expected.frames.size(), 3u);
	const size_t stride = W + 5;
	for (const Frame &f : expected.frames) {
		Bytes buffer(stride * H, 0xAB);
		ASSERT_EQ(zirn_decode_next(wide.get(), buffer.data(), stride, nullptr, nullptr), ZIRN_OK);
		for (size_t y = 0; y < H; ++y) {
			EXPECT_TRUE(std::equal(f.indices.begin() + y * W, f.indices.begin() + (y + 1) * W,
			                       buffer.begin() + y * stride));
			EXPECT_EQ(Bytes(buffer.begin() + y * stride + W, buffer.begin() + (y + 1) * stride),
			          Bytes(stride - W, 0xAB));
		}
	}
}

TEST(CApiFrames, PaletteChangedOnlyWhenTheColoursDiffer) {
	TempDir dir;
	const TestMovie m = ordinaryMovie(dir);
	Decoder d(zirn_open_file(m.path.c_str(), nullptr, nullptr));
	const Decoded run = decodeFrames(d.get());
	ASSERT_EQ(run.frames.size(), 40u);
	EXPECT_EQ(run.end, ZIRN_END);
	for (size_t f = 0; f < run.frames.size(); ++f) {
		const zirn::Palette p = paletteNo(f < 25 || f >= 30 ? int(f / 10) : 20);
		EXPECT_EQ(run.frames[f].palette, Bytes(p.begin(), p.end())) << f;
		// 20 and 30 bring new colours; 25 a new palette record with other colours.
		EXPECT_EQ(run.frames[f].changed, f % 10 == 0 || f == 25) << f;
	}
	ASSERT_EQ(zirn_seek(d.get(), 12), ZIRN_OK);
	EXPECT_EQ(decodeFrames(d.get(), 2).frames.at(0).changed, 1) << "the first frame after a seek";
	Bytes pixels(W * H);
	EXPECT_EQ(zirn_decode_next(d.get(), pixels.data(), W, nullptr, nullptr), ZIRN_OK)
	    << "palette and palette_changed may be null";
}

TEST(CApiFrames, SameFramesFromFileMemoryAndCallbacks) {
	TempDir dir;
	const TestMovie m = ordinaryMovie(dir);
	const Decoded expected = decodeFrames(Decoder(zirn_open_file(m.path.c_str(), nullptr, nullptr)).get());
	ASSERT_EQ(expected.frames.size(), 40u);
	const Decoded fromMemory =
	    decodeFrames(Decoder(zirn_open_memory(m.bytes.data(), m.bytes.size(), nullptr, nullptr)).get());
	EXPECT_TRUE(fromMemory.frames == expected.frames);
	for (bool seekable : {true, false}) {
		zirntest::BytesSource source(m.bytes);
		source.seekable = seekable;
		const Decoded fromCallbacks = decodeFrames(openSource(source).get());
		EXPECT_TRUE(fromCallbacks.frames == expected.frames) << seekable;
		EXPECT_EQ(fromCallbacks.end, ZIRN_END);
	}
}

// --- Seeking ---

// Each seek lands exactly: the frames after it are those of a decode from
// the start, from every source, with an index of a few states or the
// default one (a state every 50 frames); targets on both sides of a state.
TEST(CApiSeek, ForwardBackAndToTheEnd) {
	TempDir dir;
	constexpr uint32_t N = 160;
	const TestMovie m = ordinaryMovie(dir, N);
	Decoder plain(zirn_open_file(m.path.c_str(), nullptr, nullptr));
	std::vector<Frame> expected = decodeFrames(plain.get()).frames;
	ASSERT_EQ(expected.size(), N);
	const std::vector<uint32_t> targets = {5, 2, 159, 0, 120, 121, 53, 54, 160, 108, 107, 55, 1, 99, 150, 49};
	zirn_options small;
	zirn_options_init(&small);
	small.seek_index_bytes = 3000; // the start and two more states: one every 54 frames
	for (const zirn_options *options : {static_cast<const zirn_options *>(&small), static_cast<const zirn_options *>(nullptr)}) {
		zirntest::BytesSource source(m.bytes);
		const std::vector<std::pair<std::string, Decoder>> decoders = [&] {
			std::vector<std::pair<std::string, Decoder>> v;
			v.emplace_back("file", Decoder(zirn_open_file(m.path.c_str(), options, nullptr)));
			v.emplace_back("memory", Decoder(zirn_open_memory(m.bytes.data(), m.bytes.size(), options, nullptr)));
			v.emplace_back("callbacks", openSource(source, options));
			return v;
		}();
		for (const auto &[name, d] : decoders) {
			SCOPED_TRACE(name + (options ? " with a small index" : ""));
			ASSERT_NE(d, nullptr);
			for (uint32_t t : targets) {
				ASSERT_EQ(zirn_seek(d.get(), t), ZIRN_OK) << t;
				EXPECT_EQ(zirn_current_frame(d.get()), t);
				const Decoded run = decodeFrames(d.get(), 2);
				for (size_t i = 0; i < run.frames.size(); ++i) {
					Frame want = expected[t + i];
					want.changed = i == 0 ? 1 : want.changed;
					EXPECT_TRUE(run.frames[i] == want) << "frame " << t + i << " after a seek to " << t;
				}
				EXPECT_EQ(run.frames.size(), std::min<size_t>(2, N - t));
				EXPECT_EQ(run.end, t + 2 <= N ? ZIRN_OK : ZIRN_END);
			}
			const uint32_t at = zirn_current_frame(d.get());
			EXPECT_EQ(zirn_seek(d.get(), N + 1), ZIRN_E_RANGE);
			EXPECT_EQ(zirn_current_frame(d.get()), at) << "a refused seek moves nothing";
		}
	}
}

TEST(CApiSeek, WithoutSeekOnlyForward) {
	TempDir dir;
	const TestMovie m = ordinaryMovie(dir);
	const std::vector<Frame> expected =
	    decodeFrames(Decoder(zirn_open_file(m.path.c_str(), nullptr, nullptr)).get()).frames;
	zirntest::BytesSource source(m.bytes);
	source.seekable = false;
	Decoder d = openSource(source);
	ASSERT_EQ(zirn_seek(d.get(), 20), ZIRN_OK);
	const Decoded run = decodeFrames(d.get(), 1);
	EXPECT_EQ(run.frames.at(0).indices, expected[20].indices);
	EXPECT_EQ(zirn_seek(d.get(), 3), ZIRN_E_NOT_SEEKABLE);
	EXPECT_EQ(zirn_current_frame(d.get()), 21u);
	EXPECT_EQ(zirn_seek(d.get(), 21), ZIRN_OK) << "where it stands";
	EXPECT_EQ(decodeFrames(d.get(), 1).frames.at(0).indices, expected[21].indices);
}

// A path that names a pipe or a FIFO plays forward as a file does, and
// cannot go back.
TEST(CApiSeek, APipeOrFifoByPathPlaysForward) {
	TempDir dir;
	const TestMovie m = ordinaryMovie(dir);
	const std::vector<Frame> expected =
	    decodeFrames(Decoder(zirn_open_file(m.path.c_str(), nullptr, nullptr)).get()).frames;
	for (auto kind : {zirntest::StreamSource::PIPE, zirntest::StreamSource::FIFO}) {
		zirntest::StreamSource stream(kind, dir.path(), m.bytes);
		Decoder d(zirn_open_file(stream.path().c_str(), nullptr, nullptr));
		ASSERT_NE(d, nullptr) << stream.path();
		ASSERT_EQ(zirn_seek(d.get(), 10), ZIRN_OK);
		EXPECT_EQ(zirn_seek(d.get(), 9), ZIRN_E_NOT_SEEKABLE);
		const Decoded run = decodeFrames(d.get());
		EXPECT_EQ(run.end, ZIRN_END);
		ASSERT_EQ(run.frames.size(), 30u);
		for (size_t i = 0; i < run.frames.size(); ++i) {
			EXPECT_EQ(run.frames[i].indices, expected[10 + i].indices) << 10 + i;
		}
	}
}

// --- Keyframes ---

// A movie made from a plan, one letter a frame: K a type-2 frame that
// inflates to the whole chunk buffer (of a half-height movie, its rows
// below the coded ones too), S one that inflates a few bytes short, R a
// type 4 of the whole buffer, r a shorter one, X an XOR frame, B a block
// frame that keeps half its blocks from the image before, - no frame chunk.
// A palette comes with frame 0 and wherever the plan is followed by `|`
// (so before keyframes as well as on them). `cut` bytes are taken off the
// end.
TestMovie plannedMovie(const TempDir &dir, const std::string &name, const std::string &plan,
                       uint8_t flags = 0, size_t cut = 0) {
	const uint32_t frameSize = W * H;
	const uint32_t coded = flags ? W * (H / 2) : frameSize;
	std::vector<std::pair<char, bool>> frames; // letter, palette
	for (char c : plan) {
		if (c == '|') {
			frames.back().second = true;
		} else {
			frames.push_back({c, frames.empty()});
		}
	}
	TestMovie m = writeMovie(dir, name, [&](zirn::MovieWriter &w) {
		w.header(zirntest::header(W, H, uint16_t(frames.size()), flags));
		w.noSound();
		for (size_t f = 0; f < frames.size(); ++f) {
			if (frames[f].second) {
				w.palette(paletteNo(int(f)));
			} else {
				w.noPalette();
			}
			Bytes image = imageNo(int(f) + 3);
			switch (frames[f].first) {
			case 'K':
				w.frame(2, zirn::zlibCompress(image));
				break;
			case 'S':
				image.resize(std::min(coded, frameSize - 3));
				w.frame(2, zirn::zlibCompress(image));
				break;
			case 'R':
				w.frame(4, image);
				break;
			case 'r':
				image.resize(frameSize - 5);
				w.frame(4, image);
				break;
			case 'X':
				image.resize(coded);
				w.frame(3, zirn::zlibCompress(image));
				break;
			case 'B': {
				const size_t blocks = size_t(W / 4) * ((coded / W + 3) / 4);
				zirn::BlockStreams s;
				for (size_t b = 0; b < blocks; ++b) {
					s.code.push_back(b % 2 ? 0 : 2); // keep, fill
					if (b % 2 == 0) {
						s.data.push_back(uint8_t(f * 11 + b));
					}
				}
				w.frame(13, zirn::blockPayload(s));
				break;
			}
			default:
				w.noFrame();
				break;
			}
		}
	});
	if (cut > 0) {
		m.bytes.resize(m.bytes.size() - cut);
		writeBytes(m.path, m.bytes);
	}
	return m;
}

// What zirn frames writes for each frame, and the problem bits the library
// gives at the end of a decode from the start.
struct Reference {
	std::vector<std::string> rgb;
	uint32_t endProblems = 0;
};

Reference referenceOf(const TestMovie &m, const std::string &cwd) {
	const zirntest::ToolRun run = zirntest::runZirn(cwd, {"frames", m.path, "--format", "rgb24", "-o", "-"});
	EXPECT_EQ(run.exitStatus, 0) << run.err;
	Reference ref;
	const size_t frameBytes = 3u * W * H;
	for (size_t at = 0; at + frameBytes <= run.out.size(); at += frameBytes) {
		ref.rgb.push_back(run.out.substr(at, frameBytes));
	}
	ref.endProblems = decodeFrames(Decoder(zirn_open_file(m.path.c_str(), nullptr, nullptr)).get()).endProblems;
	return ref;
}

// After a seek to t, the frames from t to the end against the reference,
// and the problems found at the end.
void expectFramesFrom(zirn_decoder *d, uint32_t t, const Reference &ref) {
	ASSERT_EQ(zirn_seek(d, t), ZIRN_OK) << t;
	Bytes indices(W * H), palette(768);
	std::string rgb(3u * W * H, '\0');
	uint32_t n = t;
	int status;
	while ((status = zirn_decode_next(d, indices.data(), W, palette.data(), nullptr)) == ZIRN_OK) {
		zirn_to_rgb(indices.data(), W, palette.data(), W, H, reinterpret_cast<uint8_t *>(&rgb[0]), 3 * W,
		            ZIRN_RGB24);
		ASSERT_LT(n, ref.rgb.size());
		EXPECT_TRUE(rgb == ref.rgb[n]) << "frame " << n << " after a seek to " << t;
		++n;
	}
	EXPECT_EQ(status, ZIRN_END);
	EXPECT_EQ(n, ref.rgb.size()) << "after a seek to " << t;
	EXPECT_EQ(zirn_frame_problems(d), ref.endProblems) << "after a seek to " << t;
}

// A seek far ahead starts at the last frame at or before it after which
// nothing before matters, found by walking the records by their sizes:
// every frame after it, and the problems at the end, are those of a decode
// from the start. Frames that only look like such frames (a type-2 stream
// that inflates short, a short type 4, the rows below a half-height movie's
// coded ones) do not count. Each seek as the first of a new decoder (every
// candidate still unknown), and all of them in one decoder, back and forth,
// also with a table too small for every keyframe; from a file, memory and
// callbacks that seek, and forward on callbacks that cannot.
TEST(CApiSeek, KeyframesGiveTheFramesOfADecodeFromTheStart) {
	TempDir dir;
	// A seek decodes forward when it is less than 50 frames ahead: the
	// keyframes that count come later.
	const std::string start(60, 'X');
	const std::string plan = "K" + start + "BX|BR-XBXK|BXBX-SXBXrXBKXBXBX|XBXS|XBXXR|BKXB-XBSXBXSXBXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXK";
	const std::vector<TestMovie> movies = {
	    plannedMovie(dir, "keyframes.zirn", plan),
	    plannedMovie(dir, "interlaced.zirn", plan, FLAG_INTERLACED),
	    plannedMovie(dir, "double-height.zirn", plan, FLAG_DOUBLE_HEIGHT),
	    plannedMovie(dir, "cut.zirn", plan, 0, 130),
	    plannedMovie(dir, "none.zirn", "K" + start + "XBXSXBrXBXSBXBXSXBXBXSXBXB"),
	};
	for (const TestMovie &m : movies) {
		SCOPED_TRACE(m.path);
		const Reference ref = referenceOf(m, dir.path());
		ASSERT_GT(ref.rgb.size(), 20u);
		const uint32_t frames = uint32_t(ref.rgb.size());
		// Room for four keyframes and no saved state but the start's: the
		// table keeps every other one when it fills.
		zirn_options tiny;
		zirn_options_init(&tiny);
		tiny.seek_index_bytes = 100;
		Decoder thin(zirn_open_memory(m.bytes.data(), m.bytes.size(), &tiny, nullptr));
		for (uint32_t t = 0; t <= frames; ++t) {
			expectFramesFrom(thin.get(), (t * 37) % (frames + 1), ref);
			expectFramesFrom(Decoder(zirn_open_file(m.path.c_str(), nullptr, nullptr)).get(), t, ref);
			expectFramesFrom(Decoder(zirn_open_memory(m.bytes.data(), m.bytes.size(), nullptr, nullptr)).get(), t, ref);
			for (bool seekable : {true, false}) {
				zirntest::BytesSource source(m.bytes);
				source.seekable = seekable;
				expectFramesFrom(openSource(source).get(), t, ref);
			}
		}
		Decoder one(zirn_open_file(m.path.c_str(), nullptr, nullptr));
		for (uint32_t t : {frames - 1, 3u, 140u, 72u, 71u, frames, 0u, 97u, 96u, 150u, 115u}) {
			expectFramesFrom(one.get(), std::min(t, frames), ref);
		}
	}
}

// A seek far ahead reads only the headers of the records it passes over,
// then the keyframe's and those after it: here the last frame is one. In a
// movie without keyframes it reads every record up to the frame.
TEST(CApiSeek, ASeekToAKeyframeReadsOnlyTheHeadersBeforeIt) {
	TempDir dir;
	const std::string plain(150, 'X');
	for (const auto &[plan, keyframe] : {std::pair<std::string, bool>{"K" + plain + "K", true},
	                                     {"K" + plain + "S", false},
	                                     {"K" + plain + "B|XBXK", true}}) {
		SCOPED_TRACE(plan);
		const TestMovie m = plannedMovie(dir, "movie.zirn", plan);
		zirntest::BytesSource source(m.bytes);
		Decoder d = openSource(source);
		const size_t before = source.bytesRead;
		const uint32_t last = uint32_t(plan.size() - std::count(plan.begin(), plan.end(), '|')) - 1;
		ASSERT_EQ(zirn_seek(d.get(), last), ZIRN_OK);
		const size_t read = source.bytesRead - before;
		if (keyframe) {
			EXPECT_LT(read, m.bytes.size() / 2);
		} else {
			EXPECT_GT(read, m.bytes.size() * 3 / 4);
		}
	}
}

// --- Failing sources ---

// A read that fails anywhere (header, sound slot, palettes, payloads) is an
// error from open or from the frame it falls in, and from every call
// after it; nothing crashes and nothing leaks (the sanitizer build).
TEST(CApiSource, AReadThatFailsIsAnErrorFromThenOn) {
	TempDir dir;
	const TestMovie m = ordinaryMovie(dir, 6);
	for (size_t failAt : {size_t(0), size_t(3), size_t(12), size_t(17), size_t(20), size_t(400),
	                      m.bytes.size() / 2, m.bytes.size() - 1}) {
		SCOPED_TRACE(failAt);
		zirntest::BytesSource source(m.bytes);
		source.failAt = failAt;
		int status = 0;
		Decoder d = openSource(source, nullptr, &status);
		if (!d) {
			EXPECT_EQ(status, ZIRN_E_IO);
			EXPECT_LT(failAt, 19u);
			continue;
		}
		const Decoded run = decodeFrames(d.get());
		EXPECT_EQ(run.end, ZIRN_E_IO);
		EXPECT_LT(run.frames.size(), 6u);
		Bytes pixels(W * H);
		EXPECT_EQ(zirn_decode_next(d.get(), pixels.data(), W, nullptr, nullptr), ZIRN_E_IO);
		EXPECT_EQ(zirn_seek(d.get(), 0), ZIRN_E_IO);
	}
}

// --- Problems ---

// Each damaged movie gives its flag, at the frame zirn check names (at
// frame 0 for the header, after ZIRN_END for the movie's end), and the
// flags over the whole movie are exactly the kinds zirn check reports, from
// every source: also from callbacks that cannot seek and do not know the
// size until they reach the end.
struct DamagedCase {
	std::string name;
	uint32_t flag;
	std::function<void(zirn::MovieWriter &)> write;
	size_t cutTo = SIZE_MAX; // the file's bytes after it are dropped
};

void record(zirn::MovieWriter &w, uint8_t type, const Bytes &payload) {
	w.noPalette();
	w.frame(type, payload);
}

void goodFrames(zirn::MovieWriter &w, int n) {
	for (int i = 0; i < n; ++i) {
		record(w, 4, zirntest::pattern(W * H, 5, i));
	}
}

std::vector<DamagedCase> damagedCases() {
	const auto movie = [](uint16_t frames, std::function<void(zirn::MovieWriter &)> body) {
		return [=](zirn::MovieWriter &w) {
			w.header(zirntest::header(W, H, frames));
			w.noSound();
			body(w);
		};
	};
	zirn::BlockStreams unknownCode;
	unknownCode.code = Bytes(12, 0);
	unknownCode.code[5] = 5;
	zirn::BlockStreams outside;
	outside.code = Bytes(12, 0);
	outside.code[0] = 4; // motion
	outside.motion = {0xFF}; // 7 up and 7 left of the first block
	return {
	    {"payload too large", ZIRN_PROBLEM_PAYLOAD_TOO_LARGE, movie(3, [](zirn::MovieWriter &w) {
		     goodFrames(w, 1);
		     record(w, 4, Bytes(W * H + 40, 9));
		     goodFrames(w, 1);
	     })},
	    {"unknown frame type", ZIRN_PROBLEM_UNKNOWN_FRAME_TYPE, movie(2, [](zirn::MovieWriter &w) {
		     goodFrames(w, 1);
		     record(w, 9, Bytes(W * H, 1));
	     })},
	    {"zlib failed", ZIRN_PROBLEM_ZLIB_FAILED, movie(2, [](zirn::MovieWriter &w) {
		     goodFrames(w, 1);
		     record(w, 2, Bytes{1, 2, 3, 4, 5});
	     })},
	    {"zlib wrong size", ZIRN_PROBLEM_ZLIB_WRONG_SIZE, movie(1, [](zirn::MovieWriter &w) {
		     record(w, 2, zirn::zlibCompress(Bytes(W * H / 2, 3)));
	     })},
	    {"unknown block code", ZIRN_PROBLEM_UNKNOWN_BLOCK_CODE, movie(2, [=](zirn::MovieWriter &w) {
		     goodFrames(w, 1);
		     record(w, 13, zirn::blockPayload(unknownCode));
	     })},
	    {"motion outside the image", ZIRN_PROBLEM_MOTION_OUTSIDE_IMAGE, movie(2, [=](zirn::MovieWriter &w) {
		     goodFrames(w, 1);
		     record(w, 13, zirn::blockPayload(outside));
	     })},
	    {"file ends early", ZIRN_PROBLEM_FILE_ENDS_EARLY, movie(5, [](zirn::MovieWriter &w) { goodFrames(w, 3); })},
	    {"bytes after the last record", ZIRN_PROBLEM_BYTES_AFTER_LAST_RECORD, movie(2, [](zirn::MovieWriter &w) {
		     goodFrames(w, 2);
		     w.bytes(Bytes(7, 0xEE));
	     })},
	    {"file ends inside a record", ZIRN_PROBLEM_FILE_ENDS_INSIDE_RECORD,
	     movie(2, [](zirn::MovieWriter &w) { goodFrames(w, 2); }), 19 + 2 * 13 + W * H + 50},
	    {"palette cut short", ZIRN_PROBLEM_PALETTE_CUT_SHORT, movie(2, [](zirn::MovieWriter &w) {
		     goodFrames(w, 1);
		     w.palette(paletteNo(1));
		     w.frame(4, Bytes(W * H, 2));
	     }), 19 + 13 + W * H + 4 + 100},
	    {"sound chunk cut short", ZIRN_PROBLEM_FILE_ENDS_INSIDE_HEADER, [](zirn::MovieWriter &w) {
		     w.header(zirntest::header(W, H, 2));
		     w.soundWithSize(1000, Bytes(10, 0x80));
	     }},
	};
}

using FlagsByFrame = std::map<int64_t, uint32_t>; // -1: after ZIRN_END
constexpr int64_t AT_END = -1;

FlagsByFrame flagsFromCheck(const std::string &path, const std::string &cwd) {
	const std::map<std::string, uint32_t> bits = {
	    {"payload-too-large", ZIRN_PROBLEM_PAYLOAD_TOO_LARGE},
	    {"file-ends-inside-record", ZIRN_PROBLEM_FILE_ENDS_INSIDE_RECORD},
	    {"palette-cut-short", ZIRN_PROBLEM_PALETTE_CUT_SHORT},
	    {"file-ends-early", ZIRN_PROBLEM_FILE_ENDS_EARLY},
	    {"unknown-frame-type", ZIRN_PROBLEM_UNKNOWN_FRAME_TYPE},
	    {"zlib-failed", ZIRN_PROBLEM_ZLIB_FAILED},
	    {"zlib-wrong-size", ZIRN_PROBLEM_ZLIB_WRONG_SIZE},
	    {"unknown-block-code", ZIRN_PROBLEM_UNKNOWN_BLOCK_CODE},
	    {"stream-past-payload", ZIRN_PROBLEM_STREAM_PAST_PAYLOAD},
	    {"stream-ran-out", ZIRN_PROBLEM_STREAM_RAN_OUT},
	    {"motion-outside-image", ZIRN_PROBLEM_MOTION_OUTSIDE_IMAGE},
	    {"slot3-before-four-colors", ZIRN_PROBLEM_SLOT3_BEFORE_FOUR_COLORS},
	    {"block-size-not-multiple-of-4", ZIRN_PROBLEM_BLOCK_SIZE_NOT_MULTIPLE_OF_4},
	    {"no-work-image", ZIRN_PROBLEM_NO_WORK_IMAGE},
	    {"file-ends-inside-header", ZIRN_PROBLEM_FILE_ENDS_INSIDE_HEADER},
	    {"bytes-after-last-record", ZIRN_PROBLEM_BYTES_AFTER_LAST_RECORD},
	};
	const zirntest::ToolRun check = zirntest::runZirn(cwd, {"check", path, "--json"});
	EXPECT_LE(check.exitStatus, 1) << check.err;
	FlagsByFrame flags;
	const nlohmann::json report = nlohmann::json::parse(check.out);
	for (const auto &p : report.at("problems")) {
		const std::string kind = p.at("kind");
		EXPECT_EQ(bits.count(kind), 1u) << kind;
		const int64_t frame = kind == "file-ends-inside-header"                                ? 0
		                      : kind == "file-ends-early" || kind == "bytes-after-last-record" ? AT_END
		                                                                                       : int64_t(p.at("frame"));
		flags[frame] |= bits.at(kind);
	}
	return flags;
}

FlagsByFrame flagsFromLibrary(zirn_decoder *d) {
	const Decoded run = decodeFrames(d);
	EXPECT_EQ(run.end, ZIRN_END);
	FlagsByFrame flags;
	for (size_t f = 0; f < run.frames.size(); ++f) {
		if (run.frames[f].problems) {
			flags[int64_t(f)] = run.frames[f].problems;
		}
	}
	if (run.endProblems) {
		flags[AT_END] = run.endProblems;
	}
	return flags;
}

TEST(CApiProblems, EachDamageIsFlaggedWhereZirnCheckFindsIt) {
	TempDir dir;
	for (const DamagedCase &c : damagedCases()) {
		SCOPED_TRACE(c.name);
		TestMovie m = writeMovie(dir, "damaged.zirn", c.write);
		if (c.cutTo < m.bytes.size()) {
			m.bytes.resize(c.cutTo);
			writeBytes(m.path, m.bytes);
		}
		const FlagsByFrame expected = flagsFromCheck(m.path, dir.path());
		uint32_t all = 0;
		for (const auto &[frame, bits] : expected) {
			all |= bits;
		}
		EXPECT_NE(all & c.flag, 0u) << "the movie has the damage";
		EXPECT_EQ(flagsFromLibrary(Decoder(zirn_open_file(m.path.c_str(), nullptr, nullptr)).get()), expected);
		EXPECT_EQ(flagsFromLibrary(Decoder(zirn_open_memory(m.bytes.data(), m.bytes.size(), nullptr, nullptr)).get()),
		          expected);
		zirntest::BytesSource source(m.bytes);
		source.seekable = false;
		EXPECT_EQ(flagsFromLibrary(openSource(source).get()), expected) << "callbacks";
	}
	const TestMovie damaged = writeMovie(dir, "damaged.zirn", damagedCases().front().write);
	zirn_options quiet;
	zirn_options_init(&quiet);
	quiet.find_problems = 0;
	EXPECT_TRUE(flagsFromLibrary(Decoder(zirn_open_file(damaged.path.c_str(), &quiet, nullptr)).get()).empty())
	    << "not looked for";
	const TestMovie clean = ordinaryMovie(dir);
	EXPECT_TRUE(flagsFromCheck(clean.path, dir.path()).empty());
	EXPECT_TRUE(flagsFromLibrary(Decoder(zirn_open_file(clean.path.c_str(), nullptr, nullptr)).get()).empty());
}

} // namespace
