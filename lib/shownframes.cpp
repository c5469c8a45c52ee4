// SPDX-License-Identifier: MIT
#include "shownframes.h"

#include "limiterror.h"
#include "movie.h"

#include <sys/stat.h>

namespace zirn {

struct ShownFrames::Decoder {
	explicit Decoder(const Limits &limits) : movie(nullptr, limits) {}
	Movie movie; // no log
	std::unique_ptr<ProblemWalk> problems;
};

ShownFrames::ShownFrames(const std::string &path, ProblemWalk::Sink problems, const Limits &limits)
    : decoder(new Decoder(limits)) {
	if (!decoder->movie.open(path.c_str())) {
		failMovie(decoder->movie);
	}
	if (const std::optional<Problem> cut = headerCutShort(decoder->movie.fileSize())) {
		fail(path, cut->message);
	}
	// The walk opens the file a second time: a pipe would give each reader
	// half of it.
	struct stat st;
	if (problems && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
		decoder->problems = std::make_unique<ProblemWalk>(path, std::move(problems), limits);
	}
}

ShownFrames::~ShownFrames() = default;

uint32_t ShownFrames::width() const { return decoder->movie.width; }
uint32_t ShownFrames::height() const { return decoder->movie.height; }
uint32_t ShownFrames::framesCount() const { return decoder->movie.frames_count; }

bool ShownFrames::next() {
	if (decoder->problems) {
		decoder->problems->next();
	}
	Movie &m = decoder->movie;
	if (!m.step()) {
		if (m.stopped()) {
			failMovie(m);
		}
		return false;
	}
	return true;
}

bool ShownFrames::changed() const {
	const RecordInfo &r = decoder->movie.record();
	return r.hasFrame || r.hasPalette || r.frameNum == 0;
}

uint32_t ShownFrames::number() const { return decoder->movie.record().frameNum; }
const uint8_t *ShownFrames::pixels() const { return decoder->movie.screen(); }
const uint8_t *ShownFrames::palette() const { return decoder->movie.palette(); }

} // namespace zirn
