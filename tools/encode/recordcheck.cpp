// SPDX-License-Identifier: MIT
#include "recordcheck.h"

#include "codecs.h"

#include <cstring>

namespace zirn {

namespace {

// Bytes that no encoder would produce by chance.
Bytes garbage(size_t n, uint8_t seed) {
	Bytes b(n);
	uint32_t v = 0x9E3779B9u * (seed + 1u);
	for (uint8_t &x : b) {
		v = v * 1664525u + 1013904223u;
		x = uint8_t(v >> 24);
	}
	return b;
}

// What the decoder reported about a frame that a well-made record never
// causes; empty when nothing.
std::string reportedProblem(const DecodeReport &r) {
	// NOT_RUN has to pass: a type 4 record is decoded without the report, which then keeps its
	// defaults.
	if (r.zlib.outcome != InflateOutcome::NOT_RUN && r.zlib.outcome != InflateOutcome::OK) {
		return "the payload is not one whole zlib stream that fits the chunk buffer";
	}
	const BlockReport &b = r.blocks;
	if (b.slot3Unloaded.count) {
		return "block " + std::to_string(b.slot3Unloaded.firstBlock) +
		       ": code 33 selects slot 3 before any code 34";
	}
	if (b.unknownCode.count || b.streamRanOut.count || b.streamsPastPayload || b.motionOutsideBlock.count ||
	    b.motionOutsideQuarter.count || b.sizeNotMultipleOf4 || b.noWorkImage) {
		return "the block streams do not decode cleanly";
	}
	return {};
}

} // namespace

std::string checkRecord(const Bytes *previous, const Bytes &image, const EncodedRecord &record,
                        int width, int codedHeight) {
	const size_t size = size_t(width) * size_t(codedHeight);
	// The decoder gets this copy as a bare pointer, so `previous` must hold width x codedHeight
	// bytes.
	Bytes frame = previous ? *previous : garbage(size, 1);
	if (!record.hasFrame) {
		if (!previous) {
			return "the first record has no frame";
		}
		return frame == image ? std::string() : "no frame, but the image changed";
	}
	// Must come before the copy below, as the chunk buffer holds exactly `size` bytes.
	if (record.payload.size() > size) {
		return "the payload is larger than the chunk buffer";
	}
	// In an 8x4 frame a 20-byte payload leaves 12 bytes of garbage behind it, which fail the final
	// comparison unless decoding overwrites them.
	Bytes chunk = garbage(size, 2);
	memcpy(chunk.data(), record.payload.data(), record.payload.size());
	FrameContext cx;
	cx.width = uint16_t(width);
	cx.codedHeight = uint16_t(codedHeight);
	cx.frameSize = uint32_t(size);
	cx.previous = frame.data();
	Bytes work(size);
	cx.work = work.data();
	DecodeReport report;
	cx.report = &report;
	const uint32_t stored = uint32_t(record.payload.size());
	bool xorFrame = false;
	switch (record.type) {
	case 2:
		decodeZlibFrame(cx, chunk.data(), stored, cx.frameSize);
		break;
	case 3:
		if (!previous) {
			return "the first frame is an XOR frame";
		}
		decodeZlibFrame(cx, chunk.data(), stored, cx.frameSize);
		// The inflated bytes are only a difference here; they are combined with the previous image
		// once the report has passed.
		xorFrame = true;
		break;
	case 4:
		decodeType4Frame(chunk.data(), stored);
		break;
	case 13:
		if (width % 4 != 0 || codedHeight % 4 != 0) {
			return "type 13 for a size that is not a multiple of 4";
		}
		decodeBlockFrame(cx, chunk.data(), stored, cx.frameSize);
		break;
	default:
		return "frame type " + std::to_string(record.type) + " is not one the encoder may write";
	}
	// Checked before the pixels, so a record with a reported problem is refused even if its image
	// comes out right.
	const std::string problem = reportedProblem(report);
	if (!problem.empty()) {
		return problem;
	}
	if (xorFrame) {
		for (size_t i = 0; i < size; ++i) {
			// A previous byte of 0x0F and a difference of 0x03 give 0x0C.
			chunk[i] ^= frame[i];
		}
	}
	if (chunk != image) {
		return "type " + std::to_string(record.type) + " decodes to another image";
	}
	return {};
}

} // namespace zirn
