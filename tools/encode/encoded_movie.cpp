// SPDX-License-Identifier: MIT
#include "encoded_movie.h"

#include "container.h"
#include "error.h"

namespace zirn {

// Passes images to a MovieEncoder, whose sink writes each finished record to the output file.
// Records may lag behind the pushes, as frames are coded in parallel, so finish must come last to
// drain them. The frame limit is checked before the encoder sees a frame.
EncodedMovie::EncodedMovie(const std::string &path, const Settings &settings)
    : output(path, settings.flags, settings.ticks, settings.width, settings.height),
      coded((settings.flags & (FLAG_INTERLACED | FLAG_DOUBLE_HEIGHT)) ? settings.height >> 1
                                                                     : settings.height) {
	EncoderSettings coding;
	coding.width = settings.width;
	coding.codedHeight = coded;
	coding.effort = settings.effort;
	coding.threads = settings.threads;
	coding.maxMemory = settings.maxMemory;
	coding.keyframeInterval = settings.keyframeInterval;
	// The full height, even when half is coded: 320 x 200 interlaced codes 100 rows, 32000 bytes,
	// but has 64000-byte buffers.
	coding.bufferBytes = uint64_t(settings.width) * settings.height;
	// The sink runs on this thread, inside push and finish: what the
	// output throws comes out of them.
	encoder = std::make_unique<MovieEncoder>(
	    coding, [this](const EncodedRecord &record) { output.record(record); });
}

// Members go in reverse order: the encoder joins its workers while output still exists.
EncodedMovie::~EncodedMovie() = default;

void EncodedMovie::push(Bytes image, const Palette &palette) {
	if (pushed == MovieOutput::MAX_FRAMES) {
		fail(output.path(), "would have more than 65535 frames, the most a movie holds");
	}
	encoder->push(std::move(image), palette);
	++pushed;
}

void EncodedMovie::pushChanged(const Bytes &image, const std::vector<Rect> &changed,
                               const Palette &palette) {
	if (pushed == MovieOutput::MAX_FRAMES) {
		fail(output.path(), "would have more than 65535 frames, the most a movie holds");
	}
	encoder->pushChanged(image, changed, palette);
	// Reached only if the encoder did not throw.
	++pushed;
}

void EncodedMovie::repeat() {
	// A repeat takes a frame number too.
	if (pushed == MovieOutput::MAX_FRAMES) {
		fail(output.path(), "would have more than 65535 frames, the most a movie holds");
	}
	encoder->repeat();
	++pushed;
}

void EncodedMovie::finish() {
	// Delivers the remaining records, which output needs before it is finished.
	encoder->finish();
	output.finish();
}

} // namespace zirn
