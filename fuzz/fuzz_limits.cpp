// SPDX-License-Identifier: MIT
// Fuzzes what a movie may cost: zirn info and zirn check, and a walk through
// every shown image as zirn frames takes them, on the input as it is (no cap
// on its header's sizes or frame count), within the commands' own limits.
// Whatever a header claims, memory and time must follow what the file holds:
// a claim that is allocated or touched shows up as libFuzzer's rss, malloc
// or timeout finding (run-fuzzer.sh gives this target -rss_limit_mb=1536).
//
// The pixel limit is the one --max-pixels would set, at a megapixel rather
// than the default 16: every record a file does hold may cost a whole image,
// and at a megapixel a few thousand of them stay within the timeout under
// the sanitizers, while any claim the limit fails to stop (65535 x 65535 is
// 4 GiB) still goes far past the rss limit.
#include "commands.h"
#include "movie_input.h"
#include "shownframes.h"

#include <cstdint>
#include <cstdio>
#include <numeric>

namespace {

zirn::Limits fuzzLimits() {
	zirn::Limits limits;
	limits.maxPixels = uint64_t(1) << 20;
	return limits;
}

// Every shown image is looked at, as zirn frames would write it.
void walkShownFrames(const std::string &path, const zirn::Limits &limits) {
	zirn::ShownFrames frames(path, [](const zirn::Problem &) {}, limits);
	const size_t pixels = size_t(frames.width()) * frames.height();
	volatile uint32_t sum = 0;
	while (frames.next()) {
		if (frames.changed()) {
			sum = sum + std::accumulate(frames.pixels(), frames.pixels() + pixels, 0u);
		}
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static const zirnfuzz::MemoryMovieFile file("zirn-fuzz-limits");
	file.write(std::vector<uint8_t>(data, data + size));
	const std::string &path = file.path();
	const zirn::Limits limits = fuzzLimits();
	FILE *sink = fopen("/dev/null", "w");
	try {
		zirn::commands::describeMovie(path, sink, false, nullptr, limits);
		zirn::commands::checkMovie(path, sink, true, limits);
		walkShownFrames(path, limits);
	} catch (const zirn::Error &) {
		// Not a movie, or one past the limits: refused, as the commands do.
	}
	fclose(sink);
	return 0;
}
