// SPDX-License-Identifier: MIT
// How fast zirn play's seeks are, and how much memory its seek index
// takes, on a 10-minute 640x480 movie: 15000 frames at the player's pace,
// the benchmarks' scrolling scene, a zlib frame every 10 s and block-coded
// frames between. Seeks go to random frames and to the frames farthest
// from a saved state, backwards.
//   zirn-bench-seek [MOVIE]   (without MOVIE, writes one to a temporary file)
//   zirn-bench-seek --write-movie OUT.zirn [--no-keyframes]   only writes the
//       movie; with --no-keyframes, every frame after the first is block-coded
//       (no frame after which nothing before matters)

#include "content.h"
#include "play_movie_source.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
	return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

constexpr int FRAMES = 15000, CYCLE = 250;

bool writeMovie(const std::string &path, bool keyframes = true) {
	const zirnbench::Geometry g{"640x480", 640, 480, 0};
	const zirnbench::Scene scene(g, CYCLE);
	std::vector<zirn::Bytes> payloads;
	zirn::Bytes prev;
	for (int t = 0; t < CYCLE; ++t) {
		const zirn::Bytes img = scene.image(t);
		payloads.push_back(t == 0 ? zirn::zlibCompress(img)
		                          : zirn::blockPayload(zirn::encodeBlocks(prev, img, g.width, g.height)));
		prev = img;
	}
	// The start of the cycle again, block-coded from its end.
	const zirn::Bytes again = zirn::blockPayload(zirn::encodeBlocks(prev, scene.image(0), g.width, g.height));
	zirn::MovieWriter w;
	if (!w.open(path)) {
		return false;
	}
	zirnbench::startMovie(w, g.width, g.height, FRAMES);
	for (int n = 0; n < FRAMES; ++n) {
		zirnbench::writePaletteSlot(w, n);
		if (n > 0 && n % CYCLE == 0 && !keyframes) {
			w.frame(13, again);
		} else {
			w.frame(n % CYCLE == 0 ? 2 : 13, payloads[size_t(n % CYCLE)]);
		}
	}
	return w.close();
}

double peakMiB() {
	rusage u{};
	getrusage(RUSAGE_SELF, &u);
	return u.ru_maxrss / 1024.0;
}

struct Figures {
	double median, p99, max;
};

Figures summary(std::vector<double> ms) {
	std::sort(ms.begin(), ms.end());
	return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], ms.back()};
}

} // namespace

int main(int argc, char *argv[]) {
	std::string path;
	bool temporary = false;
	if ((argc == 3 || (argc == 4 && std::string(argv[3]) == "--no-keyframes")) &&
	    std::string(argv[1]) == "--write-movie") {
		return writeMovie(argv[2], argc == 3) ? 0 : 1;
	}
	if (argc > 1) {
		path = argv[1];
	} else {
		char name[] = "/tmp/zirn-seek-XXXXXX";
		const int fd = mkstemp(name);
		if (fd < 0) {
			perror("mkstemp");
			return 1;
		}
		close(fd);
		path = name;
		temporary = true;
		const auto start = Clock::now();
		if (!writeMovie(path)) {
			fprintf(stderr, "zirn-bench-seek: could not write '%s'\n", path.c_str());
			return 1;
		}
		printf("wrote a %d-frame 640x480 movie in %.1f s\n", FRAMES, msSince(start) / 1000);
	}
	int problems = 0;
	const auto countProblem = [&](const std::string &line) {
		if (problems++ < 5) {
			fprintf(stderr, "%s\n", line.c_str());
		}
	};
	const double before = peakMiB();
	// End at once after opening, before any index is built: it builds the
	// index up to there.
	double coldEnd;
	{
		zirn::play::MovieSource fresh(path, [](const std::string &) {});
		const auto start = Clock::now();
		fresh.seek(fresh.frameCount() - 1);
		coldEnd = msSince(start);
	}

	zirn::play::MovieSource source(path, countProblem);
	const uint32_t frames = source.frameCount();
	auto start = Clock::now();
	source.prepareAll();
	const double build = msSince(start);
	const auto &index = source.seekIndex();
	const uint32_t every = index.interval();

	std::mt19937 random(12345);
	std::vector<double> randomMs, worstMs;
	for (int i = 0; i < 500; ++i) {
		const uint32_t n = random() % frames;
		start = Clock::now();
		source.seek(n);
		randomMs.push_back(msSince(start));
	}
	// The last frame before each saved state, reached from the frame after
	// it: a restore and a whole interval decoded.
	for (uint32_t slot = 1; slot * every < frames; slot += std::max<uint32_t>(1, frames / every / 100)) {
		source.seek(std::min(frames - 1, slot * every + 1));
		start = Clock::now();
		source.seek(slot * every - 1);
		worstMs.push_back(msSince(start));
	}
	const Figures r = summary(randomMs), w = summary(worstMs);
	printf("frames %u, a state saved every %u frames (%zu states, %.1f MiB of them)\n", frames, every,
	       index.saved(), index.saved() * (2.0 * 640 * 480 + sizeof(zirn::MovieState)) / 1048576);
	printf("index built in %.0f ms (%.1f us a frame); End before the index: %.0f ms\n", build,
	       build * 1000 / frames, coldEnd);
	printf("random seeks (%zu): median %.1f ms, 99%% %.1f ms, max %.1f ms\n", randomMs.size(), r.median,
	       r.p99, r.max);
	printf("worst seeks (%zu, a whole interval back): median %.1f ms, 99%% %.1f ms, max %.1f ms\n",
	       worstMs.size(), w.median, w.p99, w.max);
	printf("peak resident size: %.1f MiB (%.1f MiB before opening the movie)\n", peakMiB(), before);
	printf("goals: seeks within 100 ms: %s; memory under 256 MiB: %s\n",
	       std::max(r.max, w.max) <= 100 ? "met" : "MISSED", peakMiB() < 256 ? "met" : "MISSED");
	if (problems) {
		printf("the movie has %d problems\n", problems);
	}
	if (temporary) {
		unlink(path.c_str());
	}
	return std::max(r.max, w.max) <= 100 && peakMiB() < 256 ? 0 : 1;
}
