// SPDX-License-Identifier: MIT
#ifndef ZIRN_RECORDS_H
#define ZIRN_RECORDS_H

#include "movie.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zirn {

// Steps through the records of a movie as the player reads and decodes
// them, each with what the decoder met on the way (its DecodeReport), as far
// as the file holds them: records that would start past the file's end are
// not visited. Nothing is logged and only the current frame is held.
//
// A pipe or FIFO cannot say its length: its size is File::UNKNOWN_SIZE
// until a read meets its end, and known once next() has returned false (the
// bytes after the last record are read to count them).
class RecordWalk {
public:
	// Fails with Error naming the file when it cannot be opened, is no
	// movie, is larger than the limits allow or its frame buffers cannot be
	// had. The screen image is never built, so a record without a frame
	// chunk costs no image buffer.
	explicit RecordWalk(const std::string &path, const Limits &limits = Limits{});
	// Over a movie that another owner opened and steps (the library's
	// decoder, which decodes each frame once for its picture and its
	// problems alike); the walk gives it its report. The movie outlives the
	// walk.
	explicit RecordWalk(Movie &stepped);

	const MovieInfo &info() const { return movie.info(); }
	uint64_t fileSize() const { return size; }
	// Reads and decodes the next record; false after frames_count of them
	// or where the file ends before the next one.
	bool next();
	// The owner has stepped the movie over one more record: counted as the
	// walk would have visited it when it comes next (an owner reads every
	// frame first in order, seeking only back to frames read before). False
	// for a record the walk would not visit: one past the file's end. The
	// file's size is taken again, for a source that learns it at its end.
	bool stepped();
	// The owner jumped ahead over records it did not read (to a frame after
	// which nothing before matters): the first `records` count as visited,
	// the last of them ending at `end`. Their problems are not looked for.
	void skippedTo(uint32_t records, uint64_t end);
	const RecordInfo &record() const { return movie.record(); }
	const DecodeReport &report() const { return decodeReport; }
	// Records visited, and where the last of them ends (where the first
	// would begin, before any).
	uint32_t recordsRead() const { return read; }
	uint64_t end() const { return read == 0 ? info().firstRecord : lastEnd; }

private:
	void countToTheEnd();

	std::unique_ptr<Movie> owned; // when the walk opened the movie itself
	Movie &movie;
	DecodeReport decodeReport;
	uint64_t size = 0;
	uint32_t read = 0;
	uint64_t lastEnd = 0; // of the last record visited
};

} // namespace zirn

#endif
