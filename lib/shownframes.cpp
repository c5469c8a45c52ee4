// SPDX-License-Identifier: MIT
#include "shownframes.h"

#include "error.h"
#include "movie.h"

#include <sys/stat.h>

namespace zirn {

struct ShownFrames::Decoder {
	Movie movie{nullptr}; // no log
	std::unique_ptr<ProblemWalk> problems;
};

ShownFrames::ShownFrames(const std::string &path, ProblemWalk::Sink problems)
    : decoder(new Decoder) {
	if (!decoder->movie.open(path.c_str())) {
		throw Error(decoder->movie.error());
	}
	if (const std::optional<Problem> cut = headerCutShort(decoder->movie.fileSize())) {
		fail(path, cut->message);
	}
	// The walk opens the file a second time: a pipe would give each reader
	// half of it.
	struct stat st;
	if (problems && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
		decoder->problems = std::make_unique<ProblemWalk>(path, std::move(problems));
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
	return decoder->movie.step();
}

uint32_t ShownFrames::number() const { return decoder->movie.record().frameNum; }
const uint8_t *ShownFrames::pixels() const { return decoder->movie.screen(); }
const uint8_t *ShownFrames::palette() const { return decoder->movie.palette(); }

} // namespace zirn
