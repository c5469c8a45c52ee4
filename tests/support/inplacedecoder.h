// SPDX-License-Identifier: MIT
#ifndef ZIRN_TESTS_INPLACEDECODER_H
#define ZIRN_TESTS_INPLACEDECODER_H

// The decoder's buffers kept the plain way, as a reference for zirn::Movie:
// each payload read over a chunk buffer that always holds every byte,
// decoded in place by the codecs, and the chunk buffer combined with the
// image. It logs the frame line and the codecs' lines as the Movie does.

#include "codecs.h"
#include "container.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace zirntest {

class InPlaceDecoder {
public:
	InPlaceDecoder(uint16_t width, uint16_t codedHeight, uint32_t frameSize, FILE *log)
	    : width(width), codedHeight(codedHeight), frameSize(frameSize),
	      // At least a byte each, as the Movie allocates them.
	      frame(std::max<size_t>(frameSize, 1), 0), chunk(frame.size(), 0), work(frame.size(), 0),
	      log(log) {}

	// A frame chunk of the type and declared size whose payload has
	// `present` bytes in the file (fewer when the file ends inside it).
	void frameChunk(int frameNum, uint8_t type, uint32_t declared, const uint8_t *payload,
	                size_t present) {
		fprintf(log, "frame %d type %d size %d\n", frameNum, type, int32_t(declared));
		const uint32_t stored = std::min(declared, frameSize);
		std::copy_n(payload, std::min<size_t>(stored, present), chunk.begin());
		decode(type, stored);
		const bool replaces = replacesImage(type);
		const size_t combined = replaces ? frameSize : size_t(width) * codedHeight;
		for (size_t i = 0; i < combined; ++i) {
			frame[i] = replaces ? chunk[i] : uint8_t(frame[i] ^ chunk[i]);
		}
	}
	// frameSize bytes.
	const uint8_t *image() const { return frame.data(); }

private:
	void decode(uint8_t type, uint32_t stored) {
		zirn::FrameContext cx;
		cx.width = width;
		cx.codedHeight = codedHeight;
		cx.frameSize = frameSize;
		cx.previous = frame.data();
		cx.work = work.data();
		cx.log = log;
		if (type == FRAME_ZLIB || type == FRAME_ZLIB_XOR) {
			zirn::decodeZlibFrame(cx, chunk.data(), stored, frameSize);
		} else if (type == FRAME_BLOCKS) {
			zirn::decodeBlockFrame(cx, chunk.data(), stored, frameSize);
		}
	}

	uint16_t width, codedHeight;
	uint32_t frameSize;
	std::vector<uint8_t> frame, chunk, work;
	FILE *log;
};

} // namespace zirntest

#endif
