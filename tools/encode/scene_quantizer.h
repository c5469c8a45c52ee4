// SPDX-License-Identifier: MIT
#ifndef ZIRN_SCENE_QUANTIZER_H
#define ZIRN_SCENE_QUANTIZER_H

#include "moviewriter.h"

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

struct liq_attr;
struct liq_histogram;
struct liq_result;

namespace zirn {

// Reduces RGB frames to 256 colours with libimagequant, one palette for a
// long stretch of frames (a span), made from the colours of all of its
// frames together before any of them goes out: a colour that enters the
// picture anywhere in the span has its entry from the span's first frame
// on, and within a span a pixel that keeps its colour keeps its index
// (without dithering).
//
// A span runs across cuts: its scenes share one palette, as they would in
// one palette for the whole clip. A scene's own 256 colours show it closer,
// but each colour more that a frame shows is detail the encoder pays for,
// and at a cut the shared palette already has the new scene's colours. A
// span ends when it holds SPAN_FRAMES frames or spanBytes of them: at its
// last cut (less than half of a frame's pixels fall in colour cells, the
// top 3 bits of red, green and blue, that the frame before fills as much),
// where the picture changes anyway; without a cut, its last fifth counts
// for its palette but is shown in the next span's, so that the frames
// before a palette change are not at the end of the frames their palette
// was made from. A scene whose frames keep showing the same colours counts
// every second frame when it shares the span with a scene whose colours
// change, so that it does not draw the entries that scene needs.
//
// The next span's palette keeps the entries that still serve it where they
// are: the span's pixels are mapped to the current palette, and an entry is
// kept when its pixels are on average not much further from it than they
// were in the last span. The palette is then made with the kept colours
// fixed, from the pixels that they do not show closely, so that
// the other entries (colours that left the picture or served it badly) go
// to the colours that came in. Kept colours keep their index and value, so
// unchanged parts of the picture keep their indices across the change and
// the encoder can still keep them or find their motion.
// The slot that each colour was first shown in, for one palette.
class FirstSlots {
public:
	void clear();
	// The slot of the colour at `rgb`: `slot` if the colour is new.
	uint8_t settle(const uint8_t *rgb, uint8_t slot);

private:
	// By red and green, then blue: the slot, or -1 for a colour not seen.
	std::vector<std::unique_ptr<std::array<int16_t, 256>>> pages;
};

class SceneQuantizer {
public:
	// Receives each frame's indices and the palette they are shown in, in
	// frame order.
	using Emit = std::function<void(Bytes indices, const Palette &palette)>;
	// speed: libimagequant's 1 (slowest, best) to 10. spanBytes: the most
	// bytes of frames held for a palette (a span holds one frame at least).
	SceneQuantizer(int width, int height, bool dither, int speed, uint64_t spanBytes, Emit emit);
	~SceneQuantizer();
	SceneQuantizer(const SceneQuantizer &) = delete;
	SceneQuantizer &operator=(const SceneQuantizer &) = delete;

	// One frame of width x height x 3 bytes; may emit earlier frames.
	void add(Bytes rgb);
	// Emits the frames still held.
	void finish();
	// Palettes made so far, one a span.
	unsigned spans() const { return spanCount; }

	static constexpr size_t SPAN_FRAMES = 250;
	// The bytes of frames a span holds when no less is asked for.
	static constexpr uint64_t SPAN_BYTES = uint64_t(256) << 20;

private:
	using Colours = std::vector<std::array<uint8_t, 3>>;
	// Pixels by colour cell: the top 3 bits of red, green and blue.
	using CellCounts = std::array<uint32_t, 512>;

	CellCounts cellCountsOf(const Bytes &rgb) const;
	bool isCut(const CellCounts &frame) const;
	using Slots = std::array<bool, 256>;
	liq_result *remapperFor(const Colours &colours) const;

	std::array<double, 256> keepLimits() const;
	Slots keptSlots(size_t counted, const std::array<double, 256> &limits);
	liq_histogram *histogramOf(const std::vector<bool> &counting, const Slots &kept,
	                           const std::array<double, 256> &limits, bool &anyFar);
	Colours paletteOf(liq_histogram *histogram, const Colours &fixed) const;
	static Colours withoutTwins(const Colours &chosen, const Colours &fixed);
	Colours quantizeHeld(const std::vector<bool> &counting, const Slots &kept,
	                     const std::array<double, 256> &limits);
	// Shows the first `shown` held frames in a palette made from the first
	// `counted` (at least as many).
	void endSpan(size_t counted, size_t shown);
	double colourStay(size_t first, size_t end) const;
	std::vector<bool> countedFrames(size_t counted) const;
	void makePalette(size_t counted);
	void placeColours(const Colours &chosen, const Slots &kept);
	void makeRemapper();
	Bytes slotsOf(const Bytes &rgb);
	void remap(const Bytes &rgb);
	const Bytes &rgbaOf(const Bytes &rgb);
	int distanceToSlot(const Bytes &rgb, size_t pixel, uint8_t slot) const;

	int width, height;
	size_t pixels;
	bool dither;
	uint64_t spanBytes;
	Emit emit;
	liq_attr *attr = nullptr;
	liq_result *remapper = nullptr;         // every colour fixed: the palette in slot order
	std::deque<Bytes> held;                 // the span's frames, RGB
	std::deque<unsigned> sceneOf;           // by held frame: its scene's number
	Palette palette{};                      // what the movie shows, by index (slot)
	std::array<bool, 256> inUse{};          // the slots that palette's colours fill
	std::array<uint8_t, 256> slotOfEntry{}; // by the remapper's palette entry
	Bytes rgba;                             // a frame handed to libimagequant
	CellCounts previous{};                  // of the frame before
	// libimagequant settles a colour that lies as close to two entries by
	// the entry of the pixel before it; the first choice holds for the
	// palette, so that a colour keeps its index wherever it is shown.
	FirstSlots firstSlots;
	size_t lastCut = 0; // the held frame that starts the last scene; 0: none
	bool havePrevious = false;
	// Over the span shown last, by slot: its pixels, and their squared RGB
	// distances to it summed.
	std::array<uint64_t, 256> lastCount{};
	std::array<double, 256> lastError{};
	unsigned spanCount = 0;
};

} // namespace zirn

#endif
