// SPDX-License-Identifier: MIT
// Where the decoder's frame-sized buffers lie: glibc's memcpy runs many times
// slower when its destination lies just past its source modulo 4096, which
// plain malloc gives two blocks of the same large size. Each of the images
// the decoder copies between sits at its own offset within a page.

#include "imagebuffer.h"
#include "movie.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

namespace {

// The distance of a and b within a page, 0 to 2048.
unsigned pageDistance(const uint8_t *a, const uint8_t *b) {
	const unsigned d = unsigned((reinterpret_cast<uintptr_t>(a) - reinterpret_cast<uintptr_t>(b)) & 4095);
	return std::min(d, 4096 - d);
}

TEST(ImageBuffer, EachSlotHasItsOwnPlaceInAPageAndStartsZeroed) {
	for (size_t bytes : {size_t(1), size_t(4096), size_t(64000), size_t(307200), size_t(921600)}) {
		SCOPED_TRACE(bytes);
		std::vector<uint8_t *> images;
		for (int slot = 0; slot < zirn::IMAGE_SLOTS; ++slot) {
			uint8_t *image = zirn::allocateImage(bytes, slot);
			ASSERT_NE(image, nullptr);
			EXPECT_TRUE(std::all_of(image, image + bytes, [](uint8_t b) { return b == 0; }));
			std::fill(image, image + bytes, uint8_t(0xA5)); // all of it is writable
			images.push_back(image);
		}
		for (size_t i = 0; i < images.size(); ++i) {
			for (size_t j = i + 1; j < images.size(); ++j) {
				EXPECT_GE(pageDistance(images[i], images[j]), 1024u) << i << " " << j;
			}
		}
		for (uint8_t *image : images) {
			zirn::freeImage(image);
		}
	}
	zirn::freeImage(nullptr);
}

// In the programs the core's invariant checks are assertions, on in every
// build type: a slot outside the range, a fault of the calling code, ends the
// program (libzirn's build of the core throws instead).
TEST(ImageBufferDeathTest, ASlotOutsideTheRangeEndsTheProgram) {
	EXPECT_DEATH(zirn::allocateImage(16, zirn::IMAGE_SLOTS), "slot >= 0 && slot < IMAGE_SLOTS");
}

// The images a movie's block frames alternate between, and the chunk buffer
// they are copied into, at sizes whose frames are and are not multiples of
// the page size.
TEST(ImageBuffer, TheMoviesImagesLieApartWithinTheirPages) {
	zirntest::TempDir dir;
	for (const auto &[w, h] : std::vector<std::pair<uint16_t, uint16_t>>{{320, 200}, {640, 480}, {1280, 720}}) {
		SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
		const std::string path = dir.file("movie.zirn");
		const zirn::Bytes black(size_t(w) * h, 0);
		zirn::MovieWriter mw;
		ASSERT_TRUE(mw.open(path));
		zirn::MovieHeader header;
		header.framesCount = 2;
		header.width = w;
		header.height = h;
		mw.header(header);
		mw.noSound();
		for (int t = 0; t < 2; ++t) {
			mw.noPalette();
			mw.frame(13, zirn::blockPayload({zirn::Bytes(black.size() / 16, 0), {}, {}, {}}));
		}
		ASSERT_TRUE(mw.close());

		zirn::Movie movie(nullptr);
		ASSERT_TRUE(movie.open(path.c_str()));
		std::set<const uint8_t *> images;
		while (movie.step()) {
			images.insert(movie.frameBuffer);
		}
		ASSERT_EQ(images.size(), 2u); // the two images the block frames swap
		const std::vector<const uint8_t *> all = {*images.begin(), *images.rbegin(), movie.chunkBuffer,
		                                          movie.scaleBuffer};
		for (size_t i = 0; i < all.size(); ++i) {
			for (size_t j = i + 1; j < all.size(); ++j) {
				EXPECT_GE(pageDistance(all[i], all[j]), 1024u) << i << " " << j;
			}
		}
	}
}

} // namespace
