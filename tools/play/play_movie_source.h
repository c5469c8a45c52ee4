// SPDX-License-Identifier: MIT
#ifndef ZIRN_PLAY_MOVIE_SOURCE_H
#define ZIRN_PLAY_MOVIE_SOURCE_H

#include "seekindex.h"
#include "play_source.h"

#include "movie.h"
#include "problems.h"
#include "records.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace zirn::play {

// A Movie as the seek index steps it.
class MovieDecoder {
public:
	using State = MovieState;
	explicit MovieDecoder(const Limits &limits) : movie(nullptr, limits) {}
	uint32_t position() const { return movie.frameNum; }
	// Throws Error when the frame buffers cannot be had.
	void step();
	void save(State &state) const { movie.save(state); }
	// Throws Error when the file cannot be reopened.
	void restore(const State &state);

	Movie movie;
};

// A movie file for the viewer: any frame, exactly as the player shows it,
// by the seek index. What is wrong with the movie is found as zirn check
// finds it, by a walk through its records beside the index, and handed to
// `problem` as zirn check words it, each thing once, as it is met.
class MovieSource : public FrameSource {
public:
	// The budget of the index's saved states.
	static constexpr uint64_t INDEX_BYTES = 128ull << 20;

	using ProblemSink = std::function<void(const std::string &)>;
	// Throws Error when the file cannot be opened as a movie or ends
	// inside its header, and LimitError when it is larger than the limits
	// allow.
	MovieSource(const std::string &path, ProblemSink problem, uint64_t indexBytes = INDEX_BYTES,
	            const Limits &limits = Limits{});

	int width() const override { return shown.movie.width; }
	int height() const override { return shown.movie.height; }
	uint32_t frameCount() const override { return shown.movie.frames_count; }
	void seek(uint32_t n) override { index->seek(shown, n); }
	Picture picture() const override;
	bool prepare() override;

	// Builds the whole index and reads the rest of the movie at once.
	void prepareAll();
	const SeekIndex<MovieDecoder> &seekIndex() const { return *index; }

private:
	std::string path;
	MovieDecoder shown, indexer;
	std::unique_ptr<SeekIndex<MovieDecoder>> index;
	ProblemWalk walk;
};

} // namespace zirn::play

#endif
