// SPDX-License-Identifier: MIT
#ifndef ZIRN_PLAY_VIEWER_H
#define ZIRN_PLAY_VIEWER_H

#include "play_keys.h"
#include "play_pacer.h"
#include "play_source.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace zirn::play {

// Microseconds of a steady clock, and a way to wait for one of them.
class Clock {
public:
	virtual ~Clock() = default;
	virtual int64_t now() = 0;
	virtual void sleepUntil(int64_t time) = 0;
};

class SteadyClock : public Clock {
public:
	int64_t now() override;
	void sleepUntil(int64_t time) override;
};

// Where the viewer shows its pictures and hears its user.
class Display {
public:
	virtual ~Display() = default;
	// Shows a copy of the picture, which it keeps for redrawing.
	virtual void show(const Picture &picture) = 0;
	virtual void setTitle(const std::string &title) = 0;
	virtual void toggleFullscreen() = 0;
	virtual void changeScale(int steps) = 0;
	// The next thing the user asked for, NONE when nothing is waiting.
	virtual Action nextAction() = 0;
};

struct ViewerOptions {
	std::string name; // of the movie, for the title
	uint32_t start = 0;
	bool loop = false;
	double speed = 1.0;
};

// Plays a source on a display until the user quits: frame n at the start
// time plus n frame times, late frames at once and none skipped; keys for
// pausing, stepping, seeking, the scale and full screen. At the end of the
// movie, unless it loops, the last frame stays on screen, paused.
class Viewer {
public:
	// The key help that `h` asks for goes to keysOut (none when null).
	Viewer(FrameSource &source, Display &display, Clock &clock, const ViewerOptions &options,
	       FILE *keysOut);
	void run();

	// One seek of left / right: 5 s at the player's pace.
	static constexpr uint32_t SEEK_FRAMES = 5000000 / PLAYER_FRAME_MICROS;

private:
	bool handle(Action action); // false for QUIT
	bool handleWindowAction(Action action);
	void goTo(uint32_t frame);
	void decode(uint32_t frame);
	void present(uint32_t frame);
	void scheduleNext();
	void playOn();
	void idleUntil(int64_t time);
	void setPaused(bool paused);
	void updateTitle();
	uint32_t last() const { return source.frameCount() - 1; }

	FrameSource &source;
	Display &display;
	Clock &clock;
	ViewerOptions options;
	FILE *keysOut;
	Pacer pacer;
	uint32_t current = 0;  // the frame on screen
	uint32_t decoded = UINT32_MAX; // the source's current picture
	bool paused = false;
	// The frame that plays after the current one, and when it is due.
	bool atEnd = false;
	uint32_t nextFrame = 0;
	int64_t nextDue = 0;
	int64_t prepareCost = 0; // what a piece of preparation may take
	bool prepared = false;   // the source has nothing left to prepare
};

} // namespace zirn::play

#endif
