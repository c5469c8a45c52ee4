// SPDX-License-Identifier: MIT
// Fuzzes the block codec of type-13 frames on its inflated input, so that the
// fuzzer explores the block streams rather than zlib. Input framing:
//   byte 0      width, modulo 65 (0 to 64 pixels)
//   byte 1      height, modulo 65 (screen lines)
//   byte 2      bit 0 set: half height (codedHeight = height / 2); bit 1
//               set: the decoders fill a report
//   next        the previous image, width x height bytes (missing bytes are 0)
//   the rest    the inflated layout: the three stream sizes and the streams
// The target deflates the layout and decodes it as the player would.
#include "blockcodes.h"
#include "codecs.h"
#include "moviewriter.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t HEADER_BYTES = 3;
constexpr uint8_t MAX_SIDE = 64;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
	// The codec logs the stream sizes on standard output.
	if (!freopen("/dev/null", "w", stdout)) {
		abort();
	}
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size < HEADER_BYTES) {
		return 0;
	}
	zirn::FrameContext cx;
	cx.width = data[0] % (MAX_SIDE + 1);
	const uint16_t height = data[1] % (MAX_SIDE + 1);
	cx.codedHeight = (data[2] & 1) ? height >> 1 : height;
	cx.frameSize = uint32_t(cx.width) * height;
	zirn::DecodeReport report;
	cx.report = (data[2] & 2) ? &report : nullptr;
	const size_t frameSize = cx.frameSize;
	data += HEADER_BYTES;
	size -= HEADER_BYTES;

	// Buffers of exactly their size, so that ASan sees any byte past them.
	uint8_t *prev = static_cast<uint8_t *>(calloc(std::max<size_t>(frameSize, 1), 1));
	uint8_t *work = static_cast<uint8_t *>(malloc(std::max<size_t>(frameSize, 1)));
	const size_t prevBytes = std::min(size, frameSize);
	memcpy(prev, data, prevBytes);
	cx.previous = prev;
	cx.work = work;

	// Output past the buffer's frameSize bytes would be dropped by the zlib
	// stage, so the layout is cut there before it is deflated.
	const size_t layoutBytes = std::min(size - prevBytes, frameSize);
	const zirn::Bytes layout(data + prevBytes, data + prevBytes + layoutBytes);
	const zirn::Bytes payload = zirn::zlibCompress(layout, 1);

	// The chunk buffer holds the payload and has room for frameSize bytes,
	// as in the player, where a payload is never longer than frameSize.
	const size_t room = std::max<size_t>({payload.size(), frameSize, 1});
	uint8_t *chunk = static_cast<uint8_t *>(malloc(room));
	memcpy(chunk, payload.data(), payload.size());
	zirn::decodeBlockFrame(cx, chunk, uint32_t(payload.size()), cx.frameSize);

	// The working image and the buffer hold the same image; past the last
	// pixel the block grid reaches, it is the previous image.
	assert(memcmp(chunk, work, frameSize) == 0);
	const size_t gridRows = (size_t(cx.codedHeight) + BLOCK_SIDE - 1) / BLOCK_SIDE;
	const size_t blocksPerRow = (size_t(cx.width) + BLOCK_SIDE - 1) / BLOCK_SIDE;
	const size_t reach =
	    gridRows == 0 ? 0
	                  : std::min(frameSize, (BLOCK_SIDE * gridRows - 1) * cx.width +
	                                            BLOCK_SIDE * blocksPerRow);
	assert(memcmp(chunk + reach, prev + reach, frameSize - reach) == 0);
	if (cx.report) {
		assert(report.blocks.decoded);
		assert(report.blocks.blocksDecoded <= report.blocks.blocks);
	}

	free(chunk);
	free(work);
	free(prev);
	return 0;
}
