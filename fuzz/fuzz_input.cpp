// SPDX-License-Identifier: MIT
// Fuzzes the input side of zirn encode on file bytes: a GIF (by its
// signature) is read frame by frame, anything else is decoded as a PNG, and
// every RGB picture goes through the exact colour mapping. A reader may
// refuse the bytes with Error; it must never read or write outside its
// buffers, and what it gives must be a whole picture. A GIF frame shows
// what the one before showed outside the rectangles it says changed, and
// mapping only those gives the indices a whole mapping gives.
#include "error.h"
#include "exact_colours.h"
#include "gif_input.h"
#include "png_input.h"

#include <cassert>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Small enough that a claimed size is no reason to run out of memory.
constexpr size_t MAX_PIXELS = size_t(1) << 20;
constexpr int MAX_FRAMES = 64;

const uint8_t *colourAt(const zirn::Picture &p, size_t i) {
	return p.indexed ? &p.palette[3 * size_t(p.pixels[i])] : &p.pixels[3 * i];
}

// Every pixel outside the rectangles the picture says changed looks as it
// did in the one before.
void checkChanges(const zirn::Picture &p, const zirn::Picture &before) {
	if (!p.changesKnown) {
		return;
	}
	assert(before.width == p.width && before.height == p.height);
	std::vector<bool> inside(p.pixelCount());
	for (const zirn::Rect &r : p.changed) {
		assert(r.right() <= uint32_t(p.width) && r.bottom() <= uint32_t(p.height));
		for (uint32_t y = r.y; y < r.bottom(); ++y) {
			for (uint32_t x = r.x; x < r.right(); ++x) {
				inside[size_t(y) * p.width + x] = true;
			}
		}
	}
	for (size_t i = 0; i < p.pixelCount(); ++i) {
		assert(inside[i] || memcmp(colourAt(p, i), colourAt(before, i), 3) == 0);
	}
}

// The exact mapping of every picture, whole, and beside it one that maps
// only the changes where it can.
struct Mappings {
	zirn::ExactColours whole, changes;
	zirn::Bytes changedIndices;
	bool changesMapped = false; // the last picture went through `changes`
};

void use(const zirn::Picture &p, Mappings &m) {
	assert(p.width > 0 && p.height > 0 && p.pixelCount() <= MAX_PIXELS);
	assert(p.pixels.size() == p.pixelCount() * (p.indexed ? 1 : 3));
	if (p.indexed) {
		m.whole.adopt(p.palette);
		m.changes.adopt(p.palette);
		m.changesMapped = false;
		return;
	}
	zirn::Bytes indices;
	const bool mapped = m.whole.map(p.pixels, p.pixelCount(), indices);
	if (mapped) {
		assert(indices.size() == p.pixelCount());
		for (size_t i = 0; i < indices.size(); ++i) {
			assert(memcmp(&m.whole.palette()[3 * size_t(indices[i])], &p.pixels[3 * i], 3) == 0);
		}
	}
	const bool changed = p.changesKnown && m.changesMapped
	                         ? m.changes.mapChanged(p.pixels, uint32_t(p.width),
	                                                zirn::disjoint(p.changed), m.changedIndices)
	                         : m.changes.map(p.pixels, p.pixelCount(), m.changedIndices);
	assert(changed == mapped);
	assert(!mapped || (m.changedIndices == indices && m.changes.palette() == m.whole.palette()));
	// A refused picture leaves both as they were; the next maps whole.
	m.changesMapped = mapped;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	const zirn::Bytes bytes(data, data + size);
	Mappings colours;
	try {
		if (zirn::looksLikeGif(bytes)) {
			zirn::GifReader gif(bytes, "fuzz.gif", MAX_PIXELS);
			zirn::Picture picture, before;
			for (int n = 0; n < MAX_FRAMES && gif.next(picture); ++n) {
				checkChanges(picture, before);
				use(picture, colours);
				before = picture;
			}
		} else {
			use(zirn::decodePng(bytes, "fuzz.png", MAX_PIXELS), colours);
		}
	} catch (const zirn::Error &) {
		// A refused input is a good outcome.
	}
	return 0;
}
