// SPDX-License-Identifier: MIT
#include "frame_colours.h"

#include "error.h"

namespace zirn {

FrameColours::FrameColours(const Options &options, Emit emit)
    : options(options), emit(std::move(emit)) {}

void FrameColours::add(Picture &&picture, const std::string &name, uint32_t frame) {
	if (picture.indexed) {
		// Frames still held for a scene's palette go first.
		if (quantizer) {
			quantizer->finish();
		}
		exact.adopt(picture.palette);
		emit(std::move(picture.pixels), picture.palette);
		return;
	}
	if (options.quantize) {
		if (!quantizer) {
			quantizer = std::make_unique<SceneQuantizer>(picture.width, picture.height,
			                                             options.dither, options.quantizeSpeed,
			                                             options.quantizeBytes, emit);
		}
		quantizer->add(std::move(picture.pixels));
		return;
	}
	Bytes indices;
	if (!exact.map(picture.pixels, picture.pixelCount(), indices)) {
		fail(name, "frame " + std::to_string(frame) +
		               " has more than 256 colours; add --quantize to reduce them (lossy)");
	}
	emit(std::move(indices), exact.palette());
}

void FrameColours::finish() {
	if (quantizer) {
		quantizer->finish();
	}
}

} // namespace zirn
