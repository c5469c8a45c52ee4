// SPDX-License-Identifier: MIT
#ifndef ZIRN_FUZZ_MOVIE_INPUT_H
#define ZIRN_FUZZ_MOVIE_INPUT_H

// What the fuzz targets that take a whole movie file share: the input capped
// so that it plays in milliseconds, written to a file in memory that the
// code under test opens by path, as it would open any movie.

#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace zirnfuzz {

// So that one input plays in milliseconds, frames_count, width and height are
// rewritten in the input before it is written out: each big-endian 16-bit
// value is taken modulo (cap + 1). Inputs within the caps, such as the seeds,
// play unchanged; any other still maps onto every value up to the cap, sizes
// that are not multiples of 4 included. A field cut off by the end of the
// input reads as its one present (high) byte and then 0: that byte is
// cleared, since any other value would be far above the cap.
struct MovieCaps {
	uint16_t frames, width, height;
};

inline void capField(std::vector<uint8_t> &movie, size_t offset, uint16_t cap) {
	if (movie.size() <= offset) {
		return;
	}
	if (movie.size() == offset + 1) {
		movie[offset] = 0;
		return;
	}
	const uint16_t value = uint16_t((movie[offset] << 8) | movie[offset + 1]) % (cap + 1);
	movie[offset] = uint8_t(value >> 8);
	movie[offset + 1] = uint8_t(value);
}

inline std::vector<uint8_t> cappedMovie(const uint8_t *data, size_t size, MovieCaps caps) {
	constexpr size_t FRAMES_COUNT_OFFSET = 5;
	constexpr size_t WIDTH_OFFSET = 11;
	constexpr size_t HEIGHT_OFFSET = 13;
	std::vector<uint8_t> movie(data, data + size);
	capField(movie, FRAMES_COUNT_OFFSET, caps.frames);
	capField(movie, WIDTH_OFFSET, caps.width);
	capField(movie, HEIGHT_OFFSET, caps.height);
	return movie;
}

// A file in memory that every input overwrites; each open through its /proc
// path starts reading at its first byte.
class MemoryMovieFile {
public:
	explicit MemoryMovieFile(const char *name) : fd(memfd_create(name, 0)) {
		if (fd < 0) {
			perror("memfd_create");
			abort();
		}
		filePath = "/proc/self/fd/" + std::to_string(fd);
	}
	const std::string &path() const { return filePath; }
	void write(const std::vector<uint8_t> &movie) const {
		if (ftruncate(fd, 0) != 0 ||
		    pwrite(fd, movie.data(), movie.size(), 0) != ssize_t(movie.size())) {
			perror("writing the movie file");
			abort();
		}
	}

private:
	int fd;
	std::string filePath;
};

} // namespace zirnfuzz

#endif
