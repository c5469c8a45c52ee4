// SPDX-License-Identifier: MIT
#include "play_movie_source.h"

#include "limiterror.h"

namespace zirn::play {

void MovieDecoder::step() {
	if (!movie.step() && movie.stopped()) {
		failMovie(movie);
	}
}

void MovieDecoder::restore(const State &state) {
	if (!movie.restore(state)) {
		failMovie(movie);
	}
}

MovieSource::MovieSource(const std::string &moviePath, ProblemSink sink, uint64_t indexBytes,
                         const Limits &limits)
    : path(moviePath), shown(limits), indexer(limits),
      walk(moviePath, [sink = std::move(sink)](const Problem &p) { sink(problemLine(p)); },
           limits) {
	for (Movie *m : {&shown.movie, &indexer.movie}) {
		if (!m->open(path.c_str())) {
			failMovie(*m);
		}
	}
	// The window shows the screen image before the first frame too.
	if (!shown.movie.allocateNow()) {
		failMovie(shown.movie);
	}
	const uint64_t stateBytes = sizeof(MovieState) + 2 * uint64_t(shown.movie.frameSize);
	const uint32_t frames = shown.movie.frames_count;
	index = std::make_unique<SeekIndex<MovieDecoder>>(
	    indexer, frames, snapshotInterval(frames, stateBytes, indexBytes));
}

Picture MovieSource::picture() const {
	const Movie &m = shown.movie;
	return {m.screen(), m.palette(), m.width, m.height};
}

// A record of the walk and a piece of the index at a time, until both are
// done.
bool MovieSource::prepare() {
	const bool walking = walk.next();
	const bool indexing = index->extend();
	return walking || indexing;
}

void MovieSource::prepareAll() {
	while (prepare()) {
	}
}

} // namespace zirn::play
