// SPDX-License-Identifier: MIT
#ifndef ZIRN_FRAMECODER_H
#define ZIRN_FRAMECODER_H

#include "encoder.h"
#include "rect.h"

#include <vector>

namespace zirn {

// One frame as the smallest exact record: no chunk when the image repeats,
// else the smallest payload of types 2, 3, 4 and 13 that fits the player's
// chunk buffer and needs nothing the player leaves undefined.
struct CodedFrame {
	bool repeat = false; // the previous image is shown again
	uint8_t type = 0;
	Bytes payload;
};

// `previous` is null for the first frame. Both images are width x
// codedHeight bytes.
CodedFrame codeFrame(const Bytes *previous, const Bytes &image, int width, int codedHeight,
                     Effort effort);

// A frame that differs from the previous image only inside some
// rectangles, as the encoder keeps it while it waits to be coded: both
// images over each rectangle and as far around it as coding reads, not the
// whole frame.
struct FrameChange {
	struct Part {
		Rect changed;          // where the images may differ
		Rect held;             // heldArea(changed): what the two images below hold
		Bytes previous, image; // held.width x held.height each, row-major
	};
	std::vector<Part> parts;
	uint64_t changedPixels() const;
};

// What a part must hold of a width x codedHeight frame for a change inside
// `changed`: the 4x4 blocks it touches, when the frame is made of whole
// blocks, and ANALYSIS_MARGIN pixels around them, within the frame.
Rect heldArea(const Rect &changed, int width, int codedHeight);

// The frame as the smallest exact record of those that do not need the whole
// image: the block types keep every block outside the parts, and the XOR
// image is tried where the frame is small beside the change or blocks
// cannot code it. The cost grows with the parts, plus a code byte per
// block of the frame for the block types.
CodedFrame codeChangedFrame(const FrameChange &change, int width, int codedHeight, Effort effort);

// A keyframe: the image as a type-2 stream that inflates to the whole of
// the player's chunk buffer (`bufferBytes`; in a half-height movie rows of 0
// follow the coded ones), or those bytes as a type 4 where the stream would
// not be smaller. Nothing the player held before shows through either.
CodedFrame codeKeyframe(const Bytes &image, uint64_t bufferBytes, Effort effort);

} // namespace zirn

#endif
