/*
 * Serves a movie's pictures from one decoder, shown, while a second one, indexer, reads the same
 * file ahead to build the seek index. prepare() does one piece of that work per call and returns
 * false when nothing is left. Problems in the records the indexer reads go to the sink as lines of
 * text.
 */
#include "play_movie_source.h"

#include "cli.h"
#include "play_problems.h"

namespace zirn::play {

void MovieDecoder::restore(const State &state) {
	if (!movie.restore(state)) {
		throw cli::Error(movie.error());
	}
}

MovieSource::MovieSource(const std::string &moviePath, ProblemSink sink, uint64_t indexBytes)
    : path(moviePath), problem(std::move(sink)) {
	for (Movie *m : {&shown.movie, &indexer.movie}) {
		if (!m->open(path.c_str())) {
			throw cli::Error(m->error());
		}
	}
	indexer.movie.setReport(&report);
	indexer.afterStep = [this] { reportIndexedRecord(); };
	// The estimated size of one saved state: a frameSize of 64000 adds 128000 bytes to the
	// MovieState.
	const uint64_t stateBytes = sizeof(MovieState) + 2 * uint64_t(shown.movie.frameSize);
	const uint32_t frames = shown.movie.frames_count;
	index = std::make_unique<SeekIndex<MovieDecoder>>(
	    indexer, frames, snapshotInterval(frames, stateBytes, indexBytes));
}

Picture MovieSource::picture() const {
	const Movie &m = shown.movie;
	return {m.screen(), m.palette(), m.width, m.height};
}

// The index first; then the rest of the movie after its last saved state,
// read only for what it may hold that is wrong.
bool MovieSource::prepare() {
	if (index->extend()) {
		return true;
	}
	if (indexer.position() < frameCount()) {
		indexer.step();
		return true;
	}
	// Later calls only return false, so the end's problems are told once.
	if (!endChecked) {
		endChecked = true;
		for (const std::string &line : problemsAtEnd(indexer.movie)) {
			problem(line);
		}
	}
	return false;
}

void MovieSource::prepareAll() {
	while (prepare()) {
	}
}

void MovieSource::reportIndexedRecord() {
	for (const std::string &line : problemsOfRecord(indexer.movie, report, fileEndReported)) {
		problem(line);
	}
}

} // namespace zirn::play
