// SPDX-License-Identifier: MIT
// A fault inside libzirn ends no program: it is ZIRN_E_INTERNAL, and the
// decoder refuses to go on. In the library's build the core's invariant
// checks throw (that none of them can abort is LibAbi.SameAsTheBaseline's
// part: the library imports no assertion failure, abort or exit). Here one
// breaks in code the core calls while it reads, the read callback, built as
// the library builds the core, so that the exception unwinds through the
// core's frames in the middle of a frame or a seek. Under ASan the test
// also shows that nothing leaks.
#include "zirn.h"

#include "bytesource.h"
#include "invariant.h"
#include "moviewriter.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#ifndef ZIRN_INVARIANT_THROWS
#error "built as libzirn builds the core: with ZIRN_INVARIANT_THROWS"
#endif

namespace {

using zirn::Bytes;

constexpr uint16_t W = 16, H = 12, FRAMES = 8;

// FRAMES raw frames, each with a palette of its own.
Bytes movieBytes() {
	zirntest::TempDir dir;
	const std::string path = dir.file("movie.zirn");
	zirn::MovieWriter w;
	EXPECT_TRUE(w.open(path));
	w.header(zirntest::header(W, H, FRAMES));
	w.noSound();
	for (unsigned f = 0; f < FRAMES; ++f) {
		zirn::Palette p;
		std::fill(p.begin(), p.end(), uint8_t(f * 20));
		w.palette(p);
		w.frame(4, zirntest::pattern(W * H, 3, f));
	}
	EXPECT_TRUE(w.close());
	const std::string s = zirntest::readFile(path);
	return Bytes(s.begin(), s.end());
}

// Bytes in memory, read a few at a time; the read that would reach
// `breakAt` finds its own invariant broken.
struct Source {
	zirntest::BytesSource bytes;
	size_t breakAt;

	Source(const Bytes &movie, size_t breakAt) : bytes(movie, 5), breakAt(breakAt) {}

	static int64_t read(void *user, void *buffer, size_t count) {
		auto *s = static_cast<Source *>(user);
		ZIRN_INVARIANT(s->bytes.pos + s->bytes.readSize(count) < s->breakAt);
		return zirntest::BytesSource::read(&s->bytes, buffer, count);
	}
	static int seek(void *user, uint64_t offset) {
		return zirntest::BytesSource::seek(&static_cast<Source *>(user)->bytes, offset);
	}
};

TEST(CApiFault, ABrokenInvariantIsAnInternalErrorFromThenOn) {
	const Bytes movie = movieBytes();
	const size_t frameBytes = (movie.size() - 19) / FRAMES;
	struct Case {
		const char *name;
		size_t breakAt;
		bool bySeek; // met by zirn_seek to the last frame, else by zirn_decode_next
	};
	const Case cases[] = {
	    {"in the header", 10, false},
	    {"in the third frame", 19 + 2 * frameBytes + 100, false},
	    {"in the last frame", movie.size() - 1, false},
	    {"in a seek's decoding", 19 + 5 * frameBytes, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Source source(movie, c.breakAt);
		zirn_io io;
		io.size = sizeof io;
		io.read = Source::read;
		io.seek = Source::seek;
		int status = ZIRN_OK;
		zirn_decoder *d = zirn_open_callbacks(&io, &source, nullptr, &status);
		if (!d) {
			EXPECT_EQ(status, ZIRN_E_INTERNAL);
			EXPECT_LT(c.breakAt, 19u);
			continue;
		}
		Bytes pixels(W * H);
		int met = ZIRN_OK;
		unsigned decoded = 0;
		if (c.bySeek) {
			met = zirn_seek(d, FRAMES - 1);
		} else {
			while ((met = zirn_decode_next(d, pixels.data(), W, nullptr, nullptr)) == ZIRN_OK) {
				++decoded;
			}
		}
		EXPECT_EQ(met, ZIRN_E_INTERNAL);
		EXPECT_LT(decoded, unsigned(FRAMES));
		// For good, though the source would read now.
		source.breakAt = SIZE_MAX;
		EXPECT_EQ(zirn_decode_next(d, pixels.data(), W, nullptr, nullptr), ZIRN_E_INTERNAL);
		EXPECT_EQ(zirn_seek(d, 0), ZIRN_E_INTERNAL);
		EXPECT_EQ(zirn_decode_next(d, pixels.data(), W, nullptr, nullptr), ZIRN_E_INTERNAL);
		zirn_close(d);
	}
	EXPECT_STRNE(zirn_strerror(ZIRN_E_INTERNAL), zirn_strerror(12345));
}

} // namespace
