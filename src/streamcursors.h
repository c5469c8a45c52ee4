// SPDX-License-Identifier: MIT
#ifndef ZIRN_STREAMCURSORS_H
#define ZIRN_STREAMCURSORS_H

#include "invariant.h"

#include <array>
#include <cstddef>
#include <cstdint>

// Cursors over N streams of one buffer that all run to its end, none of
// which can move past it: a read that does not fit returns false, leaves its
// cursor where it was and remembers which stream ran out. One end for all of
// them keeps a loop that reads them in fewer registers.
template <size_t N> class StreamCursors {
public:
	StreamCursors(const std::array<const uint8_t *, N> &starts, const uint8_t *end)
	    : pos(starts), end(end) {
		for (const uint8_t *p : pos) {
			ZIRN_INVARIANT(p <= end);
		}
	}

	size_t available(size_t i) const { return static_cast<size_t>(end - pos[i]); }

	// Points bytes at the next n bytes of stream i.
	bool take(size_t i, size_t n, const uint8_t *&bytes) {
		if (n > available(i)) {
			ranOut = i;
			return false;
		}
		bytes = pos[i];
		pos[i] += n;
		return true;
	}

	bool readByte(size_t i, uint8_t &value) {
		const uint8_t *p;
		if (!take(i, 1, p)) {
			return false;
		}
		value = *p;
		return true;
	}

	bool readUint16LE(size_t i, uint16_t &value) {
		const uint8_t *p;
		if (!take(i, 2, p)) {
			return false;
		}
		value = static_cast<uint16_t>(p[0] | (p[1] << 8));
		return true;
	}

	// The stream of the last read that did not fit; N when none failed.
	size_t lastRanOut() const { return ranOut; }

private:
	std::array<const uint8_t *, N> pos;
	const uint8_t *end;
	size_t ranOut = N;
};

#endif
