/*
 * Checks an encoded record by decoding it with the player's own code and comparing the result with
 * the image it should give. An empty string means they match; otherwise the string says what is
 * wrong. Bytes that the record does not supply, such as a missing previous image or the rest of
 * the chunk buffer, are filled with garbage, so that a record relying on them is likely to show up
 * as a different image. Type 13 records must also pass checkSlot3 before they are decoded.
 */
#include "recordcheck.h"

#include "player.h"

#include <zlib.h>

#include <cstring>

namespace zirn {

namespace {

// Bytes that no encoder would produce by chance.
Bytes garbage(size_t n, uint8_t seed) {
	Bytes b(n);
	uint32_t v = 0x9E3779B9u * (seed + 1u);
	for (uint8_t &x : b) {
		v = v * 1664525u + 1013904223u;
		// The top byte is taken because the low bits of such a generator repeat after a short
		// period.
		x = uint8_t(v >> 24);
	}
	return b;
}

uint32_t readLE32(const Bytes &b, size_t at) {
	return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
	       uint32_t(b[at + 3]) << 24;
}

// The mask bytes each code takes.
size_t maskBytesOf(uint8_t code) {
	switch (code) {
	case 1:
	case 32:
		return 2;
	case 8:
		return 1;
	case 33:
	case 34:
		return 4;
	default:
		return 0;
	}
}

// Walks the inflated layout for a three-colour block that selects slot 3
// before a four-colour block of the frame loaded it.
std::string checkSlot3(const Bytes &payload, int width, int codedHeight) {
	const size_t blocks = size_t(width / 4) * size_t(codedHeight / 4);
	// Room for 12 bytes of header and 48 a block: 320x200 has 4000 blocks and gets 192012 bytes.
	// uncompress takes this capacity in n and leaves the true length there.
	Bytes layout(12 + 2 * blocks * 24);
	uLongf n = uLongf(layout.size());
	if (uncompress(layout.data(), &n, payload.data(), uLong(payload.size())) != Z_OK || n < 12 + blocks) {
		return "the type-13 payload does not inflate to a whole layout";
	}
	layout.resize(n);
	const size_t codeStart = 12, dataSize = readLE32(layout, 0), motSize = readLE32(layout, 4);
	// The masks follow the header, one code per block, the data and the motion bytes. The division
	// gives the block count, as the caller has checked that both sizes are multiples of 4.
	size_t mask = codeStart + size_t(width) * codedHeight / 16 + dataSize + motSize;
	bool slot3Loaded = false;
	for (size_t i = 0; i < blocks; ++i) {
		const uint8_t code = layout[codeStart + i];
		if (mask + maskBytesOf(code) > layout.size()) {
			return "the mask stream ends early";
		}
		if (code == 34) {
			slot3Loaded = true;
		} else if (code == 33 && !slot3Loaded) {
			for (size_t k = 0; k < 4; ++k) {
				for (int p = 0; p < 4; ++p) {
					// A mask byte holds four 2-bit selectors, lowest bits first: 0xC0 selects slot
					// 3 for p = 3 only.
					if (((layout[mask + k] >> (2 * p)) & 3) == 3) {
						return "block " + std::to_string(i) + ": code 33 selects slot 3 before any code 34";
					}
				}
			}
		}
		mask += maskBytesOf(code);
	}
	return {};
}

} // namespace

std::string checkRecord(const Bytes *previous, const Bytes &image, const EncodedRecord &record,
                        int width, int codedHeight) {
	const size_t size = size_t(width) * size_t(codedHeight);
	Bytes frame = previous ? *previous : garbage(size, 1);
	if (!record.hasFrame) {
		if (!previous) {
			return "the first record has no frame";
		}
		return frame == image ? std::string() : "no frame, but the image changed";
	}
	if (record.payload.size() > size) {
		return "the payload is larger than the chunk buffer";
	}
	Bytes chunk = garbage(size, 2);
	memcpy(chunk.data(), record.payload.data(), record.payload.size());
	Player p;
	p.width = uint16_t(width);
	p.height = p.codedHeight = uint16_t(codedHeight);
	p.frameSize = uint32_t(size);
	p.frameBuffer = frame.data();
	p.chunkBuffer = chunk.data();
	const uint32_t stored = uint32_t(record.payload.size());
	bool xorFrame = false;
	switch (record.type) {
	case 2:
		p.decodeZlibFrame(chunk.data(), stored, p.frameSize);
		break;
	case 3:
		if (!previous) {
			return "the first frame is an XOR frame";
		}
		p.decodeZlibFrame(chunk.data(), stored, p.frameSize);
		xorFrame = true;
		break;
	// The payload already lies in the chunk as the image; if it is too short, garbage follows it
	// and the comparison decides.
	case 4:
		break;
	case 13: {
		if (width % 4 != 0 || codedHeight % 4 != 0) {
			return "type 13 for a size that is not a multiple of 4";
		}
		const std::string slot3 = checkSlot3(record.payload, width, codedHeight);
		if (!slot3.empty()) {
			return slot3;
		}
		p.decodeBlockFrame(chunk.data(), stored, p.frameSize);
		break;
	}
	default:
		return "frame type " + std::to_string(record.type) + " is not one the encoder may write";
	}
	// The vectors own both buffers, so p lets go of them before it is destroyed.
	p.frameBuffer = p.chunkBuffer = nullptr;
	if (xorFrame) {
		for (size_t i = 0; i < size; ++i) {
			chunk[i] ^= frame[i];
		}
	}
	if (chunk != image) {
		return "type " + std::to_string(record.type) + " decodes to another image";
	}
	return {};
}

} // namespace zirn
