#ifndef ZIRN_BYTEREADER_H
#define ZIRN_BYTEREADER_H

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

	bool readByte(uint8_t &value) {
		const uint8_t *p = take(1);
		if (p) {
			value = *p;
		}
		return p != nullptr;
	}

	bool readUint16LE(uint16_t &value) {
		const uint8_t *p = take(2);
		if (p) {
			value = static_cast<uint16_t>(p[0] | (p[1] << 8));
		}
		return p != nullptr;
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

#endif
