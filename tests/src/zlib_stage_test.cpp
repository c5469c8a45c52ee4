// SPDX-License-Identifier: MIT
// The zlib stage of types 2, 3 and 13: what the chunk buffer holds after
// each kind of stream, good or bad. Every case checks the whole buffer,
// including guard bytes past the capacity that must never be written.

#include "codecs.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using zirn::Bytes;

constexpr uint32_t CAPACITY = 1000;
constexpr uint32_t GUARD = 16;

// Image bytes that compress well but are no simple repetition.
Bytes imageBytes(size_t n) {
	Bytes b(n);
	for (size_t i = 0; i < n; ++i) {
		b[i] = static_cast<uint8_t>(i * 7 + i / 50);
	}
	return b;
}

// Drives zlib's deflate directly, for streams the writer does not make.
class Deflater {
public:
	explicit Deflater(int windowBits = 15, int level = 6) {
		ok = deflateInit2(&zs, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) == Z_OK;
	}
	~Deflater() { deflateEnd(&zs); }
	Deflater(const Deflater &) = delete;
	Deflater &operator=(const Deflater &) = delete;

	void setDictionary(const Bytes &dict) {
		ok = ok && deflateSetDictionary(&zs, dict.data(), uInt(dict.size())) == Z_OK;
	}
	// Compresses data and appends the output; flush as for deflate().
	void add(const Bytes &data, int flush) {
		zs.next_in = const_cast<Bytef *>(data.data());
		zs.avail_in = uInt(data.size());
		int rc;
		do {
			uint8_t chunk[4096];
			zs.next_out = chunk;
			zs.avail_out = sizeof(chunk);
			rc = deflate(&zs, flush);
			out.insert(out.end(), chunk, chunk + (sizeof(chunk) - zs.avail_out));
		} while (rc == Z_OK && (zs.avail_out == 0 || flush == Z_FINISH));
		ok = ok && (flush == Z_FINISH ? rc == Z_STREAM_END : rc == Z_OK || rc == Z_BUF_ERROR);
	}
	Bytes result() const {
		EXPECT_TRUE(ok);
		return out;
	}

private:
	z_stream zs{};
	bool ok = false;
	Bytes out;
};

struct Stream {
	Bytes payload; // what the frame carries
	Bytes output;  // what inflating it must leave at the start of the buffer
};

Stream complete(size_t n) {
	return {zirn::zlibCompress(imageBytes(n)), imageBytes(n)};
}

Stream largerThanCapacity() {
	const Bytes image = imageBytes(3 * CAPACITY);
	return {zirn::zlibCompress(image), Bytes(image.begin(), image.begin() + CAPACITY)};
}

// Stored blocks: the payload is longer than its output, so its tail stays.
Stream smallerStored() {
	return {zirn::zlibCompress(imageBytes(CAPACITY / 2), 0), imageBytes(CAPACITY / 2)};
}

// The first part ends at a full flush, so exactly its bytes can be inflated
// from what comes before the cut.
Stream cutAtFlush() {
	const Bytes first = imageBytes(300);
	Deflater d;
	d.add(first, Z_FULL_FLUSH);
	return {d.result(), first};
}

// After a flush the next block header starts on a byte: 0x07 is a final
// block of the reserved type 3.
Stream corruptAfterFlush() {
	const Bytes first = imageBytes(300);
	Deflater d;
	d.add(first, Z_FULL_FLUSH);
	return {zirntest::joined(d.result(), {0x07, 0x12, 0x34, 0x56}), first};
}

Stream wrongAdler() {
	Stream s = complete(CAPACITY / 2);
	s.payload.back() ^= 0x01;
	return s;
}

Stream trailingBytes() {
	Stream s = complete(CAPACITY / 2);
	s.payload = zirntest::joined(s.payload, {0xDE, 0xAD, 0xBE, 0xEF});
	return s;
}

Stream gzipStream() {
	Deflater d(15 + 16);
	d.add(imageBytes(400), Z_FINISH);
	return {d.result(), {}};
}

Stream rawDeflate() {
	Deflater d(-15);
	d.add(imageBytes(400), Z_FINISH);
	return {d.result(), {}};
}

// A valid stream whose header claims a 64 KB window (CINFO 8).
Stream windowTooLarge() {
	Bytes payload = zirn::zlibCompress(imageBytes(400));
	payload[0] = 0x88;
	payload[1] = 0x1C; // keeps (CMF * 256 + FLG) a multiple of 31
	return {payload, {}};
}

Stream presetDictionary() {
	Deflater d;
	d.setDictionary(imageBytes(64));
	d.add(imageBytes(400), Z_FINISH);
	return {d.result(), {}};
}

struct Case {
	const char *name;
	Stream (*make)();
	bool sizeZero = false; // the payload lies in the buffer, but its size is given as 0
};

const Case CASES[] = {
	{"ExactCapacity", [] { return complete(CAPACITY); }},
	{"Smaller", [] { return complete(CAPACITY / 3); }},
	{"SmallerStoredKeepsPayloadTail", smallerStored},
	{"LargerThanCapacityIsCut", largerThanCapacity},
	{"CutShortKeepsWhatInflated", cutAtFlush},
	{"CorruptKeepsWhatInflated", corruptAfterFlush},
	{"WrongAdlerKeepsWholeImage", wrongAdler},
	{"BytesAfterStreamEndIgnored", trailingBytes},
	{"GzipHeaderUnchanged", gzipStream},
	{"RawDeflateUnchanged", rawDeflate},
	{"WindowTooLargeUnchanged", windowTooLarge},
	{"PresetDictionaryUnchanged", presetDictionary},
	{"SizeZeroUnchanged", [] { return Stream{zirn::zlibCompress(imageBytes(400)), {}}; }, true},
};

// "" when equal, else where they first differ.
std::string difference(const Bytes &got, const Bytes &want) {
	if (got.size() != want.size()) {
		return "size " + std::to_string(got.size()) + " instead of " + std::to_string(want.size());
	}
	for (size_t i = 0; i < got.size(); ++i) {
		if (got[i] != want[i]) {
			return "byte " + std::to_string(i) + " is " + std::to_string(got[i]) + " instead of " +
			       std::to_string(want[i]);
		}
	}
	return "";
}

// Names the case in test listings instead of dumping its bytes.
std::ostream &operator<<(std::ostream &os, const Case &c) { return os << c.name; }

class ZlibStage : public ::testing::TestWithParam<Case> {};

TEST_P(ZlibStage, ChunkBufferAfterwards) {
	const Case &c = GetParam();
	const Stream s = c.make();
	ASSERT_LE(s.payload.size(), CAPACITY);

	// Earlier contents everywhere, the payload at the start, guard bytes last.
	Bytes buffer(CAPACITY + GUARD);
	for (size_t i = 0; i < buffer.size(); ++i) {
		buffer[i] = static_cast<uint8_t>(0xA5 ^ (i * 13));
	}
	std::copy(s.payload.begin(), s.payload.end(), buffer.begin());
	Bytes expected = buffer;
	std::copy(s.output.begin(), s.output.end(), expected.begin());

	const uint32_t size = c.sizeZero ? 0 : uint32_t(s.payload.size());
	// With a report, as zirn check decodes, and without, as the player does:
	// checking the stream's checksum for the report changes no byte.
	Bytes reported = buffer;
	zirn::DecodeReport report;
	zirn::FrameContext withReport;
	withReport.report = &report;
	zirn::decodeZlibFrame(withReport, reported.data(), size, CAPACITY);
	EXPECT_EQ(difference(reported, expected), "");
	zirn::decodeZlibFrame(zirn::FrameContext(), buffer.data(), size, CAPACITY);
	EXPECT_EQ(difference(buffer, expected), "");
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ZlibStage, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case> &info) {
	                         return std::string(info.param.name);
                         });

} // namespace
