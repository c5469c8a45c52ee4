// SPDX-License-Identifier: MIT
// The block decoder on real clips (bench/clips.sh), beside ffmpeg's smc and
// zmbv decoders on the same frames, in one run. One iteration decodes a
// whole clip from its first frame:
//   Clip/NAME/SIZE/zirn       every record as the player reads and decodes
//                             it (zirn::Movie): the payload read from the
//                             file, the zlib stage, the blocks
//   Clip/NAME/SIZE/zirn-zlib  the zlib stage alone, for its share
//   Clip/NAME/SIZE/zirn-encode  the same frames as `zirn encode` makes them
//                             (NAME-SIZE.encode.zirn: a type-2 first frame,
//                             records without a frame, types 2, 3 and 13),
//                             decoded the same way, frame by frame
//   Clip/NAME/SIZE/smc, zmbv  ffmpeg's decoder, one thread, every packet
// The table at the end gives each one's fastest repetition in ns per pixel.
//   zirn-bench-clips CLIP_DIR [benchmark options]

#include "peer_decoder.h"
#include "codecs.h"
#include "fastest_reporter.h"
#include "movie.h"

#include <benchmark/benchmark.h>
#include <ext/stdio_filebuf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The type-13 payloads of a movie that bench/clips.sh wrote.
struct ZirnClip {
	int width = 0, height = 0;
	std::vector<Bytes> payloads;
	std::string error;
};

uint32_t bigEndian(const Bytes &b, size_t at, int n) {
	uint32_t v = 0;
	for (int i = 0; i < n; ++i) {
		v = (v << 8) | b[at + i];
	}
	return v;
}

// Only what bench/clips.sh writes: a header, no sound, records of an optional
// palette and a type-13 frame.
ZirnClip readZirnClip(const std::string &path) {
	ZirnClip clip;
	FILE *f = fopen(path.c_str(), "rb");
	if (!f) {
		clip.error = "cannot open '" + path + "'";
		return clip;
	}
	Bytes b;
	uint8_t chunk[65536];
	for (size_t n; (n = fread(chunk, 1, sizeof(chunk), f)) > 0;) {
		b.insert(b.end(), chunk, chunk + n);
	}
	fclose(f);
	if (b.size() < 19 || bigEndian(b, 0, 4) != TAG_ZIRN) {
		clip.error = "'" + path + "' is not a movie";
		return clip;
	}
	const uint32_t frames = bigEndian(b, 5, 2);
	clip.width = int(bigEndian(b, 11, 2));
	clip.height = int(bigEndian(b, 13, 2));
	size_t at = 19; // after the sound slot
	for (uint32_t t = 0; t < frames; ++t) {
		if (at + 8 > b.size()) {
			break;
		}
		if (bigEndian(b, at, 4) == TAG_CMAP) {
			at += PALETTE_BYTES;
		}
		at += 4;
		if (at + 9 > b.size() || bigEndian(b, at, 4) != TAG_FRAM || b[at + 4] != 13) {
			break;
		}
		const uint32_t size = bigEndian(b, at + 5, 4);
		at += 9;
		if (size > b.size() - at) {
			break;
		}
		clip.payloads.emplace_back(b.begin() + long(at), b.begin() + long(at + size));
		at += size;
	}
	if (clip.payloads.size() != frames) {
		clip.error = "'" + path + "' is not a movie of type-13 frames";
	}
	return clip;
}

// The player's decoder, zirn::Movie, on a clip: every record read from the
// file and decoded, as the player does (the display left out).
class ZirnDecoder {
public:
	explicit ZirnDecoder(const std::string &path) : movie(stdout) {
		opened = movie.open(path.c_str());
		movie.save(start);
	}
	bool ok() const { return opened; }
	const std::string &error() const { return movie.error(); }

	// From the all-black image the player starts with.
	bool decodeAll() {
		if (!movie.restore(start)) {
			return false;
		}
		while (movie.step()) {
		}
		return true;
	}

private:
	zirn::Movie movie;
	zirn::MovieState start;
	bool opened = false;
};

// The zlib stage alone on a clip's payloads.
class ZlibStage {
public:
	explicit ZlibStage(const ZirnClip &c) : clip(c), chunk(size_t(c.width) * c.height) {
		cx.width = uint16_t(c.width);
		cx.codedHeight = uint16_t(c.height);
		cx.frameSize = uint32_t(chunk.size());
	}
	void inflateAll() {
		for (const Bytes &payload : clip.payloads) {
			memcpy(chunk.data(), payload.data(), payload.size());
			zirn::decodeZlibFrame(cx, chunk.data(), uint32_t(payload.size()), cx.frameSize);
		}
	}

private:
	const ZirnClip &clip;
	Bytes chunk;
	zirn::FrameContext cx;
};

struct Entry {
	std::string clip, size, decoder;
	double pixels = 0; // per iteration
};
std::map<std::string, Entry> entries; // by benchmark name
std::vector<std::string> clipOrder;    // "NAME/SIZE"

void addBenchmark(const std::string &clipKey, const std::string &decoder, double pixels,
                  std::function<void(benchmark::State &)> fn) {
	const std::string n = "Clip/" + clipKey + "/" + decoder;
	const size_t slash = clipKey.find('/');
	entries[n] = {clipKey.substr(0, slash), clipKey.substr(slash + 1), decoder, pixels};
	benchmark::RegisterBenchmark(n.c_str(), fn)
	    ->Unit(benchmark::kMillisecond)
	    ->ComputeStatistics("min", [](const std::vector<double> &v) {
		    return *std::min_element(v.begin(), v.end());
	    });
}

// The player's decode of a whole movie file, record by record.
std::function<void(benchmark::State &)> wholeDecode(const std::string &path) {
	return [path](benchmark::State &st) {
		ZirnDecoder d(path);
		if (!d.ok()) {
			st.SkipWithError(d.error().c_str());
			return;
		}
		for (auto _ : st) {
			if (!d.decodeAll()) {
				st.SkipWithError(d.error().c_str());
				return;
			}
		}
	};
}

void registerClip(const std::filesystem::path &zirnPath) {
	// NAME-SIZE.zirn, beside NAME-SIZE.mov (smc) and NAME-SIZE.avi (zmbv).
	const std::string stem = zirnPath.stem().string();
	const size_t dash = stem.rfind('-');
	if (dash == std::string::npos) {
		return;
	}
	const std::string clipKey = stem.substr(0, dash) + "/" + stem.substr(dash + 1);
	auto zirn = std::make_shared<ZirnClip>(readZirnClip(zirnPath.string()));
	if (!zirn->error.empty()) {
		std::cerr << "zirn-bench-clips: " << zirn->error << "\n";
		return;
	}
	clipOrder.push_back(clipKey);
	const double pixels = double(zirn->width) * zirn->height * double(zirn->payloads.size());
	const std::string path = zirnPath.string();
	addBenchmark(clipKey, "zirn", pixels, wholeDecode(path));
	addBenchmark(clipKey, "zirn-zlib", pixels, [zirn](benchmark::State &st) {
		ZlibStage z(*zirn);
		for (auto _ : st) {
			z.inflateAll();
		}
	});
	std::filesystem::path encodedPath = zirnPath;
	encodedPath.replace_extension(".encode.zirn");
	if (std::filesystem::exists(encodedPath)) {
		const std::string encoded = encodedPath.string();
		addBenchmark(clipKey, "zirn-encode", pixels, wholeDecode(encoded));
	}
	for (const char *ext : {".mov", ".avi"}) {
		std::filesystem::path peerPath = zirnPath;
		peerPath.replace_extension(ext);
		auto peer = std::make_shared<zirnbench::PeerClip>(peerPath.string());
		if (!peer->ok()) {
			std::cerr << "zirn-bench-clips: " << peer->error() << "\n";
			continue;
		}
		const double peerPixels = double(peer->width()) * peer->height() * double(peer->frames());
		addBenchmark(clipKey, peer->codecName(), peerPixels, [peer](benchmark::State &st) {
			for (auto _ : st) {
				if (!peer->decodeAll()) {
					st.SkipWithError(peer->error().c_str());
					return;
				}
			}
		});
	}
}

// The table quotes the fastest repetition of each benchmark (FastestReporter).
class ClipReporter : public zirnbench::FastestReporter {
public:
	using FastestReporter::FastestReporter;

	// ns per pixel, 0 when the benchmark did not run.
	double nsPerPixel(const std::string &clipKey, const std::string &decoder) const {
		const std::string n = "Clip/" + clipKey + "/" + decoder;
		const auto s = seconds.find(n);
		return s == seconds.end() ? 0 : s->second * 1e9 / entries.at(n).pixels;
	}

	// The goal: at most smc's time and below zmbv's.
	static const char *goal(double z, double smc, double zmbv) {
		if (z <= 0) {
			return "not run";
		}
		if (smc <= 0 || zmbv <= 0) {
			return "no peer";
		}
		return z <= smc && z < zmbv ? "met" : "MISSED";
	}

	void printTable() {
		out << "\n| clip | size | zirn ns/px | its zlib stage | zirn encode's ns/px | smc ns/px | "
		       "zmbv ns/px | zirn/smc | zirn/zmbv | encode's/smc | encode's/zmbv | goal | "
		       "encode's goal |\n|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---|\n";
		char line[400];
		for (const std::string &key : clipOrder) {
			const double z = nsPerPixel(key, "zirn"), zl = nsPerPixel(key, "zirn-zlib");
			const double ze = nsPerPixel(key, "zirn-encode");
			const double smc = nsPerPixel(key, "smc"), zmbv = nsPerPixel(key, "zmbv");
			if (z <= 0) {
				continue;
			}
			const auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0; };
			const size_t slash = key.find('/');
			snprintf(line, sizeof(line),
			         "| %s | %s | %.3f | %.0f %% | %.3f | %.3f | %.3f | %.2f | %.2f | %.2f | %.2f | %s | %s |\n",
			         key.substr(0, slash).c_str(), key.substr(slash + 1).c_str(), z, 100 * zl / z, ze,
			         smc, zmbv, ratio(z, smc), ratio(z, zmbv), ratio(ze, smc), ratio(ze, zmbv),
			         goal(z, smc, zmbv), goal(ze, smc, zmbv));
			out << line;
		}
		out.flush();
	}

private:
	void quote(const Run &r) override { seconds[r.run_name.function_name] = cpuSeconds(r); }

	std::map<std::string, double> seconds;
};

} // namespace

int main(int argc, char **argv) {
	benchmark::Initialize(&argc, argv);
	if (argc != 2) {
		std::cerr << "usage: zirn-bench-clips CLIP_DIR [benchmark options]\n";
		return 2;
	}
	std::vector<std::filesystem::path> movies;
	std::error_code ec;
	for (const auto &e : std::filesystem::directory_iterator(argv[1], ec)) {
		// NAME-SIZE.encode.zirn goes with NAME-SIZE.zirn.
		if (e.path().extension() == ".zirn" && e.path().stem().extension() != ".encode") {
			movies.push_back(e.path());
		}
	}
	if (movies.empty()) {
		std::cerr << "zirn-bench-clips: no clips in '" << argv[1] << "' (bench/clips.sh makes them)\n";
		return 2;
	}
	// Small clips first, then by name.
	std::sort(movies.begin(), movies.end(), [](const auto &a, const auto &b) {
		const auto key = [](const std::filesystem::path &p) {
			const std::string s = p.stem().string();
			return std::make_pair(s.size() - s.find('-'), s);
		};
		return key(a) < key(b);
	});
	// The decoder logs on standard output, as into "player.txt"; here the
	// log goes to /dev/null and the report to the original standard output.
	FILE *console = fdopen(dup(1), "w");
	if (!console || !freopen("/dev/null", "w", stdout)) {
		perror("zirn-bench-clips");
		return 1;
	}
	__gnu_cxx::stdio_filebuf<char> consoleBuf(console, std::ios::out);
	std::ostream out(&consoleBuf);
	for (const auto &m : movies) {
		registerClip(m);
	}
	ClipReporter reporter(out);
	benchmark::RunSpecifiedBenchmarks(&reporter);
	reporter.printTable();
	out.flush();
	benchmark::Shutdown();
	return 0;
}
