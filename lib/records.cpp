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
	if (read >= info().framesCount) {
		countToTheEnd();
		return false;
	}
	// The next record would begin at end(), so a file that stops exactly there holds no further
	// record.
	if (end() >= size) {
		return false;
	}
	// A false step() alone is not a failure; only a stopped movie is.
	if (!movie.step() && movie.stopped()) {
		failMovie(movie);
	}
	// stepped() does its own counting, so returning here keeps the record from being counted
	// twice.
	if (size == File::UNKNOWN_SIZE) {
		return stepped(); // the read may have met the end
	}
	++read;
	lastEnd = record().end;
	return true;
}

// A pipe's bytes after the last record are read to count them.
void RecordWalk::countToTheEnd() {
	while (movie.fileSize() == File::UNKNOWN_SIZE) {
		movie.file.seek(INT32_MAX);
	}
	size = movie.fileSize();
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
	// Only the next unvisited record counts: with read at 5, stepping frame 3 again changes
	// nothing, while frame 5 makes it 6.
	if (r.frameNum == read && read < info().framesCount) {
		++read;
		lastEnd = r.end;
	}
	return true;
}

void RecordWalk::skippedTo(uint32_t records, uint64_t end) {
	size = movie.fileSize();
	// A jump to or before the current count is ignored, so read never goes down.
	if (records > read) {
		read = records;
		lastEnd = end;
	}
}

} // namespace zirn
