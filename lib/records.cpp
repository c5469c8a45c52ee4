// SPDX-License-Identifier: MIT
#include "records.h"

#include "limiterror.h"

namespace zirn {

RecordWalk::RecordWalk(const std::string &path, const Limits &limits) : movie(nullptr, limits) {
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
	return true;
}

} // namespace zirn
