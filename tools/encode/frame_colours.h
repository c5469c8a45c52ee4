// SPDX-License-Identifier: MIT
#ifndef ZIRN_FRAME_COLOURS_H
#define ZIRN_FRAME_COLOURS_H

#include "exact_colours.h"
#include "picture.h"
#include "scene_quantizer.h"

#include <functional>
#include <memory>
#include <string>

namespace zirn {

// Gives every input picture its indices and palette, in input order:
// indexed pictures as they are, RGB pictures mapped exactly (ExactColours)
// or, with quantization on, reduced with one palette a span of frames
// (SceneQuantizer).
class FrameColours {
public:
	struct Options {
		bool quantize = false;
		bool dither = false;
		int quantizeSpeed = 4;
		uint64_t quantizeBytes = SceneQuantizer::SPAN_BYTES; // of frames held for a palette
	};
	// `changed`, where known, holds the rectangles outside which the
	// indices are those of the frame emitted before; null: anything may
	// have changed.
	using Emit = std::function<void(const Bytes &indices, const Palette &palette,
	                                const std::vector<Rect> *changed)>;
	FrameColours(const Options &options, Emit emit);

	// name and frame (the movie's frame number) say where the picture came
	// from, for the error that more than 256 colours without quantization
	// are.
	void add(Picture &&picture, const std::string &name, uint32_t frame);
	void finish();

private:
	// How the last picture got its indices: a change is known in indices
	// only between pictures that got them alike.
	enum class Kind { NONE, INDEXED, EXACT, QUANTIZED };
	const std::vector<Rect> *changesOf(const Picture &picture, Kind kind);

	Options options;
	Kind last = Kind::NONE;
	Emit emit;
	ExactColours exact;
	Bytes exactIndices; // of the last picture mapped exactly
	std::unique_ptr<SceneQuantizer> quantizer;
};

} // namespace zirn

#endif
