// Fuzzes the whole decoder. One input is one movie file: it is written to a
// memory file, opened by a Movie through the real File/stdFile path, and
// every frame is decoded as the player shows it, with the decoders' report.
// Halfway, the Movie's state is saved; after the last frame it is restored,
// and the frames from there on must come out the same again.
#include "movie.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// So that one input plays in milliseconds, the target caps three header
// fields by rewriting them in the input before it is written out: each
// big-endian 16-bit value is taken modulo (cap + 1). Inputs within the caps,
// such as the seeds, play unchanged; any other still maps onto every value up
// to the cap, sizes that are not multiples of 4 included. A field cut off by
// the end of the input reads as its one present (high) byte and then 0: that
// byte is cleared, since any other value would be far above the cap.
constexpr size_t FRAMES_COUNT_OFFSET = 5;
constexpr size_t WIDTH_OFFSET = 11;
constexpr size_t HEIGHT_OFFSET = 13;
constexpr uint16_t MAX_FRAMES = 16;
constexpr uint16_t MAX_WIDTH = 64;
constexpr uint16_t MAX_HEIGHT = 64;

void capField(std::vector<uint8_t> &movie, size_t offset, uint16_t cap) {
	if (movie.size() <= offset) {
		return;
	}
	if (movie.size() == offset + 1) {
		movie[offset] = 0;
		return;
	}
	const uint16_t value = uint16_t((movie[offset] << 8) | movie[offset + 1]) % (cap + 1);
	movie[offset] = uint8_t(value >> 8);
	movie[offset + 1] = uint8_t(value);
}

int movieFd = -1;
std::string moviePath;

void writeMovie(const std::vector<uint8_t> &movie) {
	if (ftruncate(movieFd, 0) != 0 ||
	    pwrite(movieFd, movie.data(), movie.size(), 0) != ssize_t(movie.size())) {
		perror("fuzz_player: writing the movie file");
		abort();
	}
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
	// A file in memory that every input overwrites; each open through its
	// /proc path starts reading at its first byte.
	movieFd = memfd_create("zirn-fuzz-movie", 0);
	if (movieFd < 0) {
		perror("fuzz_player: memfd_create");
		abort();
	}
	moviePath = "/proc/self/fd/" + std::to_string(movieFd);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	std::vector<uint8_t> bytes(data, data + size);
	capField(bytes, FRAMES_COUNT_OFFSET, MAX_FRAMES);
	capField(bytes, WIDTH_OFFSET, MAX_WIDTH);
	capField(bytes, HEIGHT_OFFSET, MAX_HEIGHT);
	writeMovie(bytes);

	zirn::Movie movie(nullptr);
	zirn::DecodeReport report;
	movie.setReport(&report);
	if (!movie.open(moviePath.c_str())) {
		return 0;
	}
	const size_t screenBytes = size_t(movie.width) * movie.height;
	const uint16_t half = movie.frames_count / 2;
	zirn::MovieState saved;
	std::vector<std::vector<uint8_t>> screens; // after each frame from the saved one on
	for (;;) {
		if (movie.frameNum == half) {
			movie.save(saved);
		}
		if (!movie.step()) {
			break;
		}
		if (movie.frameNum > half) {
			screens.emplace_back(movie.screen(), movie.screen() + screenBytes);
		}
	}
	assert(movie.frameNum == movie.frames_count);

	const bool restored = movie.restore(saved);
	assert(restored);
	(void)restored;
	size_t i = 0;
	for (; movie.step(); ++i) {
		assert(i < screens.size() && std::equal(screens[i].begin(), screens[i].end(), movie.screen()));
	}
	assert(i == screens.size());
	return 0;
}
