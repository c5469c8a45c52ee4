// SPDX-License-Identifier: MIT
// tools/encoder.h
#ifndef ZIRN_ENCODER_H
#define ZIRN_ENCODER_H
#include "moviewriter.h"
#include "rect.h"
#include <functional>
#include <memory>
#include <vector>
namespace zirn {
enum class Effort { FAST, DEFAULT, MAX };
struct EncoderSettings {
	int width = 0;        // pixels per row
	int codedHeight = 0;  // coded rows: the height, or half of it for a half-height movie
	Effort effort = Effort::DEFAULT;
	unsigned threads = 0; // 0: every core
	// Bytes the coding may take, about BYTES_PER_PIXEL_CODED a pixel for
	// each frame being coded: fewer threads code at once (down to one) when
	// all of them would take more. 0: no bound.
	uint64_t maxMemory = 0;
	// A keyframe at least every this many frames (0: none but the first):
	// a frame coded on its own, after which a player's state depends on
	// nothing before, so that a seek can start there.
	uint32_t keyframeInterval = 0;
	// The player's image buffers: width x the screen's height, more than
	// width x codedHeight for a half-height movie (0: width x codedHeight).
	uint64_t bufferBytes = 0;
};
// What a whole frame being coded takes a pixel at most, its queued
// neighbours included: its image, the XOR image, the analysis of its blocks
// and the payloads its coding tries (measured when every block kept its
// quarters: a 4096 x 4096 picture at one thread peaked at 371 MB; a still
// or flat one takes far less, 147 MB). A frame pushed as a small change
// takes a few bytes a pixel of the change.
constexpr uint64_t BYTES_PER_PIXEL_CODED = 20;
// One frame record as it goes into the movie.
struct EncodedRecord {
	bool hasPalette = false;
	Palette palette{};
	bool hasFrame = false; // false: the previous image is shown again
	uint8_t type = 0;      // 2, 3, 4 or 13
	Bytes payload;
};
// Codes a sequence of images losslessly, each as the smallest exact record. Frames are coded
// in parallel; the records reach the sink in frame order and are byte-identical whatever the
// number of threads. Memory is bounded by the frames in flight. The sink is called on the
// caller's thread, from push and finish only; what it throws comes out of them.
class MovieEncoder {
public:
	using Sink = std::function<void(const EncodedRecord &)>;
	MovieEncoder(const EncoderSettings &settings, Sink sink);
	~MovieEncoder();
	// The next frame: width x codedHeight palette indices and the palette they are shown in.
	// May block while too many frames are in flight, and may call the sink.
	void push(Bytes image, const Palette &palette);
	// The next frame, the image pushed last changed only inside `changed`:
	// `image` is the whole new image (width x codedHeight), equal to the
	// one before outside those rectangles. A change that covers little of
	// the frame is kept as its rectangles only and coded at a cost that
	// grows with them (and a code byte per 4x4 block of the frame); a
	// larger one is pushed whole. Not before the first push.
	void pushChanged(const Bytes &image, const std::vector<Rect> &changed, const Palette &palette);
	// The image pushed last, in the same colours, once more: the record a
	// push of that image would give (no palette, no frame), without coding
	// or even looking at the image. Not before the first push.
	void repeat();
	// Codes what is left and hands it to the sink.
	void finish();
private:
	struct Impl;
	std::unique_ptr<Impl> impl;
};
} // namespace zirn
#endif
