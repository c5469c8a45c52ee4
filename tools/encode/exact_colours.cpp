// SPDX-License-Identifier: MIT
#include "exact_colours.h"

#include <algorithm>
#include <cassert>
#include <vector>

namespace zirn {

namespace {

uint32_t colourAt(const Bytes &pixels, size_t i) {
	return uint32_t(pixels[3 * i]) << 16 | uint32_t(pixels[3 * i + 1]) << 8 | pixels[3 * i + 2];
}

// f(i) for the number i of every pixel of the rectangles of a picture
// `width` wide, in order: by rectangle, then row by row.
template <class F> void forEachPixel(const std::vector<Rect> &rects, uint32_t width, F f) {
	for (const Rect &r : rects) {
		for (uint32_t y = r.y; y < r.bottom(); ++y) {
			for (size_t i = size_t(y) * width + r.x, end = i + r.width; i < end; ++i) {
				f(i);
			}
		}
	}
}

// The distinct colours of one frame, at most 256, in an open-addressing
// table: every pixel is one lookup.
class FrameColourSet {
public:
	static constexpr size_t SIZE = 1024; // a power of two, four times the limit
	static constexpr uint32_t EMPTY = 0xFFFFFFFF;
	static constexpr size_t LIMIT = 256;

	FrameColourSet() : keys(SIZE, EMPTY) {}

	// The colour's cell, or SIZE when it would be colour 257.
	size_t insert(uint32_t colour) {
		size_t at = (colour * 2654435761u) >> 22; // the top 10 bits of a multiplicative hash
		while (keys[at] != EMPTY && keys[at] != colour) {
			at = (at + 1) & (SIZE - 1);
		}
		if (keys[at] == EMPTY) {
			if (cells.size() == LIMIT) {
				return SIZE;
			}
			keys[at] = colour;
			cells.push_back(at);
		}
		return at;
	}
	uint32_t key(size_t cell) const { return keys[cell]; }
	const std::vector<size_t> &used() const { return cells; }

private:
	std::vector<uint32_t> keys;
	std::vector<size_t> cells; // in first-seen order
};

} // namespace

ExactColours::ExactColours() { lastUsed.fill(-1); }

uint32_t ExactColours::colourOfSlot(uint8_t slot) const {
	return uint32_t(colours[3 * slot]) << 16 | uint32_t(colours[3 * slot + 1]) << 8 |
	       colours[3 * slot + 2];
}

bool ExactColours::map(const Bytes &pixels, size_t count, Bytes &indices) {
	FrameColourSet set;
	std::vector<uint16_t> cellOf(count);
	// Neighbours often share a colour: one lookup per run.
	uint32_t previous = 0;
	size_t previousCell = FrameColourSet::SIZE;
	for (size_t i = 0; i < count; ++i) {
		const uint32_t colour = colourAt(pixels, i);
		if (colour != previous || previousCell == FrameColourSet::SIZE) {
			previousCell = set.insert(colour);
			if (previousCell == FrameColourSet::SIZE) {
				return false;
			}
			previous = colour;
		}
		cellOf[i] = uint16_t(previousCell);
	}

	// Colours that have an index keep it; the others take the free indices
	// that have gone unused longest.
	std::array<uint8_t, FrameColourSet::SIZE> slotOfCell{};
	std::array<bool, 256> taken{};
	std::vector<size_t> newcomerCells;
	std::vector<uint32_t> newcomers;
	for (size_t cell : set.used()) {
		const auto known = slotOf.find(set.key(cell));
		if (known == slotOf.end()) {
			newcomerCells.push_back(cell);
			newcomers.push_back(set.key(cell));
		} else {
			slotOfCell[cell] = known->second;
			taken[known->second] = true;
		}
	}
	const std::vector<uint8_t> placed = placeNewcomers(taken, newcomers);
	for (size_t n = 0; n < newcomers.size(); ++n) {
		slotOfCell[newcomerCells[n]] = placed[n];
	}
	for (size_t cell : set.used()) {
		lastUsed[slotOfCell[cell]] = frame;
	}
	++frame;

	indices.resize(count);
	pixelsOfSlot.fill(0);
	for (size_t i = 0; i < count; ++i) {
		indices[i] = slotOfCell[cellOf[i]];
		++pixelsOfSlot[indices[i]];
	}
	pixelsKnown = true;
	return true;
}

std::vector<uint8_t> ExactColours::placeNewcomers(const std::array<bool, 256> &taken,
                                                  const std::vector<uint32_t> &newcomers) {
	std::vector<uint8_t> free;
	for (int slot = 0; slot < 256; ++slot) {
		if (!taken[slot]) {
			free.push_back(uint8_t(slot));
		}
	}
	// Each index belongs to at most one colour, so the colours that keep
	// theirs leave at least as many free as there are newcomers.
	assert(free.size() >= newcomers.size());
	std::stable_sort(free.begin(), free.end(),
	                 [&](uint8_t a, uint8_t b) { return lastUsed[a] < lastUsed[b]; });
	std::vector<uint8_t> placed;
	for (size_t n = 0; n < newcomers.size(); ++n) {
		const uint8_t slot = free[n];
		const uint32_t colour = newcomers[n];
		const auto old = slotOf.find(colourOfSlot(slot));
		if (old != slotOf.end() && old->second == slot) {
			slotOf.erase(old);
		}
		slotOf[colour] = slot;
		colours[3 * slot + 0] = uint8_t(colour >> 16);
		colours[3 * slot + 1] = uint8_t(colour >> 8);
		colours[3 * slot + 2] = uint8_t(colour);
		placed.push_back(slot);
	}
	return placed;
}

bool ExactColours::mapChanged(const Bytes &pixels, uint32_t width, const std::vector<Rect> &changed,
                              Bytes &indices) {
	assert(pixelsKnown);
	// Each changed pixel's index, or NEWCOMER + n for the nth colour without
	// one; the newcomers in the order map() meets them: by first pixel.
	constexpr uint32_t NEWCOMER = 256;
	std::array<int64_t, 256> count;
	std::copy(pixelsOfSlot.begin(), pixelsOfSlot.end(), count.begin());
	std::vector<uint16_t> code;
	struct Newcomer {
		uint32_t colour;
		size_t first;
		uint64_t pixels;
	};
	std::vector<Newcomer> newcomers;
	std::unordered_map<uint32_t, uint16_t> newcomerOf;
	forEachPixel(changed, width, [&](size_t i) {
		--count[indices[i]];
		const uint32_t colour = colourAt(pixels, i);
		const auto known = slotOf.find(colour);
		if (known != slotOf.end()) {
			code.push_back(known->second);
			++count[known->second];
			return;
		}
		auto [at, added] = newcomerOf.try_emplace(colour, uint16_t(NEWCOMER + newcomers.size()));
		if (added) {
			newcomers.push_back({colour, i, 0});
		}
		Newcomer &n = newcomers[at->second - NEWCOMER];
		n.first = std::min(n.first, i);
		++n.pixels;
		code.push_back(at->second);
	});
	std::array<bool, 256> taken{};
	size_t colourCount = newcomers.size();
	for (int slot = 0; slot < 256; ++slot) {
		taken[slot] = count[slot] > 0;
		colourCount += taken[slot];
	}
	if (colourCount > 256) {
		return false;
	}
	std::vector<size_t> order(newcomers.size());
	for (size_t n = 0; n < order.size(); ++n) {
		order[n] = n;
	}
	std::sort(order.begin(), order.end(),
	          [&](size_t a, size_t b) { return newcomers[a].first < newcomers[b].first; });
	std::vector<uint32_t> inOrder;
	for (size_t n : order) {
		inOrder.push_back(newcomers[n].colour);
	}
	const std::vector<uint8_t> placed = placeNewcomers(taken, inOrder);
	std::vector<uint8_t> slotOfNewcomer(newcomers.size());
	for (size_t k = 0; k < order.size(); ++k) {
		slotOfNewcomer[order[k]] = placed[k];
		count[placed[k]] = int64_t(newcomers[order[k]].pixels);
	}
	for (int slot = 0; slot < 256; ++slot) {
		if (count[slot] > 0) {
			lastUsed[slot] = frame;
		}
		pixelsOfSlot[slot] = uint64_t(count[slot]);
	}
	++frame;

	size_t next = 0;
	forEachPixel(changed, width, [&](size_t i) {
		const uint16_t c = code[next++];
		indices[i] = c < NEWCOMER ? uint8_t(c) : slotOfNewcomer[c - NEWCOMER];
	});
	return true;
}

void ExactColours::adopt(const Palette &palette) {
	colours = palette;
	slotOf.clear();
	for (int slot = 255; slot >= 0; --slot) {
		slotOf[colourOfSlot(uint8_t(slot))] = uint8_t(slot);
	}
	lastUsed.fill(frame);
	++frame;
	pixelsKnown = false;
}

} // namespace zirn
