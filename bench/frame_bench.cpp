// SPDX-License-Identifier: MIT
// What a frame costs, step by step, against the limit measured in the same
// run: a memcpy of the frame, a plain table lookup of every pixel to 16 bits,
// and zlib's inflate of the same payload. The mandated work of a whole frame
// is the sum of the passes it needs; the table at the end gives each case's
// fastest CPU time per frame among the repetitions and its ratio to that
// sum.

#include "blockcodes.h"
#include "codecs.h"
#include "content.h"
#include "fastest_reporter.h"
#include "player.h"
#include "runlog.h"
#include "systemstub.h"

#include <benchmark/benchmark.h>
#include <ext/stdio_filebuf.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <new>
#include <string>

// Allocation counting: the project's code is linked with malloc and calloc
// wrapped (see bench/CMakeLists.txt), and operator new is replaced here.
namespace {
size_t allocations = 0;
}
extern "C" void *__real_malloc(size_t n);
extern "C" void *__real_calloc(size_t n, size_t size);
extern "C" void *__wrap_malloc(size_t n) {
	++allocations;
	return __real_malloc(n);
}
extern "C" void *__wrap_calloc(size_t n, size_t size) {
	++allocations;
	return __real_calloc(n, size);
}
void *operator new(size_t n) {
	++allocations;
	if (void *p = __real_malloc(n ? n : 1)) {
		return p;
	}
	throw std::bad_alloc();
}
void operator delete(void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }

namespace {

using namespace zirnbench;

constexpr int LOOP_FRAMES = 8;

enum class Kind {
	SCENE_IMAGE,
	SCENE_XOR,
	RAW_IMAGE,
	RAW_XOR,
	BLOCK_SCENE,
	BLOCK_KEEP,
	BLOCK_WORST,
	BLOCK_MIXED,
	BLOCK_MIXED_RUNS
};

struct FrameCase {
	const char *name;
	uint8_t type;
	Kind kind;
	WorstCase worst; // for BLOCK_WORST
	bool worstBlocks() const { return kind == Kind::BLOCK_WORST; }
	bool zlib() const { return type == FRAME_ZLIB || type == FRAME_ZLIB_XOR || type == FRAME_BLOCKS; }
	bool replaces() const { return replacesImage(type); }
};

const FrameCase FRAME_CASES[] = {
    {"type2", 2, Kind::SCENE_IMAGE, {}},
    {"type3", 3, Kind::SCENE_XOR, {}},
    {"type4", 4, Kind::RAW_IMAGE, {}},
    {"type5", 5, Kind::RAW_XOR, {}},
    {"type6", 6, Kind::RAW_IMAGE, {}},
    {"type7", 7, Kind::RAW_XOR, {}},
    {"type9-unhandled", 9, Kind::RAW_XOR, {}},
    {"type13-scene", 13, Kind::BLOCK_SCENE, {}},
    // Every block kept: what the block stage costs besides its blocks.
    {"type13-keep", 13, Kind::BLOCK_KEEP, {}},
    {"type13-raw", 13, Kind::BLOCK_WORST, WorstCase::RAW},
    {"type13-quarters-raw", 13, Kind::BLOCK_WORST, WorstCase::QUARTERS_RAW},
    {"type13-four-colours", 13, Kind::BLOCK_WORST, WorstCase::FOUR_COLORS},
    {"type13-masked", 13, Kind::BLOCK_WORST, WorstCase::MASKED},
    // Every code and quarter selector at random: no branch can be learnt.
    {"type13-mixed", 13, Kind::BLOCK_MIXED, {}},
    // The same, each code drawn for 64 blocks in a row: what the mix costs
    // when the dispatch on the code predicts right.
    {"type13-mixed-runs", 13, Kind::BLOCK_MIXED_RUNS, {}},
};

// Everything one case of one geometry needs: a movie whose first record is
// a whole image and whose next LOOP_FRAMES records are the case's frames,
// played in a loop, and the same payloads in memory.
struct CaseData {
	std::string moviePath;
	int32_t cycleBytes = 0;   // the looped records, to seek back over
	double meanPayload = 0;   // bytes
	std::vector<Bytes> payloads, layouts, previous; // per looped frame; the last two of type 13
	zirn::CodeCounts codes{}; // of the scene's block frames
};

std::string workDir() {
	static const std::string dir = [] {
		char pattern[] = "/tmp/zirn-bench-XXXXXX";
		const char *made = mkdtemp(pattern);
		assert(made);
		return std::string(made);
	}();
	return dir;
}

Bytes padded(Bytes img, size_t size) {
	img.resize(size, 0);
	return img;
}

void addFrame(const Geometry &g, const FrameCase &c, const Bytes &prev, const Bytes &img, int t,
              CaseData &d) {
	Bytes layout;
	switch (c.kind) {
	case Kind::SCENE_IMAGE:
		d.payloads.push_back(zirn::zlibCompress(img));
		break;
	case Kind::SCENE_XOR:
		d.payloads.push_back(zirn::zlibCompress(zirn::xorImages(img, prev)));
		break;
	case Kind::RAW_IMAGE:
		d.payloads.push_back(img);
		break;
	case Kind::RAW_XOR:
		d.payloads.push_back(zirn::xorImages(img, prev));
		break;
	case Kind::BLOCK_SCENE: {
		zirn::CodeCounts counts;
		layout = zirn::blockLayout(zirn::encodeBlocks(prev, img, g.width, g.codedHeight(), &counts));
		for (size_t i = 0; i < counts.size(); ++i) {
			d.codes[i] += counts[i];
		}
		break;
	}
	case Kind::BLOCK_KEEP:
		layout = zirn::blockLayout({Bytes(g.codedSize() / 16, 0), {}, {}, {}});
		break;
	case Kind::BLOCK_WORST:
		layout = zirn::blockLayout(worstCaseStreams(c.worst, g, uint32_t(t)));
		break;
	case Kind::BLOCK_MIXED:
		layout = zirn::blockLayout(mixedStreams(g, uint32_t(t)));
		break;
	case Kind::BLOCK_MIXED_RUNS:
		layout = zirn::blockLayout(mixedStreams(g, uint32_t(t), 64));
		break;
	}
	if (!layout.empty()) {
		assert(layout.size() <= g.frameSize());
		d.payloads.push_back(zirn::zlibCompress(layout));
		d.layouts.push_back(padded(layout, g.frameSize()));
		d.previous.push_back(padded(prev, g.frameSize()));
	}
	assert(d.payloads.back().size() <= g.frameSize());
}

std::unique_ptr<CaseData> makeCase(const Geometry &g, const FrameCase &c) {
	auto d = std::make_unique<CaseData>();
	const Scene scene(g, LOOP_FRAMES + 1);
	Bytes prev = scene.image(0);
	for (int t = 1; t <= LOOP_FRAMES; ++t) {
		const Bytes img = scene.image(t);
		addFrame(g, c, prev, img, t, *d);
		prev = img;
	}
	d->moviePath = workDir() + "/" + g.name + "-" + c.name + ".zirn";
	zirn::MovieWriter w;
	w.open(d->moviePath);
	zirn::MovieHeader h;
	h.framesCount = LOOP_FRAMES + 1;
	h.width = g.width;
	h.height = g.height;
	h.flags = g.flags;
	w.header(h);
	w.noSound();
	w.palette(benchPalette());
	w.frame(2, zirn::zlibCompress(scene.image(0)));
	for (const Bytes &p : d->payloads) {
		w.noPalette();
		w.frame(c.type, p);
		d->cycleBytes += int32_t(4 + 4 + 1 + 4 + p.size());
		d->meanPayload += double(p.size()) / LOOP_FRAMES;
	}
	const bool written = w.close();
	assert(written);
	(void)written;
	return d;
}

const CaseData &caseData(const Geometry &g, const FrameCase &c) {
	static std::map<std::string, std::unique_ptr<CaseData>> cache;
	std::unique_ptr<CaseData> &slot = cache[std::string(g.name) + "/" + c.name];
	if (!slot) {
		slot = makeCase(g, c);
	}
	return *slot;
}

// What a case is measured against: factors of the limits of its geometry.
struct Mandate {
	std::string geometry;
	double memcpys = 0;  // besides reading the payload
	bool readsPayload = false;
	bool lookup = false;
	std::string inflateCase; // empty: no inflate
	double target = 0;   // 0: none
	const CaseData *data = nullptr; // set when the case has run
};
std::map<std::string, Mandate> mandates;
std::vector<std::string> tableOrder;

void setCounters(benchmark::State &st, const Geometry &g, size_t allocsBefore) {
	st.counters["pixels/s"] =
	    benchmark::Counter(double(g.frameSize()), benchmark::Counter::kIsIterationInvariantRate);
	st.counters["allocs"] = benchmark::Counter(double(allocations - allocsBefore),
	                                           benchmark::Counter::kAvgIterations);
}

// The limits.

// Page-aligned, so that source and destination lie alike within their
// pages: on this machine's CPU, glibc's memcpy runs ten times slower when
// the destination is 16 bytes past the source modulo 4096, and the limit is
// the memcpy at its usual speed.
struct PageBuffer {
	uint8_t *bytes;
	explicit PageBuffer(size_t n)
	    : bytes(static_cast<uint8_t *>(aligned_alloc(4096, (n + 4095) / 4096 * 4096))) {
		assert(bytes);
		memset(bytes, 7, n);
	}
	~PageBuffer() { free(bytes); }
	PageBuffer(const PageBuffer &) = delete;
	PageBuffer &operator=(const PageBuffer &) = delete;
};

void limitMemcpy(benchmark::State &st, const Geometry &g) {
	const PageBuffer src(g.frameSize()), dst(g.frameSize());
	const size_t before = allocations;
	for (auto _ : st) {
		memcpy(dst.bytes, src.bytes, g.frameSize());
		benchmark::DoNotOptimize(dst.bytes);
		benchmark::ClobberMemory();
	}
	setCounters(st, g, before);
}

void limitLookup(benchmark::State &st, const Geometry &g) {
	const Scene scene(g, 1);
	const Bytes image = scene.image(0);
	const PageBuffer src(g.frameSize()), dst(2 * size_t(g.frameSize()));
	memcpy(src.bytes, image.data(), image.size());
	uint16_t table[256];
	for (int i = 0; i < 256; ++i) {
		table[i] = uint16_t(i * 257);
	}
	benchmark::DoNotOptimize(table);
	const uint8_t *in = src.bytes;
	uint16_t *out = reinterpret_cast<uint16_t *>(dst.bytes);
	// A local count: the 16-bit stores could alias the geometry's fields.
	const size_t pixels = g.frameSize();
	const size_t before = allocations;
	for (auto _ : st) {
		for (size_t i = 0; i < pixels; ++i) {
			out[i] = table[in[i]];
		}
		benchmark::DoNotOptimize(out);
		benchmark::ClobberMemory();
	}
	setCounters(st, g, before);
}

// The same conversion, eight pixels from one load of their indices and four
// pixels per store.
void limitLookupWide(benchmark::State &st, const Geometry &g) {
	const Scene scene(g, 1);
	const Bytes image = scene.image(0);
	const PageBuffer src(g.frameSize() + 8), dst(2 * size_t(g.frameSize()) + 16);
	memcpy(src.bytes, image.data(), image.size());
	uint64_t table[256];
	for (int i = 0; i < 256; ++i) {
		table[i] = uint64_t(i * 257);
	}
	benchmark::DoNotOptimize(table);
	const uint8_t *in = src.bytes;
	uint8_t *out = dst.bytes;
	const size_t pixels = g.frameSize();
	const size_t before = allocations;
	for (auto _ : st) {
		for (size_t i = 0; i < pixels; i += 8) {
			uint64_t v;
			memcpy(&v, in + i, 8);
			const uint64_t lo = table[v & 0xFF] | table[(v >> 8) & 0xFF] << 16 |
			                    table[(v >> 16) & 0xFF] << 32 | table[(v >> 24) & 0xFF] << 48;
			const uint64_t hi = table[(v >> 32) & 0xFF] | table[(v >> 40) & 0xFF] << 16 |
			                    table[(v >> 48) & 0xFF] << 32 | table[v >> 56] << 48;
			memcpy(out + 2 * i, &lo, 8);
			memcpy(out + 2 * i + 8, &hi, 8);
		}
		benchmark::DoNotOptimize(out);
		benchmark::ClobberMemory();
	}
	setCounters(st, g, before);
}

// Two pixels per lookup, in a table of every pair of indices (256 KiB).
void limitLookupPairs(benchmark::State &st, const Geometry &g) {
	const Scene scene(g, 1);
	const Bytes image = scene.image(0);
	const PageBuffer src(g.frameSize() + 8), dst(2 * size_t(g.frameSize()) + 16);
	memcpy(src.bytes, image.data(), image.size());
	std::vector<uint32_t> pairs(65536);
	for (uint32_t i = 0; i < 65536; ++i) {
		pairs[i] = (i & 0xFF) * 257 | ((i >> 8) * 257) << 16;
	}
	const uint32_t *table = pairs.data();
	const uint8_t *in = src.bytes;
	uint8_t *out = dst.bytes;
	const size_t pixels = g.frameSize();
	const size_t before = allocations;
	for (auto _ : st) {
		for (size_t i = 0; i < pixels; i += 8) {
			uint64_t v;
			memcpy(&v, in + i, 8);
			const uint64_t lo = table[v & 0xFFFF] | uint64_t(table[(v >> 16) & 0xFFFF]) << 32;
			const uint64_t hi = table[(v >> 32) & 0xFFFF] | uint64_t(table[v >> 48]) << 32;
			memcpy(out + 2 * i, &lo, 8);
			memcpy(out + 2 * i + 8, &hi, 8);
		}
		benchmark::DoNotOptimize(out);
		benchmark::ClobberMemory();
	}
	setCounters(st, g, before);
}

void limitInflate(benchmark::State &st, const Geometry &g, const FrameCase &c) {
	const CaseData &d = caseData(g, c);
	Bytes out(g.frameSize());
	size_t i = 0;
	const size_t before = allocations;
	for (auto _ : st) {
		const Bytes &in = d.payloads[i];
		i = (i + 1) % d.payloads.size();
		z_stream zs;
		memset(&zs, 0, sizeof(zs));
		zs.next_in = const_cast<uint8_t *>(in.data());
		zs.avail_in = uInt(in.size());
		zs.next_out = out.data();
		zs.avail_out = uInt(out.size());
		inflateInit(&zs);
		// The bytes are the mandated work; the checksum, which the player
		// does not verify either, is not.
		inflateValidate(&zs, 0);
		inflate(&zs, Z_FINISH);
		inflateEnd(&zs);
		benchmark::DoNotOptimize(out.data());
	}
	setCounters(st, g, before);
}

// The whole frame: read, decode, combine, expand, copyRect; no wait.
void wholeFrame(benchmark::State &st, const Geometry &g, const FrameCase &c, Mandate &m) {
	const CaseData &d = caseData(g, c);
	m.data = &d;
	Player p;
	if (!p.open(d.moviePath.c_str())) {
		st.SkipWithError(p.error().c_str());
		return;
	}
	p.showNextFrame();
	++p.frameNum;
	int played = 0;
	const size_t before = allocations;
	for (auto _ : st) {
		if (played == LOOP_FRAMES) {
			p.file.seek(-d.cycleBytes);
			played = 0;
		}
		p.showNextFrame();
		++p.frameNum;
		++played;
	}
	setCounters(st, g, before);
	p.close();
}

// The codecs' view of the geometry: no movie or window. The log goes where
// the player's goes here, to /dev/null.
zirn::FrameContext contextOf(const Geometry &g) {
	zirn::FrameContext cx;
	cx.width = g.width;
	cx.codedHeight = g.codedHeight();
	cx.frameSize = g.frameSize();
	cx.log = stdout;
	return cx;
}

void zlibStage(benchmark::State &st, const Geometry &g, const FrameCase &c) {
	const CaseData &d = caseData(g, c);
	const zirn::FrameContext cx = contextOf(g);
	Bytes chunk(g.frameSize());
	size_t i = 0;
	const size_t before = allocations;
	for (auto _ : st) {
		st.PauseTiming();
		const Bytes &in = d.payloads[i];
		i = (i + 1) % d.payloads.size();
		memcpy(chunk.data(), in.data(), in.size());
		st.ResumeTiming();
		zirn::decodeZlibFrame(cx, chunk.data(), uint32_t(in.size()), g.frameSize());
	}
	setCounters(st, g, before);
}

void blockStage(benchmark::State &st, const Geometry &g, const FrameCase &c) {
	const CaseData &d = caseData(g, c);
	zirn::FrameContext cx = contextOf(g);
	Bytes chunk(g.frameSize()), work(g.frameSize());
	cx.work = work.data();
	size_t i = 0;
	const size_t before = allocations;
	for (auto _ : st) {
		st.PauseTiming();
		memcpy(chunk.data(), d.layouts[i].data(), g.frameSize());
		cx.previous = d.previous[i].data();
		i = (i + 1) % d.layouts.size();
		st.ResumeTiming();
		zirn::decodeBlockLayout(cx, chunk.data(), g.frameSize());
	}
	setCounters(st, g, before);
}

void copyRectAlone(benchmark::State &st, const Geometry &g) {
	if (!SystemStub::init(g.width, g.height, "zirn-bench")) {
		st.SkipWithError(SystemStub::errorText());
		return;
	}
	SystemStub::setPalette(benchPalette().data(), 256);
	const Scene scene(g, 1);
	const Bytes img = padded(scene.image(0), g.frameSize());
	const size_t before = allocations;
	for (auto _ : st) {
		SystemStub::copyRect(img.data(), g.width, 0, 0, g.width, g.height);
	}
	setCounters(st, g, before);
	SystemStub::destroy();
}

// A movie that brings a new palette with every frame, as the demo does:
// each copyRect follows a setPalette that changes every colour.
void copyRectNewPalettes(benchmark::State &st, const Geometry &g) {
	if (!SystemStub::init(g.width, g.height, "zirn-bench")) {
		st.SkipWithError(SystemStub::errorText());
		return;
	}
	zirn::Palette palettes[2] = {benchPalette(), benchPalette()};
	std::rotate(palettes[1].begin(), palettes[1].begin() + 3, palettes[1].end());
	const Scene scene(g, 1);
	const Bytes img = padded(scene.image(0), g.frameSize());
	int which = 0;
	const size_t before = allocations;
	for (auto _ : st) {
		SystemStub::setPalette(palettes[which].data(), 256);
		which ^= 1;
		SystemStub::copyRect(img.data(), g.width, 0, 0, g.width, g.height);
	}
	setCounters(st, g, before);
	SystemStub::destroy();
}

void pauseResume(benchmark::State &st) {
	for (auto _ : st) {
		st.PauseTiming();
		st.ResumeTiming();
	}
}

std::string fixed(double v, int digits = 1) {
	char buf[32];
	snprintf(buf, sizeof(buf), "%.*f", digits, v);
	return buf;
}

std::string name(const char *what, const Geometry &g, const char *c = nullptr) {
	return std::string(what) + "/" + (c ? std::string(c) + "/" : "") + g.name;
}

template <class Fn> void add(const std::string &n, Fn fn) {
	benchmark::RegisterBenchmark(n.c_str(), fn)
	    ->Unit(benchmark::kMicrosecond)
	    ->ComputeStatistics("min", [](const std::vector<double> &v) {
		    return *std::min_element(v.begin(), v.end());
	    });
}

void registerAll() {
	add("Overhead/pause-resume", pauseResume);
	for (const Geometry &g : geometries()) {
		const std::string gn = g.name;
		add(name("Limit/memcpy", g), [&g](benchmark::State &st) { limitMemcpy(st, g); });
		add(name("Limit/lookup", g), [&g](benchmark::State &st) { limitLookup(st, g); });
		add(name("Limit/lookup-wide", g), [&g](benchmark::State &st) { limitLookupWide(st, g); });
		add(name("Limit/lookup-pairs", g), [&g](benchmark::State &st) { limitLookupPairs(st, g); });
		for (const FrameCase &c : FRAME_CASES) {
			if (c.zlib()) {
				add(name("Limit/inflate", g, c.name),
				    [&g, &c](benchmark::State &st) { limitInflate(st, g, c); });
			}
		}
		for (const FrameCase &c : FRAME_CASES) {
			const std::string n = name("Frame", g, c.name);
			Mandate &m = mandates[n];
			m.geometry = gn;
			m.readsPayload = true;
			m.lookup = true;
			m.inflateCase = c.zlib() ? c.name : "";
			// The block pass makes the image once; combining is one pass
			// over the frame (replace) or its coded rows (XOR); a half-height
			// movie is expanded in one more.
			m.memcpys = (c.type == FRAME_BLOCKS ? 1 : 0) +
			            (c.replaces() ? 1.0 : double(g.codedSize()) / g.frameSize()) +
			            (g.flags ? 1 : 0);
			m.target = 1.3;
			tableOrder.push_back(n);
			add(n, [&g, &c, &m](benchmark::State &st) { wholeFrame(st, g, c, m); });
		}
		for (const FrameCase &c : FRAME_CASES) {
			if (!c.zlib()) {
				continue;
			}
			const std::string n = name("Zlib", g, c.name);
			Mandate &m = mandates[n];
			m.geometry = gn;
			m.inflateCase = c.name;
			tableOrder.push_back(n);
			add(n, [&g, &c](benchmark::State &st) { zlibStage(st, g, c); });
		}
		for (const FrameCase &c : FRAME_CASES) {
			if (c.type != FRAME_BLOCKS) {
				continue;
			}
			const std::string n = name("Blocks", g, c.name);
			Mandate &m = mandates[n];
			m.geometry = gn;
			m.memcpys = 1;
			m.target = c.worstBlocks() ? 4 : 0;
			tableOrder.push_back(n);
			add(n, [&g, &c](benchmark::State &st) { blockStage(st, g, c); });
		}
		const std::string n = name("CopyRect", g);
		Mandate &m = mandates[n];
		m.geometry = gn;
		m.lookup = true;
		tableOrder.push_back(n);
		add(n, [&g](benchmark::State &st) { copyRectAlone(st, g); });
		const std::string np = name("CopyRect/palette-every-frame", g);
		Mandate &mp = mandates[np];
		mp.geometry = gn;
		mp.lookup = true;
		tableOrder.push_back(np);
		add(np, [&g](benchmark::State &st) { copyRectNewPalettes(st, g); });
	}
}

// The table quotes the fastest repetition of each case (FastestReporter).
class RatioReporter : public zirnbench::FastestReporter {
public:
	using FastestReporter::FastestReporter;

	void printTable() {
		out << "\n| case | us per frame | limit (us) | ratio | target | allocs per frame |\n"
		    << "|---|---:|---:|---:|---:|---:|\n";
		char line[256];
		for (const std::string &n : tableOrder) {
			const auto r = results.find(n);
			if (r == results.end()) {
				continue;
			}
			const Mandate &m = mandates[n];
			const double limit = limitSeconds(m);
			const double ratio = limit > 0 ? r->second.seconds / limit : 0;
			std::string target = "-";
			if (m.target > 0 && limit <= 0) {
				target = "no limit measured";
			} else if (m.target > 0) {
				target = (ratio <= m.target ? "<= " : "MISSED ") + fixed(m.target, 1);
			}
			snprintf(line, sizeof(line), "| %s | %.1f | %.1f | %.2f | %s | %.2f |\n", n.c_str(),
			         r->second.seconds * 1e6, limit * 1e6, ratio, target.c_str(), r->second.allocs);
			out << line;
		}
		printMixedAgainstFourColours();
		out.flush();
	}

	// The random mix of codes against the uniform four-colour blocks, whose
	// switch always predicts right: the goal is at most 2 at 1920x1080. The
	// mix in runs shows how much of that is the dispatch on the code.
	void printMixedAgainstFourColours() {
		for (const Geometry &g : geometries()) {
			const double four = lookupResult(name("Blocks", g, "type13-four-colours"));
			for (const char *mix : {"type13-mixed", "type13-mixed-runs"}) {
				const double mixed = lookupResult(name("Blocks", g, mix));
				if (mixed > 0 && four > 0) {
					out << "Blocks/" << mix << " / type13-four-colours at " << g.name << ": "
					    << fixed(mixed / four, 2) << "\n";
				}
			}
		}
	}

private:
	struct Result {
		double seconds = 0;
		double allocs = 0;
	};

	void quote(const Run &r) override {
		Result &res = results[r.run_name.function_name];
		res.seconds = cpuSeconds(r);
		const auto a = r.counters.find("allocs");
		res.allocs = a == r.counters.end() ? 0 : a->second.value;
	}

	// Seconds of mandated work, or 0 when a limit it needs did not run.
	double limitSeconds(const Mandate &m) const {
		const double memcpyS = lookupResult("Limit/memcpy/" + m.geometry);
		double sum = 0;
		double memcpys = m.memcpys;
		if (m.readsPayload && m.data) {
			const auto &g = geometryNamed(m.geometry);
			memcpys += m.data->meanPayload / g.frameSize();
		}
		if (memcpys > 0) {
			if (memcpyS <= 0) {
				return 0;
			}
			sum += memcpys * memcpyS;
		}
		if (m.lookup) {
			const double s = lookupLimit(m.geometry);
			if (s <= 0) {
				return 0;
			}
			sum += s;
		}
		if (!m.inflateCase.empty()) {
			const double s = lookupResult("Limit/inflate/" + m.inflateCase + "/" + m.geometry);
			if (s <= 0) {
				return 0;
			}
			sum += s;
		}
		return sum;
	}

	// The fastest conversion of the frame to 16-bit pixels measured: the
	// table lookups above, or copyRect itself when it beats them all.
	double lookupLimit(const std::string &geometry) const {
		double fastest = 0;
		for (const char *n : {"Limit/lookup/", "Limit/lookup-wide/", "Limit/lookup-pairs/", "CopyRect/"}) {
			const double s = lookupResult(n + geometry);
			if (s > 0 && (fastest <= 0 || s < fastest)) {
				fastest = s;
			}
		}
		return fastest;
	}

	double lookupResult(const std::string &n) const {
		const auto r = results.find(n);
		return r == results.end() ? 0 : r->second.seconds;
	}

	static const Geometry &geometryNamed(const std::string &n) {
		for (const Geometry &g : geometries()) {
			if (n == g.name) {
				return g;
			}
		}
		abort();
	}

	std::map<std::string, Result> results;
};

// What the encoder made of the scene, for the geometries whose scene ran.
void printBlockMix(std::ostream &out) {
	for (const Geometry &g : geometries()) {
		const Mandate &m = mandates[name("Frame", g, "type13-scene")];
		if (!m.data) {
			continue;
		}
		const CaseData &d = *m.data;
		double total = 0;
		for (uint32_t n : d.codes) {
			total += n;
		}
		out << "type13-scene/" << g.name << " blocks:";
		const std::pair<const char *, BlockCode> kinds[] = {
		    {"keep", BLOCK_KEEP},         {"masked", BLOCK_MASKED},
		    {"fill", BLOCK_FILL},         {"raw", BLOCK_RAW},
		    {"motion", BLOCK_MOTION},     {"quarters", BLOCK_QUARTERS},
		    {"two-colour", BLOCK_TWO_COLORS}, {"four-colour", BLOCK_FOUR_COLORS}};
		for (const auto &[kind, code] : kinds) {
			out << " " << kind << " " << fixed(100.0 * d.codes[code] / total) << "%";
		}
		out << "\n";
	}
}

} // namespace

int main(int argc, char **argv) {
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
		return 1;
	}
	setenv("SDL_VIDEODRIVER", "dummy", 1);
	// The player logs every frame on standard output, as it does into
	// "player.txt", line by line; here the log goes to /dev/null and the
	// report to the original standard output.
	const int consoleFd = dup(1);
	FILE *console = fdopen(consoleFd, "w");
	if (!console || !openRunLog("/dev/null")) {
		perror("zirn-bench");
		return 1;
	}
	__gnu_cxx::stdio_filebuf<char> consoleBuf(console, std::ios::out);
	std::ostream out(&consoleBuf);

	registerAll();
	RatioReporter reporter(out);
	benchmark::RunSpecifiedBenchmarks(&reporter);
	reporter.printTable();
	printBlockMix(out);
	out.flush();
	benchmark::Shutdown();
	std::error_code ec;
	std::filesystem::remove_all(workDir(), ec);
	return 0;
}
