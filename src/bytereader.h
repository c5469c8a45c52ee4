#ifndef ZIRN_BYTEREADER_H
#define ZIRN_BYTEREADER_H

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>

// A cursor over a byte span that cannot move past the span's end: a read
// that does not fit returns nothing and leaves the cursor where it was.
class ByteReader {
public:
	ByteReader() = default;
	ByteReader(const uint8_t *begin, const uint8_t *end) : pos(begin), end(end) {}

	size_t remaining() const { return static_cast<size_t>(end - pos); }

	// The next n bytes, or null when fewer than n are left.
	const uint8_t *take(size_t n) {
		if (n > remaining()) {
			return nullptr;
		}
		const uint8_t *p = pos;
		pos += n;
		return p;
	}

	bool readUint32LE(uint32_t &value) {
		const uint8_t *p = take(4);
		if (p) {
			value = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
			        (uint32_t(p[3]) << 24);
		}
		return p != nullptr;
	}

private:
	const uint8_t *pos = nullptr;
	const uint8_t *end = nullptr;
};

// Cursors over N streams of one buffer that all run to its end, none of
// which can move past it: a read that does not fit returns false and leaves
// its cursor where it was. One end for all of them keeps a loop that reads
// them in fewer registers.
template <size_t N> class StreamCursors {
public:
	StreamCursors(const std::array<const uint8_t *, N> &starts, const uint8_t *end)
	    : pos(starts), end(end) {
		for (const uint8_t *p : pos) {
			assert(p <= end);
		}
	}

	// Points bytes at the next n bytes of stream i.
	bool take(size_t i, size_t n, const uint8_t *&bytes) {
		if (n > static_cast<size_t>(end - pos[i])) {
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

private:
	std::array<const uint8_t *, N> pos;
	const uint8_t *end;
};

#endif
