// SPDX-License-Identifier: MIT
// Fuzzes libzirn through its C API. One input is one movie: it is decoded
// from memory, front to back, for the frames every other way must give;
// then through callbacks that read a few bytes at a time, with seeks
// forward, back and past the end that the input's bytes choose, each
// landing on exactly those frames; then through callbacks that cannot seek
// and fail at an offset the input chooses, which may only end in ZIRN_E_IO.
// Any other status (ZIRN_E_INTERNAL, a broken invariant of the core) is a
// finding.
#include "bytesource.h"
#include "movie_input.h"
#include "zirn.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr zirnfuzz::MovieCaps CAPS{16, 64, 64};

void check(bool ok) {
	if (!ok) {
		abort();
	}
}

// Choices taken from the input: a small generator seeded by its bytes.
struct Choices {
	uint64_t state = 0x9E3779B97F4A7C15ull;
	explicit Choices(const std::vector<uint8_t> &bytes) {
		for (uint8_t b : bytes) {
			state = (state ^ b) * 0x100000001B3ull;
		}
	}
	uint32_t next(uint32_t below) {
		state = state * 6364136223846793005ull + 1442695040888963407ull;
		return below == 0 ? 0 : uint32_t((state >> 33) % below);
	}
};

struct Frame {
	std::vector<uint8_t> indices, palette;
	bool operator==(const Frame &o) const { return indices == o.indices && palette == o.palette; }
};


// The next frame, or false at the end.
bool decodeOne(zirn_decoder *d, const zirn_info &info, Frame &f) {
	f.indices.assign(size_t(info.width) * info.height + 1, 0);
	f.palette.assign(768, 0);
	const int status = zirn_decode_next(d, f.indices.data(), info.width, f.palette.data(), nullptr);
	check(status == ZIRN_OK || status == ZIRN_END);
	return status == ZIRN_OK;
}

zirn_info infoOf(zirn_decoder *d) {
	zirn_info info;
	memset(&info, 0, sizeof info);
	info.size = sizeof info;
	check(zirn_get_info(d, &info) == ZIRN_OK);
	return info;
}

void seekAround(const std::vector<uint8_t> &movie, const std::vector<Frame> &frames, Choices &choose,
                const zirn_options &options) {
	zirntest::BytesSource source(movie, 1 + choose.next(64));
	const zirn_io io = source.io();
	zirn_decoder *d = zirn_open_callbacks(&io, &source, &options, nullptr);
	check(d != nullptr);
	const zirn_info info = infoOf(d);
	const uint32_t count = info.frame_count;
	for (int op = 0; op < 12; ++op) {
		const uint32_t target = choose.next(count + 3);
		const int status = zirn_seek(d, target);
		check(status == (target <= count ? ZIRN_OK : ZIRN_E_RANGE));
		for (uint32_t n = choose.next(4); n > 0; --n) {
			const uint32_t at = zirn_current_frame(d);
			Frame f;
			const bool decoded = decodeOne(d, info, f);
			check(decoded == (at < count));
			check(!decoded || f == frames[at]);
		}
	}
	zirn_close(d);
}

void failMidway(const std::vector<uint8_t> &movie, Choices &choose, const zirn_options &options) {
	zirntest::BytesSource source(movie, 1 + choose.next(16));
	source.failAt = choose.next(uint32_t(movie.size()) + 1);
	source.seekable = false;
	const zirn_io io = source.io();
	int status = 0;
	zirn_decoder *d = zirn_open_callbacks(&io, &source, &options, &status);
	if (!d) {
		check(status != ZIRN_E_INTERNAL);
		return;
	}
	const zirn_info info = infoOf(d);
	std::vector<uint8_t> indices(size_t(info.width) * info.height + 1);
	while ((status = zirn_decode_next(d, indices.data(), info.width, nullptr, nullptr)) == ZIRN_OK) {
	}
	check(status == ZIRN_END || status == ZIRN_E_IO);
	zirn_close(d);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	const std::vector<uint8_t> movie = zirnfuzz::cappedMovie(data, size, CAPS);
	Choices choose(movie);
	zirn_options options;
	zirn_options_init(&options);
	// Few saved states, so that seeks restore one and decode on from it.
	options.seek_index_bytes = choose.next(4) * 4 * (64 * 64 * 2 + 2048);
	int status = 0;
	zirn_decoder *d = zirn_open_memory(movie.data(), movie.size(), &options, &status);
	if (!d) {
		// The library's own faults are a status, not a crash: a finding all the same.
		check(status != ZIRN_E_INTERNAL);
		return 0;
	}
	const zirn_info info = infoOf(d);
	std::vector<Frame> frames;
	Frame f;
	while (decodeOne(d, info, f)) {
		frames.push_back(f);
	}
	check(frames.size() == info.frame_count);
	zirn_close(d);
	seekAround(movie, frames, choose, options);
	failMidway(movie, choose, options);
	return 0;
}
