// SPDX-License-Identifier: MIT
#include "moviewriter.h"

#include <zlib.h>

#include <cassert>

namespace zirn {

bool MovieWriter::open(const std::string &path) {
	return file.open(path.c_str(), "wb");
}

// The error state is taken before the file is closed, and the file is closed whichever way that
// came out.
bool MovieWriter::close() {
	const bool ok = !file.ioErr();
	file.close();
	return ok;
}

// Shifting out each byte fixes the stored order whatever the host's own: a width of 320 (0x0140)
// is stored as 01 40. The fields fill 15 bytes with no padding between them.
std::array<uint8_t, MOVIE_HEADER_BYTES> headerBytes(const MovieHeader &h) {
	return {uint8_t(h.magic >> 24),  uint8_t(h.magic >> 16), uint8_t(h.magic >> 8),
	        uint8_t(h.magic),        h.flags,                uint8_t(h.framesCount >> 8),
	        uint8_t(h.framesCount),  uint8_t(h.ticks >> 24), uint8_t(h.ticks >> 16),
	        uint8_t(h.ticks >> 8),   uint8_t(h.ticks),       uint8_t(h.width >> 8),
	        uint8_t(h.width),        uint8_t(h.height >> 8), uint8_t(h.height)};
}

void MovieWriter::header(const MovieHeader &h) {
	const auto stored = headerBytes(h);
	file.write(stored.data(), uint32_t(stored.size()));
}

void MovieWriter::sound(const Bytes &data) {
	soundWithSize(static_cast<int32_t>(data.size()), data);
}

// The declared size is written as given and the data in full, so the two may disagree; a size of
// -1 is stored as FF FF FF FF.
void MovieWriter::soundWithSize(int32_t declaredSize, const Bytes &data) {
	file.writeUint32BE(TAG_WAVE);
	file.writeUint32BE(static_cast<uint32_t>(declaredSize));
	bytes(data);
}

void MovieWriter::noSound(uint32_t tag) { file.writeUint32BE(tag); }

void MovieWriter::palette(const Palette &rgb) {
	file.writeUint32BE(TAG_CMAP);
	// No size goes before the colours, since a palette has a fixed length.
	file.write(rgb.data(), PALETTE_BYTES);
}

void MovieWriter::noPalette(uint32_t tag) { file.writeUint32BE(tag); }

void MovieWriter::frame(uint8_t type, const Bytes &payload) {
	frameWithSize(type, static_cast<uint32_t>(payload.size()), payload);
}

void MovieWriter::frameWithSize(uint8_t type, uint32_t declaredSize, const Bytes &payload) {
	file.writeUint32BE(TAG_FRAM);
	file.writeByte(type);
	file.writeUint32BE(declaredSize);
	bytes(payload);
}

void MovieWriter::noFrame(uint32_t tag) { file.writeUint32BE(tag); }

void MovieWriter::bytes(const Bytes &data) {
	// An empty vector's data() may be null, so nothing is passed on for it.
	if (!data.empty()) {
		file.write(data.data(), static_cast<uint32_t>(data.size()));
	}
}

Bytes zlibCompress(const Bytes &raw, int level) {
	// compressBound gives the worst case for this input, so a single compress2 call has room
	// enough. size goes in as the capacity and comes back as the length used, which the resize
	// below cuts the buffer to.
	uLongf size = compressBound(static_cast<uLong>(raw.size()));
	Bytes out(size);
	const int rc = compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level);
	assert(rc == Z_OK);
	(void)rc;
	out.resize(size);
	return out;
}

Bytes xorImages(const Bytes &a, const Bytes &b) {
	assert(a.size() == b.size());
	Bytes out(a.size());
	for (size_t i = 0; i < a.size(); ++i) {
		out[i] = a[i] ^ b[i];
	}
	return out;
}

namespace {
void appendUint32LE(Bytes &out, uint32_t v) {
	// Low byte first, unlike the big-endian container around it: 258 (0x0102) is appended as 02 01
	// 00 00.
	for (int shift = 0; shift < 32; shift += 8) {
		out.push_back(static_cast<uint8_t>(v >> shift));
	}
}
} // namespace

Bytes blockLayout(const BlockStreams &s) {
	return blockLayout(s, static_cast<uint32_t>(s.data.size()),
	                   static_cast<uint32_t>(s.motion.size()), static_cast<uint32_t>(s.mask.size()));
}

Bytes blockLayout(const BlockStreams &s, uint32_t dataSize, uint32_t motSize, uint32_t maskSize) {
	Bytes out;
	appendUint32LE(out, dataSize);
	appendUint32LE(out, motSize);
	appendUint32LE(out, maskSize);
	// The code stream starts right after the 12 bytes of sizes and is the one stream whose own
	// size is not stored. Going through pointers avoids copying the streams.
	for (const Bytes *stream : {&s.code, &s.data, &s.motion, &s.mask}) {
		out.insert(out.end(), stream->begin(), stream->end());
	}
	return out;
}

bool writeSimpleMovie(const std::string &path, uint16_t width, uint16_t height,
                      const Palette &palette, const std::vector<Bytes> &images) {
	MovieWriter w;
	if (!w.open(path)) {
		return false;
	}
	MovieHeader h;
	h.framesCount = static_cast<uint16_t>(images.size());
	h.width = width;
	h.height = height;
	w.header(h);
	w.noSound();
	for (size_t i = 0; i < images.size(); ++i) {
		// Later records still get a tag in their palette slot, so that each record has both slots.
		if (i == 0) {
			w.palette(palette);
		} else {
			w.noPalette();
		}
		w.frame(2, zlibCompress(images[i]));
	}
	// The calls above return no status; a failed write shows up only here.
	return w.close();
}

} // namespace zirn
