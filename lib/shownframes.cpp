// SPDX-License-Identifier: MIT
#include "shownframes.h"

#include "limiterror.h"
#include "movie.h"

#include <sys/stat.h>

namespace zirn {

struct ShownFrames::Decoder {
	explicit Decoder(const Limits &limits) : movie(nullptr, limits) {}
	Movie movie; // no log
	std::unique_ptr<ProblemWalk> problems; // over `movie`, which it gives its report
};

ShownFrames::ShownFrames(const std::string &path, ProblemWalk::Sink problems, const Limits &limits)
    : decoder(new Decoder(limits)) {
	if (!decoder->movie.open(path.c_str())) {
		failMovie(decoder->movie);
	}
	if (const std::optional<Problem> cut = headerCutShort(decoder->movie.fileSize())) {
		fail(path, cut->message);
	}
	// What follows the last record is known only from the file's size: a
	// pipe would have to be read to its end for it.
	struct stat st;
	if (problems && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
		decoder->problems = std::make_unique<ProblemWalk>(decoder->movie, std::move(problems));
	}
}

ShownFrames::~ShownFrames() = default;

uint32_t ShownFrames::width() const { return decoder->movie.width; }
uint32_t ShownFrames::height() const { return decoder->movie.height; }
uint32_t ShownFrames::framesCount() const { return decoder->movie.frames_count; }

bool ShownFrames::next() {
	Movie &m = decoder->movie;
	const bool more = m.step();
	if (!more && m.stopped()) {
		failMovie(m);
	}
	if (decoder->problems) {
		decoder->problems->stepped(more);
	}
	return more;
}

bool ShownFrames::changed() const {
	const RecordInfo &r = decoder->movie.record();
	return r.hasFrame || r.hasPalette || r.frameNum == 0;
}

uint32_t ShownFrames::number() const { return decoder->movie.record().frameNum; }
const uint8_t *ShownFrames::pixels() const { return decoder->movie.screen(); }
const uint8_t *ShownFrames::palette() const { return decoder->movie.palette(); }

} // namespace zirn
