// SPDX-License-Identifier: MIT
// Fuzzes the input side of zirn encode on file bytes: a GIF (by its
// signature) is read frame by frame, anything else is decoded as a PNG, and
// every RGB picture goes through the exact colour mapping. A reader may
// refuse the bytes with Error; it must never read or write outside its
// buffers, and what it gives must be a whole picture.
#include "error.h"
#include "exact_colours.h"
#include "gif_input.h"
#include "png_input.h"

#include <cassert>
#include <cstdint>
#include <cstring>

namespace {

// Small enough that a claimed size is no reason to run out of memory.
constexpr size_t MAX_PIXELS = size_t(1) << 20;
constexpr int MAX_FRAMES = 64;

void use(const zirn::Picture &p, zirn::ExactColours &colours) {
	assert(p.width > 0 && p.height > 0 && p.pixelCount() <= MAX_PIXELS);
	assert(p.pixels.size() == p.pixelCount() * (p.indexed ? 1 : 3));
	if (p.indexed) {
		colours.adopt(p.palette);
		return;
	}
	zirn::Bytes indices;
	if (colours.map(p.pixels, p.pixelCount(), indices)) {
		assert(indices.size() == p.pixelCount());
		for (size_t i = 0; i < indices.size(); ++i) {
			assert(memcmp(&colours.palette()[3 * size_t(indices[i])], &p.pixels[3 * i], 3) == 0);
		}
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	const zirn::Bytes bytes(data, data + size);
	zirn::ExactColours colours;
	try {
		if (zirn::looksLikeGif(bytes)) {
			zirn::GifReader gif(bytes, "fuzz.gif", MAX_PIXELS);
			zirn::Picture picture;
			for (int n = 0; n < MAX_FRAMES && gif.next(picture); ++n) {
				use(picture, colours);
			}
		} else {
			use(zirn::decodePng(bytes, "fuzz.png", MAX_PIXELS), colours);
		}
	} catch (const zirn::Error &) {
		// A refused input is a good outcome.
	}
	return 0;
}
