// SPDX-License-Identifier: MIT
#ifndef ZIRN_PROBLEMS_H
#define ZIRN_PROBLEMS_H

#include "records.h"

#include <cstdint>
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

// Found before the first record: a file that ends inside the header or the
// sound chunk.
std::vector<Problem> headerProblems(const RecordWalk &walk);
// Found in the record the walk has just read.
std::vector<Problem> recordProblems(const RecordWalk &walk);
// Found once the walk is over: too few records, bytes after the last one.
std::vector<Problem> endProblems(const RecordWalk &walk);

} // namespace zirn

#endif
