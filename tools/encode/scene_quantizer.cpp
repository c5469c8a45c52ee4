// SPDX-License-Identifier: MIT
#include "scene_quantizer.h"

#include "error.h"

#include <libimagequant.h>

#include <algorithm>
#include <vector>

namespace zirn {

namespace {

constexpr uint32_t LOOKAHEAD_FRAMES = 16;
constexpr size_t LOOKAHEAD_BYTES = size_t(64) << 20;

void check(liq_error error, const char *what) {
	if (error != LIQ_OK) {
		throw Error(std::string("colour quantization failed: ") + what + " (libimagequant error " +
		            std::to_string(int(error)) + ")");
	}
}

Palette paletteOf(liq_result *result) {
	const liq_palette *found = liq_get_palette(result);
	Palette palette{};
	for (unsigned i = 0; i < found->count && i < 256; ++i) {
		palette[3 * i + 0] = found->entries[i].r;
		palette[3 * i + 1] = found->entries[i].g;
		palette[3 * i + 2] = found->entries[i].b;
	}
	return palette;
}

} // namespace

SceneQuantizer::SceneQuantizer(int width, int height, bool dither, int speed, Emit emit)
    : width(width), height(height), pixels(size_t(width) * height), dither(dither),
      emit(std::move(emit)), attr(liq_attr_create()) {
	if (!attr) {
		throw std::bad_alloc();
	}
	check(liq_set_max_colors(attr, 256), "colours");
	check(liq_set_speed(attr, std::clamp(speed, 1, 10)), "speed");
}

SceneQuantizer::~SceneQuantizer() {
	if (sceneColours) {
		liq_result_destroy(sceneColours);
	}
	liq_attr_destroy(attr);
}

SceneQuantizer::Histogram SceneQuantizer::histogramOf(const Bytes &rgba) const {
	Histogram h{};
	for (size_t i = 0; i < pixels; ++i) {
		const uint8_t *p = &rgba[4 * i];
		++h[(p[0] >> 5) << 6 | (p[1] >> 5) << 3 | p[2] >> 5];
	}
	return h;
}

bool SceneQuantizer::sameScene(const Histogram &frame) const {
	if (sceneFrames == 0) {
		return true;
	}
	// Both as fractions of a frame's pixels: the scene's histogram is the
	// sum over sceneFrames frames.
	double overlap = 0;
	for (size_t cell = 0; cell < frame.size(); ++cell) {
		overlap += std::min(double(frame[cell]), double(sceneHistogram[cell]) / sceneFrames);
	}
	return overlap >= 0.5 * double(pixels);
}

void SceneQuantizer::add(const Bytes &rgb) {
	Held frame;
	frame.rgba.resize(pixels * 4);
	for (size_t i = 0; i < pixels; ++i) {
		frame.rgba[4 * i + 0] = rgb[3 * i + 0];
		frame.rgba[4 * i + 1] = rgb[3 * i + 1];
		frame.rgba[4 * i + 2] = rgb[3 * i + 2];
		frame.rgba[4 * i + 3] = 255;
	}
	frame.histogram = histogramOf(frame.rgba);
	if (!sameScene(frame.histogram)) {
		endScene();
	}
	if (sceneColours) {
		remap(frame.rgba);
		return;
	}
	if (sceneFrames == 0) {
		++sceneCount;
	}
	for (size_t cell = 0; cell < sceneHistogram.size(); ++cell) {
		sceneHistogram[cell] += frame.histogram[cell];
	}
	++sceneFrames;
	held.push_back(std::move(frame));
	if (held.size() >= LOOKAHEAD_FRAMES || held.size() * pixels * 4 >= LOOKAHEAD_BYTES) {
		makePalette();
	}
}

void SceneQuantizer::finish() { endScene(); }

// The scene's palette from the frames held, which then go out.
void SceneQuantizer::makePalette() {
	liq_histogram *histogram = liq_histogram_create(attr);
	for (const Held &frame : held) {
		liq_image *image = liq_image_create_rgba(attr, frame.rgba.data(), width, height, 0);
		check(image ? liq_histogram_add_image(histogram, attr, image) : LIQ_OUT_OF_MEMORY,
		      "counting colours");
		liq_image_destroy(image);
	}
	liq_result *found = nullptr;
	check(liq_histogram_quantize(histogram, attr, &found), "choosing a palette");
	liq_histogram_destroy(histogram);

	// Remapping refines a result's palette for each image it maps; a result
	// whose colours are all fixed keeps them, so every frame of the scene is
	// shown in one palette.
	const liq_palette *colours = liq_get_palette(found);
	liq_attr *fixedAttr = liq_attr_copy(attr);
	check(liq_set_max_colors(fixedAttr, std::max(2, int(colours->count))), "colours");
	liq_histogram *fixed = liq_histogram_create(fixedAttr);
	std::vector<liq_histogram_entry> entries;
	for (unsigned i = 0; i < colours->count; ++i) {
		check(liq_histogram_add_fixed_color(fixed, colours->entries[i], 0), "fixing the palette");
		entries.push_back({colours->entries[i], 1});
	}
	// A histogram needs colours besides the fixed ones: the same colours.
	check(liq_histogram_add_colors(fixed, fixedAttr, entries.data(), int(entries.size()), 0),
	      "fixing the palette");
	liq_result_destroy(found);
	const liq_error made = liq_histogram_quantize(fixed, fixedAttr, &sceneColours);
	liq_histogram_destroy(fixed);
	liq_attr_destroy(fixedAttr);
	check(made, "fixing the palette");
	check(liq_set_dithering_level(sceneColours, dither ? 1.0f : 0.0f), "dithering");

	while (!held.empty()) {
		remap(held.front().rgba);
		held.pop_front();
	}
}

void SceneQuantizer::remap(const Bytes &rgba) {
	liq_image *image = liq_image_create_rgba(attr, rgba.data(), width, height, 0);
	Bytes indices(pixels);
	check(image ? liq_write_remapped_image(sceneColours, image, indices.data(), indices.size())
	            : LIQ_OUT_OF_MEMORY,
	      "mapping a frame");
	liq_image_destroy(image);
	emit(std::move(indices), paletteOf(sceneColours));
}

void SceneQuantizer::endScene() {
	if (!held.empty()) {
		makePalette();
	}
	if (sceneColours) {
		liq_result_destroy(sceneColours);
		sceneColours = nullptr;
	}
	sceneHistogram.fill(0);
	sceneFrames = 0;
}

} // namespace zirn
