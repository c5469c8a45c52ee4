/*
 * Steps through a movie with the player and hands out each picture as the headless display
 * received it. next() must return true before number(), pixels() and palette() describe a frame.
 * It returns false once all frames have been shown.
 */
#include "shownframes.h"

#include "cli.h"
#include "headless_display.h"
#include "player.h"

namespace zirn {

struct ShownFrames::Decoder {
	Player player;
	HeadlessDisplay::Frame shown{};
	uint32_t decoded = 0;
};

ShownFrames::ShownFrames(const std::string &path) : decoder(new Decoder) {
	if (!decoder->player.open(path.c_str())) {
		throw cli::Error(decoder->player.error());
	}
}

ShownFrames::~ShownFrames() { decoder->player.close(); }

uint32_t ShownFrames::width() const { return decoder->player.width; }
uint32_t ShownFrames::height() const { return decoder->player.height; }
uint32_t ShownFrames::framesCount() const { return decoder->player.frames_count; }

bool ShownFrames::next() {
	Player &p = decoder->player;
	if (p.frameNum >= p.frames_count) {
		return false;
	}
	p.showNextFrame();
	++p.frameNum;
	decoder->shown = HeadlessDisplay::lastFrame();
	++decoder->decoded;
	return true;
}

// Counts from 0: the first next() makes decoded 1 and this 0. Before that the subtraction wraps to
// UINT32_MAX.
uint32_t ShownFrames::number() const { return decoder->decoded - 1; }
const uint8_t *ShownFrames::pixels() const { return decoder->shown.pixels; }
const uint8_t *ShownFrames::palette() const { return decoder->shown.palette; }

} // namespace zirn
