// SPDX-License-Identifier: MIT
#include "scene_quantizer.h"

#include "error.h"

#include <libimagequant.h>

#include <algorithm>
#include <limits>

namespace zirn {

namespace {

// How far (squared distance in RGB) a pixel may be from a kept entry before
// it asks for an entry of its own, at least: about 6 steps in each of red,
// green and blue, inside the error the reduction makes anyway. A kept entry
// costs nothing to code where the picture stays, a changed one costs its
// pixels anew; keeping entries this loosely took the palette change of a
// long pan from 9.0 to 3.3 KB at 640x480, 0.4 dB lower on its worst frame.
constexpr int KEEP_DISTANCE = 96;

// libimagequant compares colours after raising their values (0-1) to the
// power of its own working gamma over the image's gamma. Declaring the
// frames to be in its working gamma (0.5499) makes that power one: colours
// are compared as stored, the way a frame's error (PSNR over RGB) counts
// them, where sRGB's 0.45455 would spend entries on light colours at the
// expense of dark ones (bench/README.md has what it changed).
constexpr double VALUE_GAMMA = 0.5499;

// Two entries at most this far apart (squared distance in RGB, about 2 steps
// in each of red, green and blue) are twins; how often a palette is made
// again without them.
constexpr int TWIN_DISTANCE = 12;
constexpr int TWIN_ROUNDS = 3;

void check(liq_error error, const char *what) {
	if (error != LIQ_OK) {
		throw Error(std::string("colour quantization failed: ") + what + " (libimagequant error " +
		            std::to_string(int(error)) + ")");
	}
}

std::array<uint8_t, 3> rgbOf(const liq_color &c) { return {c.r, c.g, c.b}; }

int distance(const std::array<uint8_t, 3> &a, const uint8_t *b) {
	int sum = 0;
	for (int k = 0; k < 3; ++k) {
		const int d = int(a[size_t(k)]) - int(b[k]);
		sum += d * d;
	}
	return sum;
}

} // namespace

SceneQuantizer::SceneQuantizer(int width, int height, bool dither, int speed, uint64_t spanBytes,
                               Emit emit)
    : width(width), height(height), pixels(size_t(width) * height), dither(dither),
      spanBytes(spanBytes), emit(std::move(emit)), attr(liq_attr_create()) {
	if (!attr) {
		throw std::bad_alloc();
	}
	check(liq_set_max_colors(attr, 256), "colours");
	check(liq_set_speed(attr, std::clamp(speed, 1, 10)), "speed");
}

SceneQuantizer::~SceneQuantizer() {
	if (remapper) {
		liq_result_destroy(remapper);
	}
	liq_attr_destroy(attr);
}

SceneQuantizer::CellCounts SceneQuantizer::cellCountsOf(const Bytes &rgb) const {
	CellCounts counts{};
	for (size_t i = 0; i < pixels; ++i) {
		const uint8_t *p = &rgb[3 * i];
		++counts[size_t((p[0] >> 5) << 6 | (p[1] >> 5) << 3 | p[2] >> 5)];
	}
	return counts;
}

// A cut: less than half of the frame's pixels fall in colour cells that the
// frame before fills as much.
bool SceneQuantizer::isCut(const CellCounts &frame) const {
	if (!havePrevious) {
		return false;
	}
	uint64_t overlap = 0;
	for (size_t cell = 0; cell < frame.size(); ++cell) {
		overlap += std::min(frame[cell], previous[cell]);
	}
	return 2 * overlap < pixels;
}

void SceneQuantizer::add(Bytes rgb) {
	const CellCounts counts = cellCountsOf(rgb);
	const bool cut = isCut(counts) && !held.empty();
	if (cut) {
		lastCut = held.size();
	}
	previous = counts;
	havePrevious = true;
	held.push_back(std::move(rgb));
	sceneOf.push_back(sceneOf.empty() ? 0 : sceneOf.back() + (cut ? 1 : 0));
	if (held.size() >= SPAN_FRAMES || uint64_t(held.size()) * pixels * 3 >= spanBytes) {
		if (lastCut > 0) {
			// The palette changes where the picture does anyway.
			endSpan(lastCut, lastCut);
		} else {
			// The last fifth counts for this span's palette and is shown
			// in the next one's, so that no frame is shown in a palette
			// made only from frames before it.
			endSpan(held.size(), held.size() - held.size() / 5);
		}
		lastCut = 0;
	}
}

void SceneQuantizer::finish() {
	if (!held.empty()) {
		endSpan(held.size(), held.size());
	}
}

void SceneQuantizer::endSpan(size_t counted, size_t shown) {
	makePalette(counted);
	for (; shown > 0; --shown) {
		remap(held.front());
		held.pop_front();
		sceneOf.pop_front();
	}
}

const Bytes &SceneQuantizer::rgbaOf(const Bytes &rgb) {
	rgba.resize(pixels * 4);
	for (size_t i = 0; i < pixels; ++i) {
		rgba[4 * i + 0] = rgb[3 * i + 0];
		rgba[4 * i + 1] = rgb[3 * i + 1];
		rgba[4 * i + 2] = rgb[3 * i + 2];
		rgba[4 * i + 3] = 255;
	}
	return rgba;
}

int SceneQuantizer::distanceToSlot(const Bytes &rgb, size_t pixel, uint8_t slot) const {
	int sum = 0;
	for (size_t k = 0; k < 3; ++k) {
		const int d = int(rgb[3 * pixel + k]) - int(palette[3 * size_t(slot) + k]);
		sum += d * d;
	}
	return sum;
}

// How far on average a slot's pixels may be from it for it to be kept: not
// much further than the last span's pixels were, and never far (a slot that
// served a few pixels badly must not go on doing so).
std::array<double, 256> SceneQuantizer::keepLimits() const {
	std::array<double, 256> limits{};
	for (size_t s = 0; s < 256; ++s) {
		const double before = lastCount[s] ? lastError[s] / double(lastCount[s]) : 0;
		limits[s] = std::clamp(3.0 * before, double(KEEP_DISTANCE), 4.0 * KEEP_DISTANCE);
	}
	return limits;
}

// The current palette's slots that still serve the held frames: used by
// their pixels, which are on average within the slot's limit.
SceneQuantizer::Slots SceneQuantizer::keptSlots(size_t counted,
                                                const std::array<double, 256> &limits) {
	std::array<uint64_t, 256> count{};
	std::array<double, 256> error{};
	for (size_t f = 0; f < counted; ++f) {
		const Bytes &frame = held[f];
		const Bytes slots = slotsOf(frame);
		for (size_t i = 0; i < pixels; ++i) {
			++count[slots[i]];
			error[slots[i]] += distanceToSlot(frame, i, slots[i]);
		}
	}
	Slots kept{};
	for (size_t s = 0; s < 256; ++s) {
		kept[s] = inUse[s] && count[s] > 0 && error[s] <= limits[s] * double(count[s]);
	}
	return kept;
}

// The colours of the held frames that `counting` marks (by held frame) as
// a histogram for libimagequant. With kept slots, only the pixels that
// those do not show within twice their slot's limit count; `anyFar` tells
// whether there are any.
liq_histogram *SceneQuantizer::histogramOf(const std::vector<bool> &counting, const Slots &kept,
                                           const std::array<double, 256> &limits, bool &anyFar) {
	const bool keeping = std::find(kept.begin(), kept.end(), true) != kept.end();
	liq_histogram *histogram = liq_histogram_create(attr);
	if (!histogram) {
		throw std::bad_alloc();
	}
	Bytes importance(pixels);
	anyFar = !keeping;
	liq_error error = LIQ_OK;
	for (size_t f = 0; f < counting.size() && error == LIQ_OK; ++f) {
		if (!counting[f]) {
			continue;
		}
		if (keeping) {
			const Bytes slots = slotsOf(held[f]);
			for (size_t i = 0; i < pixels; ++i) {
				const bool far =
				    !kept[slots[i]] || distanceToSlot(held[f], i, slots[i]) > 2 * limits[slots[i]];
				importance[i] = far ? 255 : 0;
				anyFar = anyFar || far;
			}
		}
		// libimagequant counts the colours as the image is added, so one
		// buffer serves every frame.
		liq_image *image =
		    liq_image_create_rgba(attr, rgbaOf(held[f]).data(), width, height, VALUE_GAMMA);
		error = image ? LIQ_OK : LIQ_OUT_OF_MEMORY;
		if (image && keeping) {
			error = liq_image_set_importance_map(image, importance.data(), importance.size(),
			                                     LIQ_COPY_PIXELS);
		}
		if (error == LIQ_OK) {
			error = liq_histogram_add_image(histogram, attr, image);
		}
		if (image) {
			liq_image_destroy(image);
		}
	}
	if (error != LIQ_OK) {
		liq_histogram_destroy(histogram);
		check(error, "counting colours");
	}
	return histogram;
}

// The palette libimagequant makes of `histogram` (which it takes) with the
// `fixed` colours in it as they are.
SceneQuantizer::Colours SceneQuantizer::paletteOf(liq_histogram *histogram,
                                                  const Colours &fixed) const {
	liq_error error = LIQ_OK;
	for (size_t i = 0; i < fixed.size() && error == LIQ_OK; ++i) {
		const liq_color colour = {fixed[i][0], fixed[i][1], fixed[i][2], 255};
		error = liq_histogram_add_fixed_color(histogram, colour, VALUE_GAMMA);
	}
	liq_result *found = nullptr;
	if (error == LIQ_OK) {
		error = liq_histogram_quantize(histogram, attr, &found);
	}
	if (error == LIQ_OK) {
		error = liq_set_output_gamma(found, VALUE_GAMMA);
		if (error != LIQ_OK) {
			liq_result_destroy(found);
		}
	}
	liq_histogram_destroy(histogram);
	check(error, "choosing a palette");
	const liq_palette *entries = liq_get_palette(found);
	Colours chosen;
	for (unsigned i = 0; i < entries->count && i < 256; ++i) {
		chosen.push_back(rgbOf(entries->entries[i]));
	}
	liq_result_destroy(found);
	return chosen;
}

// `chosen` without the colours that are twins of one before them or of a
// fixed one; the fixed colours come first.
SceneQuantizer::Colours SceneQuantizer::withoutTwins(const Colours &chosen, const Colours &fixed) {
	Colours distinct = fixed;
	for (const auto &colour : chosen) {
		const auto near = [&](const std::array<uint8_t, 3> &other) {
			return distance(other, colour.data()) <= TWIN_DISTANCE;
		};
		if (std::find(fixed.begin(), fixed.end(), colour) == fixed.end() &&
		    std::none_of(distinct.begin(), distinct.end(), near)) {
			distinct.push_back(colour);
		}
	}
	return distinct;
}

// A palette for the colours of the held frames that holds the kept slots'
// colours as they are. libimagequant leaves some entries twins, a step or
// two apart (a 640x480 pan: 17 pairs of 256 entries): in a smooth area the
// pixels then alternate between the two, detail that the encoder codes
// for no visible gain. One of each pair goes, and the palette is made again
// with the others fixed, so that the entries set free go to colours that
// need them (measured on a 640x480 pan: 17 % fewer bytes, every frame at
// least as close).
SceneQuantizer::Colours SceneQuantizer::quantizeHeld(const std::vector<bool> &counting,
                                                     const Slots &kept,
                                                     const std::array<double, 256> &limits) {
	Colours fixed;
	for (size_t s = 0; s < 256; ++s) {
		if (kept[s]) {
			fixed.push_back({palette[3 * s], palette[3 * s + 1], palette[3 * s + 2]});
		}
	}
	for (int round = 1;; ++round) {
		bool anyFar = false;
		liq_histogram *histogram = histogramOf(counting, kept, limits, anyFar);
		if (!anyFar) {
			// The kept colours show every pixel closely already.
			liq_histogram_destroy(histogram);
			return fixed;
		}
		const Colours chosen = paletteOf(histogram, fixed);
		const Colours distinct = withoutTwins(chosen, fixed);
		if (distinct.size() == chosen.size() || round == TWIN_ROUNDS) {
			return distinct;
		}
		fixed = distinct;
	}
}

// How much of a scene's colours its frames show on average: near one where
// the frames keep showing the same colours (a slow zoom), low where they
// change (a hue that turns, a picture that moves in).
double SceneQuantizer::colourStay(size_t first, size_t end) const {
	std::vector<bool> inScene(size_t(1) << 24), inFrame(size_t(1) << 24);
	uint64_t sceneColours = 0, frameColours = 0;
	for (size_t f = first; f < end; ++f) {
		std::fill(inFrame.begin(), inFrame.end(), false);
		const Bytes &frame = held[f];
		for (size_t i = 0; i < pixels; ++i) {
			const size_t colour = size_t(frame[3 * i]) << 16 | size_t(frame[3 * i + 1]) << 8 |
			                      frame[3 * i + 2];
			if (!inFrame[colour]) {
				inFrame[colour] = true;
				++frameColours;
			}
			if (!inScene[colour]) {
				inScene[colour] = true;
				++sceneColours;
			}
		}
	}
	return double(frameColours) / double(end - first) / double(sceneColours);
}

// The held frames whose colours count for the palette. In a span of several
// scenes, one whose frames keep showing the same colours (more than half of
// its colours in each frame, on average) next to one whose colours change
// counts every second frame: its colours would otherwise count again in
// every frame and draw entries from the scenes that need them, each entry
// more detail that the encoder codes where it is shown (a 640x480 clip of a
// Mandelbrot zoom and turning colour bars: 5 % fewer bytes, every frame
// closer than in one palette for the clip).
std::vector<bool> SceneQuantizer::countedFrames(size_t counted) const {
	std::vector<std::pair<size_t, size_t>> scenes;
	for (size_t f = 0; f < counted; ++f) {
		if (f == 0 || sceneOf[f] != sceneOf[f - 1]) {
			scenes.emplace_back(f, f);
		}
		scenes.back().second = f + 1;
	}
	std::vector<bool> counting(counted, true);
	if (scenes.size() < 2) {
		return counting;
	}
	std::vector<bool> staying;
	for (const auto &[first, end] : scenes) {
		staying.push_back(colourStay(first, end) > 0.5);
	}
	if (std::find(staying.begin(), staying.end(), false) == staying.end()) {
		return counting;
	}
	for (size_t s = 0; s < scenes.size(); ++s) {
		for (size_t f = scenes[s].first; staying[s] && f < scenes[s].second; ++f) {
			counting[f] = (f - scenes[s].first) % 2 == 0;
		}
	}
	return counting;
}

void SceneQuantizer::makePalette(size_t counted) {
	++spanCount;
	Slots kept{};
	const auto limits = keepLimits();
	if (remapper) {
		kept = keptSlots(counted, limits);
	}
	const Colours chosen = quantizeHeld(countedFrames(counted), kept, limits);
	placeColours(chosen, kept);
	makeRemapper();
	firstSlots.clear();
	lastCount.fill(0);
	lastError.fill(0);
}

// Puts the chosen colours into the palette: a kept colour stays in its
// slot, the others take the slots that are free, first those never used.
void SceneQuantizer::placeColours(const Colours &chosen, const Slots &kept) {
	Slots placed{};
	Colours newcomers;
	for (const auto &colour : chosen) {
		int slot = -1;
		for (int s = 0; s < 256 && slot < 0; ++s) {
			if (kept[size_t(s)] && !placed[size_t(s)] &&
			    distance(colour, &palette[3 * size_t(s)]) == 0) {
				slot = s;
			}
		}
		if (slot < 0) {
			newcomers.push_back(colour);
		} else {
			placed[size_t(slot)] = true;
		}
	}
	std::vector<size_t> free;
	for (const bool used : {false, true}) {
		for (size_t s = 0; s < 256; ++s) {
			if (!placed[s] && inUse[s] == used) {
				free.push_back(s);
			}
		}
	}
	for (size_t n = 0; n < newcomers.size() && n < free.size(); ++n) {
		std::copy_n(newcomers[n].begin(), 3, &palette[3 * free[n]]);
		placed[free[n]] = true;
	}
	inUse = placed;
}

void SceneQuantizer::makeRemapper() {
	if (remapper) {
		liq_result_destroy(remapper);
		remapper = nullptr;
	}
	Colours colours;
	for (size_t s = 0; s < 256; ++s) {
		if (inUse[s]) {
			colours.push_back({palette[3 * s], palette[3 * s + 1], palette[3 * s + 2]});
		}
	}
	remapper = remapperFor(colours);
}

// Remapping refines a result's palette for each image it maps; a result
// whose colours are all fixed keeps them, so every frame of the span is
// shown in one palette.
liq_result *SceneQuantizer::remapperFor(const Colours &colours) const {
	std::vector<liq_histogram_entry> entries;
	for (const auto &c : colours) {
		entries.push_back({{c[0], c[1], c[2], 255}, 1});
	}
	liq_result *made = nullptr;
	liq_attr *fixedAttr = liq_attr_copy(attr);
	if (!fixedAttr) {
		throw std::bad_alloc();
	}
	liq_error error = liq_set_max_colors(fixedAttr, std::max(2, int(entries.size())));
	liq_histogram *fixed = liq_histogram_create(fixedAttr);
	if (!fixed) {
		liq_attr_destroy(fixedAttr);
		throw std::bad_alloc();
	}
	for (size_t i = 0; i < entries.size() && error == LIQ_OK; ++i) {
		error = liq_histogram_add_fixed_color(fixed, entries[i].color, VALUE_GAMMA);
	}
	// A histogram needs colours besides the fixed ones: the same colours.
	if (error == LIQ_OK) {
		error = liq_histogram_add_colors(fixed, fixedAttr, entries.data(), int(entries.size()),
		                                 VALUE_GAMMA);
	}
	if (error == LIQ_OK) {
		error = liq_histogram_quantize(fixed, fixedAttr, &made);
	}
	if (error == LIQ_OK) {
		error = liq_set_output_gamma(made, VALUE_GAMMA);
		if (error != LIQ_OK) {
			liq_result_destroy(made);
		}
	}
	liq_histogram_destroy(fixed);
	liq_attr_destroy(fixedAttr);
	check(error, "fixing the palette");
	const liq_error dithering = liq_set_dithering_level(made, dither ? 1.0f : 0.0f);
	if (dithering != LIQ_OK) {
		liq_result_destroy(made);
		check(dithering, "dithering");
	}
	return made;
}

// A frame's pixels as slots of the palette, through the remapper.
Bytes SceneQuantizer::slotsOf(const Bytes &rgb) {
	liq_image *image = liq_image_create_rgba(attr, rgbaOf(rgb).data(), width, height, VALUE_GAMMA);
	Bytes indices(pixels);
	const liq_error error =
	    image ? liq_write_remapped_image(remapper, image, indices.data(), indices.size())
	          : LIQ_OUT_OF_MEMORY;
	if (image) {
		liq_image_destroy(image);
	}
	check(error, "mapping a frame");
	// The remapper orders the colours its own way: each of its entries is
	// one of the palette's slots.
	const liq_palette *entries = liq_get_palette(remapper);
	for (unsigned e = 0; e < entries->count && e < 256; ++e) {
		const auto colour = rgbOf(entries->entries[e]);
		int best = std::numeric_limits<int>::max();
		for (size_t s = 0; s < 256; ++s) {
			const int d = inUse[s] ? distance(colour, &palette[3 * s]) : best;
			if (d < best) {
				best = d;
				slotOfEntry[e] = uint8_t(s);
			}
		}
	}
	for (uint8_t &index : indices) {
		index = slotOfEntry[index];
	}
	return indices;
}

void FirstSlots::clear() {
	pages.clear();
	pages.resize(size_t(1) << 16);
}

uint8_t FirstSlots::settle(const uint8_t *rgb, uint8_t slot) {
	auto &page = pages.at(size_t(rgb[0]) << 8 | rgb[1]);
	if (!page) {
		page = std::make_unique<std::array<int16_t, 256>>();
		page->fill(-1);
	}
	int16_t &first = (*page)[rgb[2]];
	if (first < 0) {
		first = slot;
	}
	return uint8_t(first);
}

void SceneQuantizer::remap(const Bytes &rgb) {
	Bytes slots = slotsOf(rgb);
	if (!dither) {
		for (size_t i = 0; i < pixels; ++i) {
			slots[i] = firstSlots.settle(&rgb[3 * i], slots[i]);
		}
	}
	for (size_t i = 0; i < pixels; ++i) {
		++lastCount[slots[i]];
		lastError[slots[i]] += distanceToSlot(rgb, i, slots[i]);
	}
	emit(std::move(slots), palette);
}

} // namespace zirn
