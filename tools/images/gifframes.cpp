// SPDX-License-Identifier: MIT
#include "gifframes.h"

#include <algorithm>
#include <bitset>
#include <unordered_map>

namespace zirn {

PackedPalette packPalette(const uint8_t *palette) {
	PackedPalette packed;
	for (int i = 0; i < 256; ++i) {
		// Red ends up in the high byte: 255, 128, 0 becomes 0xFF8000.
		packed[i] = uint32_t(palette[3 * i]) << 16 | uint32_t(palette[3 * i + 1]) << 8 |
		            palette[3 * i + 2];
	}
	return packed;
}

namespace {

// Looks at pixels of two shown images through their palettes.
class Comparison {
public:
	// Holds references, so both images must outlive it. The palettes are copied into packed form.
	Comparison(const ShownImage &before, const ShownImage &after, uint32_t width)
	    : before(before), after(after), width(width), colorsBefore(packPalette(before.palette)),
	      colorsAfter(packPalette(after.palette)) {}

	// Compares colours, so a pixel that moved from index 3 to index 7 is unchanged when both
	// entries hold the same RGB.
	bool changed(size_t i) const {
		return colorsBefore[before.pixels[i]] != colorsAfter[after.pixels[i]];
	}
	// The first and last changed column of row y, or false when none is.
	bool changedSpan(uint32_t y, uint32_t &first, uint32_t &last) const {
		const size_t row = size_t(y) * width;
		uint32_t x = 0;
		while (x < width && !changed(row + x)) {
			++x;
		}
		if (x == width) {
			return false;
		}
		first = x;
		uint32_t end = width;
		// Stops at `first` at the latest, as that column is known to have changed.
		while (!changed(row + end - 1)) {
			--end;
		}
		last = end - 1;
		return true;
	}

	const ShownImage &before, &after;
	const uint32_t width;

private:
	const PackedPalette colorsBefore, colorsAfter;
};

} // namespace

Rect changedRect(const ShownImage &before, const ShownImage &after, uint32_t width,
                 uint32_t height) {
	const Comparison cmp(before, after, width);
	bool any = false;
	// left starts beyond the last column, so the first changed row always replaces it.
	uint32_t top = 0, bottom = 0, left = width, right = 0;
	for (uint32_t y = 0; y < height; ++y) {
		uint32_t first, last;
		if (!cmp.changedSpan(y, first, last)) {
			continue;
		}
		if (!any) {
			top = y;
			any = true;
		}
		bottom = y;
		left = std::min(left, first);
		right = std::max(right, last);
	}
	if (!any) {
		return Rect{};
	}
	return Rect{left, top, right - left + 1, bottom - top + 1};
}

// Lists indices that can stand for a hole: first the lowest one unused in the area, if there is
// one, then up to `shared` that only unchanged pixels use, the most frequent first. limit must not
// exceed 256. With limit 4, index 0 used by a changed pixel, and 5, 9 and 0 unchanged uses of 1, 2
// and 3, shared = 2 gives 3, 2, 1.
std::vector<int> transparentChoices(const ShownImage &before, const ShownImage &after,
                                    uint32_t width, const Rect &area, int limit, size_t shared) {
	const Comparison cmp(before, after, width);
	std::bitset<256> changedUses;
	std::array<size_t, 256> unchangedCount{};
	for (uint32_t y = area.y; y < area.y + area.height; ++y) {
		const size_t row = size_t(y) * width;
		for (uint32_t x = area.x; x < area.x + area.width; ++x) {
			if (cmp.changed(row + x)) {
				changedUses.set(after.pixels[row + x]);
			} else {
				++unchangedCount[after.pixels[row + x]];
			}
		}
	}
	std::vector<int> choices, sharing;
	for (int i = 0; i < limit; ++i) {
		// A changed pixel with this index would turn transparent and show the old colour, so the
		// index is ruled out.
		if (changedUses.test(i)) {
			continue;
		}
		if (unchangedCount[i] == 0) {
			if (choices.empty()) {
				choices.push_back(i);
			}
		} else {
			// Still usable: an unchanged pixel looks the same whether it is drawn or left
			// transparent.
			sharing.push_back(i);
		}
	}
	// Stable, so equal counts keep the lower index first and the result is repeatable.
	std::stable_sort(sharing.begin(), sharing.end(),
	                 [&](int a, int b) { return unchangedCount[a] > unchangedCount[b]; });
	sharing.resize(std::min(sharing.size(), shared));
	choices.insert(choices.end(), sharing.begin(), sharing.end());
	return choices;
}

// Holes decides which unchanged pixels become transparent; changed ones keep their index in every
// mode. Any mode but NONE needs a transparent index that no changed pixel in the area uses, such
// as one from transparentChoices.
std::vector<uint8_t> rectPixels(const ShownImage &before, const ShownImage &after,
                                uint32_t width, const Rect &area, int scale, Holes holes,
                                int transparent, uint32_t minGap) {
	const Comparison cmp(before, after, width);
	const size_t scaledWidth = size_t(area.width) * scale;
	std::vector<uint8_t> out(scaledWidth * area.height * scale);
	uint8_t *line = out.data();
	// The value the pixel before got: LZW codes the rows as one string, so
	// a run goes on across the end of a row.
	int last = -1;
	for (uint32_t y = area.y; y < area.y + area.height; ++y) {
		const size_t row = size_t(y) * width;
		uint8_t *first = line;
		uint32_t gapEnd = area.x; // the end of the run of unchanged pixels x is in
		bool bridged = false;     // whether that gap is kept in its colour
		for (uint32_t x = area.x; x < area.x + area.width; ++x) {
			const uint8_t own = after.pixels[row + x];
			bool hole = holes != Holes::NONE && !cmp.changed(row + x);
			// An unchanged pixel that continues the run before it keeps its colour. With hole
			// index 9, a changed 5 followed by unchanged 5, 5, 7, 5 is written 5, 5, 5, 9, 9.
			if (hole && holes == Holes::BETWEEN_RUNS && last == own) {
				hole = false;
			}
			if (hole && holes == Holes::BRIDGES) {
				// Decided once at the start of a gap and reused until gapEnd, so the row is not
				// scanned again for each pixel.
				if (x >= gapEnd) {
					// The gap of unchanged pixels x starts, and whether one colour
					// runs from the changed pixel before it to the one after.
					gapEnd = x;
					// A gap at the left edge has no changed pixel before it in the row; this also
					// keeps the x - 1 below inside the area.
					bridged = x > area.x;
					while (gapEnd < area.x + area.width && !cmp.changed(row + gapEnd)) {
						bridged = bridged && after.pixels[row + gapEnd] == after.pixels[row + x - 1];
						++gapEnd;
					}
					// A gap that reaches the right edge is not bridged. Between two changed 4s,
					// unchanged 4, 4 stay as they are, while 4, 6 become two holes.
					bridged = bridged && gapEnd < area.x + area.width &&
					          after.pixels[row + gapEnd] == after.pixels[row + x - 1];
				}
				hole = !bridged;
			}
			if (hole && holes == Holes::LONG_GAPS) {
				if (x >= gapEnd) {
					gapEnd = x;
					while (gapEnd < area.x + area.width && !cmp.changed(row + gapEnd)) {
						++gapEnd;
					}
				}
				// gapEnd - x is what is left of the gap, so the second test carries a hole on once
				// begun. With minGap 3, a gap of 5 becomes all holes though its last pixels have
				// only 2 and 1 left; a gap of 2 normally keeps its colours.
				hole = gapEnd - x >= minGap || (x > area.x && last == transparent);
			}
			const uint8_t value = hole ? uint8_t(transparent) : own;
			line = std::fill_n(line, scale, value);
			last = value;
		}
		// The other lines of a scaled row repeat its first.
		for (int copy = 1; copy < scale; ++copy) {
			line = std::copy_n(first, scaledWidth, line);
		}
	}
	return out;
}

// Renumbers the indices in order of first use and merges those of equal colour, so that the table
// can be smaller. Pixels 9, 4, 9 with 4 transparent become 1, 0, 1 with a table of 2.
CompactColors compactColors(const std::vector<uint8_t> &pixels, const uint8_t *palette,
                            int transparent) {
	CompactColors out;
	std::array<int, 256> renumbered;
	renumbered.fill(-1);
	std::unordered_map<uint32_t, uint8_t> byColor;
	const PackedPalette colors = packPalette(palette);
	int used = 0;
	auto add = [&](int index) {
		out.palette.insert(out.palette.end(), palette + 3 * index, palette + 3 * index + 3);
		// Runs at most once per index, so the new number stays below 256.
		return uint8_t(used++);
	};
	if (transparent >= 0) {
		// Left out of byColor on purpose: a visible pixel of the same colour must get an entry of
		// its own, or it would become a hole.
		out.transparent = renumbered[transparent] = add(transparent);
	}
	out.pixels.resize(pixels.size());
	for (size_t i = 0; i < pixels.size(); ++i) {
		const uint8_t p = pixels[i];
		if (renumbered[p] < 0) {
			const auto known = byColor.find(colors[p]);
			renumbered[p] = known != byColor.end() ? known->second : (byColor[colors[p]] = add(p));
		}
		out.pixels[i] = uint8_t(renumbered[p]);
	}
	// GIF colour tables hold a power of two entries, at least 2. Five colours give a table of 8,
	// and the palette is padded from 15 to 24 bytes with black.
	out.tableSize = 2;
	while (out.tableSize < used) {
		out.tableSize *= 2;
	}
	out.palette.resize(size_t(out.tableSize) * 3, 0);
	return out;
}

} // namespace zirn
