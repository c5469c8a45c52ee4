// SPDX-License-Identifier: MIT
#ifndef ZIRN_ENCODED_MOVIE_H
#define ZIRN_ENCODED_MOVIE_H

#include "encoder.h"
#include "movie_output.h"

#include <memory>
#include <string>

namespace zirn {

// A movie made from images: the encoder codes each one, its records go to
// the file. What `zirn encode` and `zirn demo` share.
class EncodedMovie {
public:
	struct Settings {
		uint16_t width = 0;
		uint16_t height = 0; // of the screen; half of it is coded in the half-height modes
		uint8_t flags = 0;   // FLAG_INTERLACED or FLAG_DOUBLE_HEIGHT, or 0
		uint32_t ticks = 40;
		Effort effort = Effort::DEFAULT;
		unsigned threads = 0;
		uint64_t maxMemory = 0; // of the frames being coded; 0: no bound
		uint32_t keyframeInterval = 0; // EncoderSettings::keyframeInterval
	};
	EncodedMovie(const std::string &path, const Settings &settings);
	~EncodedMovie();

	// Rows the images pushed must have.
	int codedHeight() const { return coded; }
	uint32_t frames() const { return pushed; }
	// Written so far: all of the movie once finished.
	uint64_t bytes() const { return output.bytes(); }
	// One image of width x codedHeight() indices. Fails with Error
	// naming the output at the 65536th, or when the file cannot be written.
	void push(Bytes image, const Palette &palette);
	// The same, for an image that differs from the one pushed last only
	// inside `changed` (MovieEncoder::pushChanged).
	void pushChanged(const Bytes &image, const std::vector<Rect> &changed, const Palette &palette);
	// The image pushed last once more, in the same colours, without coding
	// it again (MovieEncoder::repeat). Not before the first push.
	void repeat();
	// Codes the rest and makes the file appear.
	void finish();

private:
	MovieOutput output;
	int coded;
	uint32_t pushed = 0;
	std::unique_ptr<MovieEncoder> encoder;
};

} // namespace zirn

#endif
