// SPDX-License-Identifier: MIT
// Fuzzes the whole decoder. One input is one movie file: it is written to a
// memory file, opened by a Movie through the real File/stdFile path, and
// every frame is decoded as the player shows it, with the decoders' report.
// Halfway, the Movie's state is saved; after the last frame it is restored,
// and the frames from there on must come out the same again.
//
// Then the movie is decoded again without a report, as the player decodes
// it, beside the codecs run in place on a chunk buffer that always holds
// every byte (the Movie copies a block frame's image into its chunk buffer
// only when a later frame reads it): every image and the log must agree.
#include "inplacedecoder.h"
#include "movie.h"
#include "movie_input.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr zirnfuzz::MovieCaps CAPS{16, 64, 64};

// The record the movie has just read, from the bytes of its file.
void stepBeside(zirntest::InPlaceDecoder &reference, const zirn::RecordInfo &r,
                const std::vector<uint8_t> &file) {
	if (!r.hasFrame) {
		return;
	}
	const uint64_t payload = std::min<uint64_t>(r.end - r.declaredSize, file.size());
	reference.frameChunk(r.frameNum, r.type, r.declaredSize, file.data() + payload,
	                     size_t(file.size() - payload));
}

struct MemoryLog {
	char *text = nullptr;
	size_t size = 0;
	FILE *file = open_memstream(&text, &size);
	~MemoryLog() {
		if (file) {
			fclose(file);
		}
		free(text);
	}
	std::string str() {
		fflush(file);
		return std::string(text, size);
	}
};

void decodeBesideInPlace(const std::string &path, const std::vector<uint8_t> &bytes) {
	MemoryLog movieLog, referenceLog;
	zirn::Movie movie(movieLog.file);
	if (!movie.open(path.c_str())) {
		return;
	}
	const size_t opened = movieLog.str().size();
	zirntest::InPlaceDecoder reference(movie.width, movie.codedHeight, movie.frameSize,
	                                   referenceLog.file);
	while (movie.step()) {
		stepBeside(reference, movie.record(), bytes);
		assert(std::equal(movie.frameBuffer, movie.frameBuffer + movie.frameSize, reference.image()));
	}
	assert(movieLog.str().substr(opened) == referenceLog.str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static const zirnfuzz::MemoryMovieFile file("zirn-fuzz-movie");
	const std::vector<uint8_t> bytes = zirnfuzz::cappedMovie(data, size, CAPS);
	file.write(bytes);
	decodeBesideInPlace(file.path(), bytes);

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
