// SPDX-License-Identifier: MIT
#include "movie_output.h"

#include "container.h"
#include "error.h"
#include "moviewriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace zirn {

namespace {

[[noreturn]] void failUnseekable(const std::string &path) {
	fail(path, "cannot take a movie: its frame count is written last, so it must be a "
	                "file, not a pipe");
}

// A FIFO is refused before it is opened: opening one blocks until a reader
// comes, which may be never.
const std::string &seekableOutput(const std::string &path) {
	struct stat st;
	if (path != "-" && stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
		failUnseekable(path);
	}
	return path;
}

} // namespace

MovieOutput::MovieOutput(const std::string &path, uint8_t flags, uint32_t ticks, uint16_t width,
                         uint16_t height)
    : out(seekableOutput(path)) {
	if (fseek(out.stream(), 0, SEEK_CUR) != 0) {
		if (path != "-") {
			failUnseekable(path);
		}
		// Standard output is a pipe: the movie is made aside and copied
		// out once its count is known.
		const int fd = namelessTemporaryFile(path, "takes a movie through a pipe");
		kept = fdopen(fd, "w+b");
		if (!kept) {
			close(fd);
			throw std::bad_alloc();
		}
	}
	header.flags = flags;
	header.ticks = ticks;
	header.width = width;
	header.height = height;
	const auto stored = headerBytes(header);
	put(stored.data(), stored.size());
	putTag(TAG_NONE); // no sound
}

MovieOutput::~MovieOutput() {
	if (kept) {
		fclose(kept);
	}
}

void MovieOutput::put(const void *bytes, size_t n) {
	if (!kept) {
		out.write(bytes, n);
	} else if (n != 0 && fwrite(bytes, 1, n, kept) != n) {
		failKept();
	}
	written += n;
}

void MovieOutput::failKept() {
	fail(out.path(), std::string("cannot be written: its temporary copy cannot: ") +
	                     strerror(errno));
}

// The movie made aside, to standard output.
void MovieOutput::copyKept() {
	if (fflush(kept) != 0 || fseek(kept, 0, SEEK_SET) != 0) {
		failKept();
	}
	std::vector<uint8_t> buffer(1 << 16);
	size_t got = 0;
	while ((got = fread(buffer.data(), 1, buffer.size(), kept)) > 0) {
		out.write(buffer.data(), got);
	}
	if (ferror(kept)) {
		failKept();
	}
}

void MovieOutput::putTag(uint32_t tag) { putUint32(tag); }

void MovieOutput::putUint32(uint32_t value) {
	const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
	                          uint8_t(value)};
	put(bytes, 4);
}

void MovieOutput::record(const EncodedRecord &record) {
	if (count == MAX_FRAMES) {
		fail(out.path(), "would have more than 65535 frames, the most a movie holds");
	}
	if (record.hasPalette) {
		putTag(TAG_CMAP);
		put(record.palette.data(), record.palette.size());
	} else {
		putTag(TAG_NONE);
	}
	if (record.hasFrame) {
		putTag(TAG_FRAM);
		put(&record.type, 1);
		putUint32(uint32_t(record.payload.size()));
		put(record.payload.data(), record.payload.size());
	} else {
		putTag(TAG_NONE);
	}
	++count;
}

void MovieOutput::finish() {
	FILE *stream = kept ? kept : out.stream();
	// What is still buffered is written first, so that a full disk is
	// reported as such and not as a failed seek.
	if (fflush(stream) != 0) {
		fail(out.path(), std::string("cannot be written: ") + strerror(errno));
	}
	if (fseek(stream, 0, SEEK_SET) != 0) {
		fail(out.path(), std::string("cannot be written: it cannot seek back to its frame "
		                             "count: ") +
		                     strerror(errno));
	}
	header.framesCount = uint16_t(count);
	const auto stored = headerBytes(header);
	if (kept) {
		if (fwrite(stored.data(), 1, stored.size(), kept) != stored.size()) {
			failKept();
		}
		copyKept();
	} else {
		out.write(stored.data(), stored.size());
	}
	out.commit();
}

} // namespace zirn
