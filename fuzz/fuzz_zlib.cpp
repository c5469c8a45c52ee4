// SPDX-License-Identifier: MIT
// Fuzzes the zlib stage of frame types 2, 3 and 13 on random payloads and
// random capacities. Input framing:
//   byte 0      bit 0 set: the payload is the rest of the input deflated
//               (a valid stream), at level (byte 0 >> 1) % 10; clear: the
//               payload is the rest of the input as it is
//   bytes 1, 2  the output capacity, little-endian, modulo 8193
//   the rest    the payload, or what is deflated into it
#include "codecs.h"
#include "moviewriter.h"

#include <zlib.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// zlib itself is not built with coverage, so the fuzzer cannot tell inputs
// apart by what they do inside it. These counters, which libFuzzer reads as
// extra coverage, tell it the outcome: inflate's result, the length of the
// output (by its bit length) and whether the output filled the capacity.
constexpr int RESULTS = 8;       // Z_BUF_ERROR (-5) to Z_NEED_DICT (2)
constexpr int LENGTH_BITS = 16;  // bit lengths 0 to 14 of at most 8192
__attribute__((used, section("__libfuzzer_extra_counters")))
uint8_t outcomes[RESULTS * LENGTH_BITS * 2];

int bitLength(uint32_t n) { return n ? 32 - __builtin_clz(n) : 0; }

void countOutcome(const zirn::Bytes &payload, uint32_t capacity) {
	zirn::Bytes in = payload, out(std::max<uint32_t>(capacity, 1));
	z_stream zs;
	memset(&zs, 0, sizeof(zs));
	zs.next_in = in.data();
	zs.avail_in = uInt(in.size());
	zs.next_out = out.data();
	zs.avail_out = capacity;
	if (inflateInit(&zs) != Z_OK) {
		return;
	}
	const int result = std::clamp(inflate(&zs, Z_FINISH), Z_BUF_ERROR, Z_NEED_DICT);
	const int full = zs.avail_out == 0 ? 1 : 0;
	const int length = std::min(bitLength(uint32_t(zs.total_out)), LENGTH_BITS - 1);
	inflateEnd(&zs);
	++outcomes[((result - Z_BUF_ERROR) * LENGTH_BITS + length) * 2 + full];
}

constexpr size_t HEADER_BYTES = 3;
constexpr uint32_t MAX_CAPACITY = 8192;
// What the buffer holds past the payload before the call.
constexpr uint8_t UNWRITTEN = 0xA5;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size < HEADER_BYTES) {
		return 0;
	}
	const bool deflated = data[0] & 1;
	const int level = (data[0] >> 1) % 10;
	const uint32_t capacity = uint32_t(data[1] | (data[2] << 8)) % (MAX_CAPACITY + 1);
	const zirn::Bytes rest(data + HEADER_BYTES, data + size);
	const zirn::Bytes payload = deflated ? zirn::zlibCompress(rest, level) : rest;

	// Exactly max(payload, capacity) bytes, the room the stage is promised,
	// so that ASan catches any write or read past it.
	const size_t room = std::max<size_t>(payload.size(), capacity);
	uint8_t *buf = static_cast<uint8_t *>(malloc(std::max<size_t>(room, 1)));
	memset(buf, UNWRITTEN, room);
	if (!payload.empty()) {
		memcpy(buf, payload.data(), payload.size());
	}
	zirn::Bytes before(buf, buf + room);
	countOutcome(payload, capacity);

	zirn::DecodeReport report;
	zirn::FrameContext cx;
	cx.report = &report;
	const uint32_t produced = zirn::decodeZlibFrame(cx, buf, uint32_t(payload.size()), capacity);
	assert(report.zlib.produced <= capacity && produced == report.zlib.produced);

	// Without a report, as the player calls it, the buffer comes out the same.
	uint8_t *plain = static_cast<uint8_t *>(malloc(std::max<size_t>(room, 1)));
	std::copy(before.begin(), before.end(), plain);
	const uint32_t producedPlain = zirn::decodeZlibFrame(zirn::FrameContext(), plain, uint32_t(payload.size()), capacity);
	assert(producedPlain == produced && std::equal(buf, buf + room, plain));
	free(plain);

	// Nothing past the capacity is written.
	assert(std::equal(buf + std::min<size_t>(capacity, room), buf + room,
	                  before.begin() + std::min<size_t>(capacity, room)));
	if (deflated) {
		// A valid stream leaves its first capacity bytes of output, and the
		// bytes after the output keep what they held.
		const size_t out = std::min<size_t>(rest.size(), capacity);
		assert(std::equal(rest.begin(), rest.begin() + out, buf));
		assert(std::equal(buf + out, buf + room, before.begin() + out));
		assert(rest.size() >= capacity || report.zlib.outcome == zirn::InflateOutcome::OK);
	}
	free(buf);
	return 0;
}
