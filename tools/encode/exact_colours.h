// SPDX-License-Identifier: MIT
#ifndef ZIRN_EXACT_COLOURS_H
#define ZIRN_EXACT_COLOURS_H

#include "moviewriter.h"
#include "rect.h"

#include <array>
#include <cstdint>
#include <unordered_map>

namespace zirn {

// Turns RGB frames of at most 256 colours into indices and a palette,
// exactly, frame after frame with stable index assignments: a colour keeps
// the index it had as long as it stays in the picture, so a pixel whose
// colour does not change keeps its index and the encoder sees it unchanged.
// A colour that appears takes the index that has gone unused longest
// (first the ones never used), and only that palette entry changes; entries
// no longer used keep their colour, so the palette changes only where new
// colours come in.
class ExactColours {
public:
	ExactColours();
	// pixels: count x 3 bytes. False, with nothing changed, when they hold
	// more than 256 colours.
	bool map(const Bytes &pixels, size_t count, Bytes &indices);
	// The same for pixels that differ from those mapped last only inside
	// `changed` (rectangles that do not overlap, of a picture `width`
	// wide): `indices` holds what that mapping gave and gets the new
	// indices inside the rectangles, the very ones map() would give, at the
	// cost of the rectangles. Only right after map or mapChanged.
	bool mapChanged(const Bytes &pixels, uint32_t width, const std::vector<Rect> &changed,
	                Bytes &indices);
	const Palette &palette() const { return colours; }
	// Goes on from a palette set elsewhere (an indexed picture), so that the
	// next RGB frame keeps its indices where it can.
	void adopt(const Palette &palette);

private:
	uint32_t colourOfSlot(uint8_t slot) const;
	// Gives the colours that have no index yet the free ones (each index
	// belongs to at most one colour), in order, as map does.
	std::vector<uint8_t> placeNewcomers(const std::array<bool, 256> &taken,
	                                    const std::vector<uint32_t> &newcomers);

	Palette colours{};
	std::unordered_map<uint32_t, uint8_t> slotOf; // the colours that have an index
	std::array<int64_t, 256> lastUsed;            // frame number, -1: never
	int64_t frame = 0;
	// How many pixels of the picture mapped last have each index; not known
	// after adopt.
	std::array<uint64_t, 256> pixelsOfSlot{};
	bool pixelsKnown = false;
};

} // namespace zirn

#endif
