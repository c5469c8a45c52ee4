// SPDX-License-Identifier: MIT
#ifndef ZIRN_LIB_KEYFRAMES_H
#define ZIRN_LIB_KEYFRAMES_H

#include "movie.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace zirn::lib {

// The frames of a movie after which the decoder's whole state depends on
// nothing before them: a replacing frame whose own bytes fill the whole
// chunk buffer (RecordInfo::wholeImage), seen together with the palette in
// effect. Decoding from such a frame with any images gives the same frames
// as decoding from the start, so a seek far ahead starts there.
//
// Where the records are is learnt two ways: from the records the decoder
// steps over in order, and by walking the records ahead by their sizes,
// reading only their tags and sizes (scan). A record found by the walk is
// a candidate only: whether a type-2 frame inflates to the whole image is
// known once it has been decoded (verified).
class KeyframeTable {
public:
	static constexpr uint64_t NO_PALETTE = UINT64_MAX;
	struct Keyframe {
		uint64_t offset;  // of the record
		uint64_t palette; // of the 768 colour bytes in effect before it; NO_PALETTE: all 0
		uint32_t frame;
		bool verified;
	};

	// At most `maxEntries` keyframes are kept: when the table is full, every
	// other one is dropped, so that it spans the movie more thinly.
	KeyframeTable(const MovieInfo &info, size_t maxEntries);

	// Reads up to `length` bytes of the movie at `offset` into `buffer`;
	// returns the bytes read, fewer only at its end.
	using ReadAt = std::function<uint32_t(uint64_t offset, uint8_t *buffer, uint32_t length)>;

	// The decoder has just stepped over record r.
	void stepped(const RecordInfo &r);
	// Walks the records after those known, up to and including `frame`.
	void scan(const ReadAt &readAt, uint32_t frame);
	// The latest keyframe at or before `frame`, or null.
	const Keyframe *latest(uint32_t frame) const;
	// What decoding the candidate at `frame` showed: a keyframe is kept, and
	// marked as one; a frame that is not is forgotten.
	void verified(uint32_t frame, bool whole);

	uint32_t recordsKnown() const { return known; }

private:
	void add(const Keyframe &k);
	void learn(uint64_t end, uint64_t palette);

	uint32_t frames;
	uint32_t frameSize;
	size_t maxEntries;
	std::vector<Keyframe> entries; // by frame
	uint32_t known = 0;             // records 0 to known - 1 are placed
	uint64_t nextOffset;            // where record `known` starts
	uint64_t palette = NO_PALETTE;  // in effect before record `known`
	bool ended = false;             // the file ends before record `known`
};

} // namespace zirn::lib

#endif
