// SPDX-License-Identifier: MIT
#ifndef ZIRN_FRAMECODER_H
#define ZIRN_FRAMECODER_H

#include "encoder.h"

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

// A keyframe: the image as a type-2 stream that inflates to the whole of
// the player's chunk buffer (`bufferBytes`; in a half-height movie rows of 0
// follow the coded ones), or those bytes as a type 4 where the stream would
// not be smaller. Nothing the player held before shows through either.
CodedFrame codeKeyframe(const Bytes &image, uint64_t bufferBytes, Effort effort);

} // namespace zirn

#endif
