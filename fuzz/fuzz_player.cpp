// Fuzzes the whole decoder. One input is one movie file: it is written to a
// memory file, opened by a Movie through the real File/stdFile path, and
// every frame is decoded as the player shows it, with the decoders' report.
// Halfway, the Movie's state is saved; after the last frame it is restored,
// and the frames from there on must come out the same again.
#include "movie.h"
#include "movie_input.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr zirnfuzz::MovieCaps CAPS{16, 64, 64};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static const zirnfuzz::MemoryMovieFile file("zirn-fuzz-movie");
	file.write(zirnfuzz::cappedMovie(data, size, CAPS));

	zirn::Movie movie(nullptr);
	zirn::DecodeReport report;
	movie.setReport(&report);
	if (!movie.open(file.path().c_str())) {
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
