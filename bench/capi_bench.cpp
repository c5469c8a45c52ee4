// SPDX-License-Identifier: MIT
// libzirn through its C API (the shared library) against the core's Movie
// directly, on the same movies, and the C API's seeks on a 10-minute
// 640x480 movie (the one zirn-bench-seek writes):
//   zirn-bench-capi --seek SEEK_MOVIE [--frames N] MOVIE...
// Each movie is decoded whole (or its first N frames) by Movie::step alone,
// by Movie::step with the screen image copied out (what a program keeping
// the frame does), and by zirn_decode_next into a buffer of the movie's
// size, without looking for problems and with (the default); runs
// alternate, and each way's fastest of 7 counts. The ratios are to the core
// alone and to the core with the copy. Then the seeks:
// a seek to the end right after opening (it walks the records up to there
// and starts at the last keyframe, or decodes the whole movie when it has
// none),
// 500 seeks to random frames, and seeks a whole interval back (to the frame
// just before a saved state, from the one just after it), each followed by
// the decode of the frame sought.
#include "movie.h"
#include "zirn.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
	return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double peakMiB() {
	rusage u{};
	getrusage(RUSAGE_SELF, &u);
	return u.ru_maxrss / 1024.0;
}

[[noreturn]] void fail(const std::string &what) {
	fprintf(stderr, "zirn-bench-capi: %s\n", what.c_str());
	exit(1);
}

double coreOnly(const std::string &path, uint32_t frames, bool copyOut) {
	zirn::Movie movie(nullptr);
	if (!movie.open(path.c_str())) {
		fail(movie.error());
	}
	std::vector<uint8_t> out(std::max<size_t>(movie.frameSize, 1));
	const auto start = Clock::now();
	for (uint32_t n = 0; n < frames && movie.step(); ++n) {
		if (copyOut) {
			memcpy(out.data(), movie.screen(), movie.frameSize);
		}
	}
	return msSince(start);
}

zirn_decoder *open(const std::string &path, bool findProblems = true) {
	zirn_options options;
	zirn_options_init(&options);
	options.find_problems = findProblems;
	int status = 0;
	zirn_decoder *d = zirn_open_file(path.c_str(), &options, &status);
	if (!d) {
		fail(path + ": " + zirn_strerror(status));
	}
	return d;
}

zirn_info infoOf(zirn_decoder *d) {
	zirn_info info;
	memset(&info, 0, sizeof info);
	info.size = sizeof info;
	zirn_get_info(d, &info);
	return info;
}

double throughCApi(const std::string &path, uint32_t frames, bool findProblems) {
	zirn_decoder *d = open(path, findProblems);
	const zirn_info info = infoOf(d);
	std::vector<uint8_t> pixels(std::max<size_t>(size_t(info.width) * info.height, 1));
	uint8_t palette[768];
	int changed = 0;
	const auto start = Clock::now();
	for (uint32_t n = 0; n < frames; ++n) {
		if (zirn_decode_next(d, pixels.data(), info.width, palette, &changed) != ZIRN_OK) {
			break;
		}
	}
	const double ms = msSince(start);
	zirn_close(d);
	return ms;
}

void compareDecode(const std::string &path, uint32_t frames) {
	double best[4] = {1e300, 1e300, 1e300, 1e300};
	for (int run = 0; run < 7; ++run) {
		for (int way = 0; way < 4; ++way) {
			const int w = (way + run) % 4;
			const double ms = w == 0   ? coreOnly(path, frames, false)
			                  : w == 1 ? coreOnly(path, frames, true)
			                           : throughCApi(path, frames, w == 3);
			best[w] = std::min(best[w], ms);
		}
	}
	const char *name = strrchr(path.c_str(), '/');
	printf("%-24s core %7.1f ms, +copy %7.1f ms; C API %7.1f ms (%.3f, %.3f), with problems %7.1f ms (%.3f)\n",
	       name ? name + 1 : path.c_str(), best[0], best[1], best[2], best[2] / best[0], best[2] / best[1],
	       best[3], best[3] / best[0]);
}

struct Figures {
	double median, p99, max;
};

Figures summary(std::vector<double> ms) {
	std::sort(ms.begin(), ms.end());
	return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], ms.back()};
}

// A seek and the decode of the frame it went to.
double seekAndShow(zirn_decoder *d, uint32_t n, std::vector<uint8_t> &pixels, uint32_t width) {
	const auto start = Clock::now();
	if (zirn_seek(d, n) != ZIRN_OK || zirn_decode_next(d, pixels.data(), width, nullptr, nullptr) != ZIRN_OK) {
		fail("a seek to frame " + std::to_string(n) + " failed");
	}
	return msSince(start);
}

// The interval between saved states that the library picks by default:
// as many states of two images as fit 128 MiB, at least every 50 frames
// (its rule, repeated here).
uint32_t defaultInterval(const zirn_info &info) {
	const uint64_t state = sizeof(zirn::MovieState) + 2 * uint64_t(info.width) * info.height;
	const uint64_t fit = 1 + (128ull << 20) / state;
	return uint32_t(std::max<uint64_t>(50, (info.frame_count + fit - 1) / fit));
}

bool seeks(const std::string &path) {
	const double before = peakMiB();
	zirn_decoder *d = open(path);
	const zirn_info info = infoOf(d);
	std::vector<uint8_t> pixels(size_t(info.width) * info.height);
	const uint32_t frames = info.frame_count;
	const double coldEnd = seekAndShow(d, frames - 1, pixels, info.width);
	const uint32_t every = defaultInterval(info);

	std::mt19937 random(12345);
	std::vector<double> randomMs, worstMs;
	for (int i = 0; i < 500; ++i) {
		randomMs.push_back(seekAndShow(d, random() % frames, pixels, info.width));
	}
	for (uint32_t slot = 1; slot * every < frames; slot += std::max<uint32_t>(1, frames / every / 100)) {
		seekAndShow(d, std::min(frames - 1, slot * every + 1), pixels, info.width);
		worstMs.push_back(seekAndShow(d, slot * every - 1, pixels, info.width));
	}
	zirn_close(d);
	const Figures r = summary(randomMs), w = summary(worstMs);
	printf("seeks through the C API: %u frames of %ux%u, a state every %u frames\n", frames, info.width,
	       info.height, every);
	printf("first seek to the last frame, right after opening: %.0f ms\n", coldEnd);
	printf("random seeks (%zu): median %.1f ms, 99%% %.1f ms, max %.1f ms\n", randomMs.size(), r.median,
	       r.p99, r.max);
	printf("worst seeks (%zu, a whole interval back): median %.1f ms, 99%% %.1f ms, max %.1f ms\n",
	       worstMs.size(), w.median, w.p99, w.max);
	printf("peak resident size: %.1f MiB (%.1f MiB before opening the movie)\n", peakMiB(), before);
	// In a movie without keyframes the first seek ahead of anything decoded
	// decodes up to it: the status is that of the seeks after it.
	const bool met = r.median < 10 && std::max(r.max, w.max) < 100;
	printf("goals: random seeks' median under 10 ms, every seek under 100 ms: %s; the first one too: %s\n",
	       met ? "met" : "MISSED", met && coldEnd < 100 ? "met" : "MISSED");
	return met;
}

} // namespace

int main(int argc, char *argv[]) {
	std::string seekMovie;
	uint32_t frames = UINT32_MAX;
	std::vector<std::string> movies;
	for (int i = 1; i < argc; ++i) {
		const std::string arg = argv[i];
		if (arg == "--seek" && i + 1 < argc) {
			seekMovie = argv[++i];
		} else if (arg == "--frames" && i + 1 < argc) {
			frames = uint32_t(strtoul(argv[++i], nullptr, 10));
		} else {
			movies.push_back(arg);
		}
	}
	if (seekMovie.empty() && movies.empty()) {
		fail("usage: zirn-bench-capi --seek SEEK_MOVIE [--frames N] MOVIE...");
	}
	for (const std::string &m : movies) {
		compareDecode(m, frames);
	}
	return seekMovie.empty() || seeks(seekMovie) ? 0 : 1;
}
