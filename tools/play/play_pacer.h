// SPDX-License-Identifier: MIT
#ifndef ZIRN_PLAY_PACER_H
#define ZIRN_PLAY_PACER_H

#include <cstdint>

namespace zirn::play {

// When each frame is due: frame n at the anchor's time plus (n - anchor)
// frame times. Every due time is reckoned from the anchor, never from when
// the previous frame happened to appear, so late frames cost no drift: a
// frame that is late is shown at once, and the ones after it are due at
// their old times again. Times are microseconds of any steady clock.
class Pacer {
public:
	explicit Pacer(int64_t frameMicros) : frameTime(frameMicros > 0 ? frameMicros : 1) {}

	// Frame `frame` is (or was) due at `time`; the schedule goes on from there.
	void anchor(uint32_t frame, int64_t time) {
		anchorFrame = frame;
		anchorTime = time;
	}
	int64_t dueAt(uint32_t frame) const {
		return anchorTime + (int64_t(frame) - int64_t(anchorFrame)) * frameTime;
	}
	int64_t frameMicros() const { return frameTime; }

private:
	int64_t frameTime;
	uint32_t anchorFrame = 0;
	int64_t anchorTime = 0;
};

// The player shows a frame about every 40 ms; speed X divides that.
constexpr int64_t PLAYER_FRAME_MICROS = 40000;
inline int64_t frameMicrosAt(double speed) { return int64_t(PLAYER_FRAME_MICROS / speed + 0.5); }

} // namespace zirn::play

#endif
