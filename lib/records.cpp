// SPDX-License-Identifier: MIT
#include "records.h"

#include "limiterror.h"

namespace zirn {

RecordWalk::RecordWalk(const std::string &path, const Limits &limits)
    : owned(std::make_unique<Movie>(nullptr, limits)), movie(*owned) {
	movie.setScreenNeeded(false);
	if (!movie.open(path.c_str())) {
		failMovie(movie);
	}
	size = movie.fileSize();
	movie.setReport(&decodeReport);
}

bool RecordWalk::next() {
	if (read >= info().framesCount || end() >= size) {
		return false;
	}
	if (!movie.step() && movie.stopped()) {
		failMovie(movie);
	}
	++read;
	lastEnd = record().end;
	return true;
}

RecordWalk::RecordWalk(Movie &stepped) : movie(stepped) {
	size = movie.fileSize();
	movie.setReport(&decodeReport);
}

bool RecordWalk::stepped() {
	size = movie.fileSize();
	const RecordInfo &r = record();
	if (r.offset >= size) {
		return false;
	}
	if (r.frameNum == read && read < info().framesCount) {
		++read;
		lastEnd = r.end;
	}
	return true;
}

} // namespace zirn
