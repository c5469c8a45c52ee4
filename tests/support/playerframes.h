// SPDX-License-Identifier: MIT
#ifndef ZIRN_PLAYERFRAMES_H
#define ZIRN_PLAYERFRAMES_H

#include <cstdint>
#include <string>
#include <vector>

namespace zirntest {

// One image as zirnplay shows it: width x height palette indices and the
// 256 RGB colours in effect.
struct ShownFrame {
	std::vector<uint8_t> pixels;
	std::vector<uint8_t> palette;
	int width = 0;
	int height = 0;
};

// Every frame zirnplay shows of a movie, in order, through the headless
// display; empty when the movie does not open.
std::vector<ShownFrame> framesShownBy(const std::string &movie);

} // namespace zirntest

#endif
