// SPDX-License-Identifier: MIT
#ifndef ZIRNTEST_BYTESOURCE_H
#define ZIRNTEST_BYTESOURCE_H

#include "zirn.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zirntest {

// Bytes in memory as a libzirn callback source: reads of at most `chunk`
// bytes, a seek where `seekable`, and -1 from a read that starts at
// `failAt` or past it (a read that would cross it stops there).
struct BytesSource {
	const std::vector<uint8_t> *bytes = nullptr;
	size_t chunk = 7;
	size_t failAt = SIZE_MAX;
	bool seekable = true;
	size_t pos = 0;
	size_t bytesRead = 0; // by every read so far

	explicit BytesSource(const std::vector<uint8_t> &bytes, size_t chunk = 7)
	    : bytes(&bytes), chunk(chunk) {}

	// What the next read of `count` bytes gives, when it does not fail.
	size_t readSize(size_t count) const {
		const size_t left = bytes->size() - std::min(pos, bytes->size());
		return std::min({count, chunk, left, failAt - std::min(pos, failAt)});
	}

	static int64_t read(void *user, void *buffer, size_t count) {
		auto *s = static_cast<BytesSource *>(user);
		if (s->pos >= s->failAt) {
			return -1;
		}
		const size_t n = s->readSize(count);
		if (n > 0) {
			memcpy(buffer, s->bytes->data() + s->pos, n);
		}
		s->pos += n;
		s->bytesRead += n;
		return int64_t(n);
	}
	static int seek(void *user, uint64_t offset) {
		static_cast<BytesSource *>(user)->pos = size_t(offset);
		return 0;
	}

	zirn_io io() const {
		zirn_io io;
		io.size = sizeof io;
		io.read = read;
		io.seek = seekable ? seek : nullptr;
		return io;
	}
};

} // namespace zirntest

#endif
