// SPDX-License-Identifier: MIT
#include "raw_input.h"

#include "error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zirn {

// Reads frames of one fixed size from a stream, one per call, and parses the text that gives this
// size. Nothing in the stream marks where a frame ends, so next goes by width and height alone.
// The reader never closes the stream.
RawReader::RawReader(FILE *stream, std::string name, int width, int height)
    : stream(stream), name(std::move(name)), width(width), height(height) {}

bool RawReader::next(Picture &picture) {
	picture.width = width;
	picture.height = height;
	picture.indexed = false;
	picture.pixels.resize(picture.pixelCount() * 3);
	const size_t got = fread(picture.pixels.data(), 1, picture.pixels.size(), stream);
	// Asked first, because fread returns a short count for an error as well as for the end.
	if (ferror(stream)) {
		fail(name, std::string("cannot be read: ") + strerror(errno));
	}
	if (got == 0) {
		return false;
	}
	if (got < picture.pixels.size()) {
		fail(name, "ends inside frame " + std::to_string(framesRead) + " (" +
		               std::to_string(got) + " of " + std::to_string(picture.pixels.size()) +
		               " bytes); is --raw " + std::to_string(width) + "x" +
		               std::to_string(height) + " the frames' size?");
	}
	++framesRead;
	return true;
}

bool parseRawSize(const std::string &text, int &width, int &height) {
	const size_t x = text.find('x');
	if (x == std::string::npos) {
		return false;
	}
	auto number = [](const std::string &digits, int &value) {
		// Five digits keep atoi within int: 99999 still converts and then fails the range. A
		// second x fails the digits test.
		if (digits.empty() || digits.size() > 5 ||
		    digits.find_first_not_of("0123456789") != std::string::npos) {
			return false;
		}
		value = atoi(digits.c_str());
		return value >= 1 && value <= 65535;
	};
	// When the height is bad, width has already been overwritten.
	return number(text.substr(0, x), width) && number(text.substr(x + 1), height);
}

} // namespace zirn
