// SPDX-License-Identifier: MIT
#ifndef ZIRN_INPUT_SEQUENCE_H
#define ZIRN_INPUT_SEQUENCE_H

#include "gif_input.h"
#include "resourcelimits.h"
#include "picture.h"
#include "raw_input.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zirn {

// The input files that INPUT arguments name, in order: a directory gives
// its *.png files sorted by name, a pattern with * ? or [ that names no
// file gives the files it matches (sorted), and anything else is itself.
// "-" stays "-" (standard input). Fails with Error for a directory
// without PNG files or a pattern that matches nothing.
std::vector<std::string> expandInputs(const std::vector<std::string> &arguments);

// The pictures of the input files one after another: a PNG file is one
// picture, a GIF its frames, and raw RGB24 input (with a raw size, from
// standard input for "-") its frames. What a file is, is read from its
// first bytes, not its name.
class InputSequence {
public:
	struct RawSize {
		int width = 0, height = 0; // 0: no raw input
	};
	// Pictures larger than limits.maxPixels are refused, raw input before a
	// frame is read.
	InputSequence(std::vector<std::string> files, RawSize raw, const Limits &limits = Limits{});
	~InputSequence();

	// The next picture; false after the last. A GIF's frame is written into
	// the pixels of the picture before where they are as it left them
	// (GifReader::next): reuse the picture.
	bool next(Picture &picture);
	// The file the last picture came from.
	const std::string &currentName() const { return name; }
	// How many pictures there are, when that is known before reading them
	// (PNG files, raw frames from files); 0 otherwise.
	uint64_t knownCount() const;

private:
	bool openNextFile();
	uint64_t rawFramesInFiles() const;

	std::vector<std::string> files;
	RawSize raw;
	Limits limits;
	size_t nextFile = 0;
	std::string name;
	std::unique_ptr<GifReader> gif;
	std::unique_ptr<RawReader> rawReader;
	FILE *rawFile = nullptr; // a raw file other than standard input
	Bytes pending;           // a PNG file read but not yet decoded
};

} // namespace zirn

#endif
