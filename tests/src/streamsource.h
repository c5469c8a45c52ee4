// SPDX-License-Identifier: MIT
#ifndef ZIRN_STREAMSOURCE_H
#define ZIRN_STREAMSOURCE_H

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace zirntest {

// Bytes that a thread of their own writes into a pipe or a FIFO, for a
// reader that cannot seek: a movie piped into the player, as with
// `cat movie | zirnplay /dev/stdin`, or one read from a named pipe.
class StreamSource {
public:
	enum Kind { PIPE, FIFO };

	// A FIFO is made in dir, under the name "fifo".
	StreamSource(Kind kind, const std::string &dir, std::vector<uint8_t> content);
	// Closes what this side holds of the stream, so that the writer's open or
	// write fails if no reader is left, and waits for the writer.
	~StreamSource();
	StreamSource(const StreamSource &) = delete;
	StreamSource &operator=(const StreamSource &) = delete;

	// What a reader opens ("/dev/fd/N" of the pipe's read end, or the FIFO),
	// or "" when the stream could not be made.
	const std::string &path() const { return where; }
	// The pipe's read end (-1 for a FIFO), e.g. for a child's standard
	// input. It is closed on exec.
	int readFd() const { return readEnd; }

private:
	void writeAll(int fd);

	std::vector<uint8_t> bytes;
	std::string where;
	int readEnd = -1;
	std::thread writer;
};

} // namespace zirntest

#endif
