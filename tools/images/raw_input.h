// SPDX-License-Identifier: MIT
#ifndef ZIRN_RAW_INPUT_H
#define ZIRN_RAW_INPUT_H

#include "picture.h"

#include <cstdio>
#include <string>

namespace zirn {

// Frames of raw RGB24 (width x height x 3 bytes each, rows top to bottom,
// no header), back to back on a stream, as ffmpeg's rawvideo with pix_fmt
// rgb24 writes them.
class RawReader {
public:
	RawReader(FILE *stream, std::string name, int width, int height);
	// The next frame; false at the end of the stream. A stream that ends
	// inside a frame, or cannot be read, fails with Error.
	bool next(Picture &picture);

private:
	FILE *stream;
	std::string name;
	int width, height;
	uint32_t framesRead = 0;
};

// "WxH" as a raw frame size; false unless both are 1 to 65535.
bool parseRawSize(const std::string &text, int &width, int &height);

} // namespace zirn

#endif
