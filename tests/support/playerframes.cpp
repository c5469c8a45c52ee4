// SPDX-License-Identifier: MIT
#include "playerframes.h"

#include "headless_display.h"
#include "player.h"

namespace zirntest {

// Plays a movie through Player with its log off, copying each frame that HeadlessDisplay reports.
std::vector<ShownFrame> framesShownBy(const std::string &movie) {
	std::vector<ShownFrame> frames;
	HeadlessDisplay::onFrame([&](const HeadlessDisplay::Frame &f) {
		frames.push_back({std::vector<uint8_t>(f.pixels, f.pixels + size_t(f.width) * f.height),
		                  std::vector<uint8_t>(f.palette, f.palette + 768), f.width, f.height});
	});
	Player player;
	player.setLog(nullptr);
	if (player.open(movie.c_str())) {
		player.play();
		player.close();
	}
	// The callback refers to the local frames, so it must be replaced before this function
	// returns.
	HeadlessDisplay::onFrame({});
	return frames;
}

} // namespace zirntest
