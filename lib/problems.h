// SPDX-License-Identifier: MIT
#ifndef ZIRN_PROBLEMS_H
#define ZIRN_PROBLEMS_H

#include "records.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zirn {

// Something a player meets in a movie that its maker did not mean: where it
// is and what it is. The findings come from what the decoder itself
// reported while decoding (DecodeReport), never from decoding a second way.
struct Problem {
	static constexpr int64_t NO_FRAME = -1; // the header, or the movie as a whole
	int64_t frame = NO_FRAME;
	uint64_t offset = 0; // in the file
	std::string kind;    // a stable name, e.g. "payload-too-large"
	std::string message; // for a person
};

// The problem as zirn check writes it, without the newline: "frame N at
// offset O: what", or "offset O: what" for the header or the movie as a whole.
std::string problemLine(const Problem &p);

// A file of fewer bytes than the header itself: no picture to show, not even
// its size. The problem as headerProblems words it, else none.
std::optional<Problem> headerCutShort(uint64_t fileSize);
// Found before the first record: a file that ends inside the header or the
// sound chunk.
std::vector<Problem> headerProblems(const RecordWalk &walk);
// Found in the record the walk has just read.
std::vector<Problem> recordProblems(const RecordWalk &walk);
// Found once the walk is over: too few records, bytes after the last one.
std::vector<Problem> endProblems(const RecordWalk &walk);

// A walk through a movie's records that hands each problem to a sink as it
// meets it: the header's at once, each record's as next() reads it, and the
// movie's end once the walk is over.
class ProblemWalk {
public:
	using Sink = std::function<void(const Problem &)>;
	// Fails with Error as RecordWalk does, and for a file that ends
	// inside the header itself, which shows nothing. A null sink drops the
	// problems.
	ProblemWalk(const std::string &path, Sink sink, const Limits &limits = Limits{});
	// Over a movie that its owner opened and steps through its frames in
	// order: each frame is decoded once, for its picture and its problems
	// alike. The owner calls stepped() after each step instead of next().
	// The movie outlives the walk.
	ProblemWalk(Movie &stepped, Sink sink);

	const RecordWalk &walk() const { return records; }
	// Reads the next record; false once the walk is over.
	bool next();
	// The owner has stepped the movie once more, and `more` is what the
	// step returned: the record's problems are handed on, or the movie's
	// end's once the step has gone past the records the file holds.
	void stepped(bool more);

private:
	bool reportVisit(bool visited);
	void report(const std::vector<Problem> &problems);

	RecordWalk records;
	Sink sink;
	bool over = false;
};

} // namespace zirn

#endif
