// SPDX-License-Identifier: MIT
#ifndef ZIRN_MOVIE_OUTPUT_H
#define ZIRN_MOVIE_OUTPUT_H

#include "outputfile.h"
#include "encoder.h"
#include "moviewriter.h"

#include <cstdint>
#include <string>

namespace zirn {

// A movie file as the encoder's records arrive: the header (with the frame
// count written once it is known), no sound, one record per frame. The
// file appears only when finish() succeeds; on an error nothing is left
// behind.
class MovieOutput {
public:
	static constexpr uint32_t MAX_FRAMES = 65535; // the header's count is 16 bits

	// The output must be able to seek back to the count: a file, not a
	// pipe; "-" is standard output, where a pipe takes the movie once it is
	// complete (made aside in a temporary file until then).
	MovieOutput(const std::string &path, uint8_t flags, uint32_t ticks, uint16_t width,
	            uint16_t height);
	~MovieOutput();
	MovieOutput(const MovieOutput &) = delete;
	MovieOutput &operator=(const MovieOutput &) = delete;
	void record(const EncodedRecord &record);
	// Writes the frame count and makes the file appear.
	void finish();
	uint32_t frames() const { return count; }
	const std::string &path() const { return out.path(); }
	uint64_t bytes() const { return written; }

private:
	void put(const void *bytes, size_t n);
	void putTag(uint32_t tag);
	void putUint32(uint32_t value);
	[[noreturn]] void failKept();
	void copyKept();

	OutputFile out;
	FILE *kept = nullptr; // the movie made aside for a pipe
	MovieHeader header; // its count is written last
	uint32_t count = 0;
	uint64_t written = 0;
};

} // namespace zirn

#endif
