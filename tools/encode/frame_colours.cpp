// SPDX-License-Identifier: MIT
#include "frame_colours.h"

#include "error.h"

namespace zirn {

FrameColours::FrameColours(const Options &options, Emit emit)
    : options(options), emit(std::move(emit)) {}

// An indexed picture keeps its indices; exact colours keep a colour's index
// while it stays in the picture, so pixels outside the changes keep theirs.
// Quantized indices may change anywhere.
const std::vector<Rect> *FrameColours::changesOf(const Picture &picture, Kind kind) {
	const bool known = picture.changesKnown && kind == last && kind != Kind::QUANTIZED;
	last = kind;
	return known ? &picture.changed : nullptr;
}

void FrameColours::add(Picture &&picture, const std::string &name, uint32_t frame) {
	if (picture.indexed) {
		// Frames still held for a scene's palette go first.
		if (quantizer) {
			quantizer->finish();
		}
		exact.adopt(picture.palette);
		emit(picture.pixels, picture.palette, changesOf(picture, Kind::INDEXED));
		return;
	}
	if (options.quantize) {
		if (!quantizer) {
			quantizer = std::make_unique<SceneQuantizer>(
			    picture.width, picture.height, options.dither, options.quantizeSpeed,
			    options.quantizeBytes,
			    [this](Bytes indices, const Palette &palette) { emit(indices, palette, nullptr); });
		}
		changesOf(picture, Kind::QUANTIZED);
		quantizer->add(std::move(picture.pixels));
		return;
	}
	// A change is mapped at the cost of its rectangles.
	const std::vector<Rect> *changed = changesOf(picture, Kind::EXACT);
	const std::vector<Rect> apart = changed ? disjoint(*changed) : std::vector<Rect>{};
	const bool mapped =
	    changed ? exact.mapChanged(picture.pixels, uint32_t(picture.width), apart, exactIndices)
	            : exact.map(picture.pixels, picture.pixelCount(), exactIndices);
	if (!mapped) {
		fail(name, "frame " + std::to_string(frame) +
		               " has more than 256 colours; add --quantize to reduce them (lossy)");
	}
	emit(exactIndices, exact.palette(), changed ? &apart : nullptr);
}

void FrameColours::finish() {
	if (quantizer) {
		quantizer->finish();
	}
}

} // namespace zirn
