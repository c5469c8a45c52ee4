// SPDX-License-Identifier: MIT
#include "records.h"

#include "error.h"

namespace zirn {

RecordWalk::RecordWalk(const std::string &path) {
	if (!movie.open(path.c_str())) {
		throw Error(movie.error());
	}
	size = movie.fileSize();
	movie.setReport(&decodeReport);
}

bool RecordWalk::next() {
	if (read >= info().framesCount || end() >= size) {
		return false;
	}
	movie.step();
	++read;
	return true;
}

} // namespace zirn
