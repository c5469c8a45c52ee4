// SPDX-License-Identifier: MIT
#include "play_viewer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

namespace zirn::play {

namespace {
// How often events are looked at while the viewer waits.
constexpr int64_t POLL_MICROS = 5000;
constexpr int64_t NO_DEADLINE = INT64_MAX / 2;
} // namespace

int64_t SteadyClock::now() {
	using namespace std::chrono;
	return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void SteadyClock::sleepUntil(int64_t time) {
	using namespace std::chrono;
	std::this_thread::sleep_until(steady_clock::time_point(microseconds(time)));
}

Viewer::Viewer(FrameSource &source, Display &display, Clock &clock, const ViewerOptions &options,
               FILE *keysOut)
    : source(source), display(display), clock(clock), options(options), keysOut(keysOut),
      pacer(frameMicrosAt(options.speed)) {}

void Viewer::run() {
	if (source.frameCount() == 0) {
		display.setTitle(options.name + " - no frames");
		for (;;) {
			for (Action a = display.nextAction(); a != Action::NONE; a = display.nextAction()) {
				if (!handle(a)) {
					return;
				}
			}
			idleUntil(NO_DEADLINE);
		}
	}
	goTo(std::min(options.start, last()));
	for (;;) {
		for (Action a = display.nextAction(); a != Action::NONE; a = display.nextAction()) {
			if (!handle(a)) {
				return;
			}
		}
		if (paused) {
			idleUntil(NO_DEADLINE);
		} else {
			playOn();
		}
	}
}

// Decodes the next frame ahead of its time, then shows it when it is due,
// or at once when it is late.
void Viewer::playOn() {
	if (atEnd) {
		setPaused(true);
		return;
	}
	decode(nextFrame);
	const int64_t now = clock.now();
	if (now < nextDue) {
		idleUntil(nextDue);
		return;
	}
	if (nextFrame < current) {
		pacer.anchor(nextFrame, nextDue); // looped: the schedule starts again
	}
	present(nextFrame);
	scheduleNext();
}

void Viewer::scheduleNext() {
	atEnd = false;
	if (current < last()) {
		nextFrame = current + 1;
		nextDue = pacer.dueAt(nextFrame);
	} else if (options.loop) {
		nextFrame = 0;
		nextDue = pacer.dueAt(current) + pacer.frameMicros();
	} else {
		atEnd = true;
	}
}

bool Viewer::handle(Action action) {
	if (action == Action::QUIT) {
		return false;
	}
	// A movie of no frames has nothing to go to.
	if (handleWindowAction(action) || source.frameCount() == 0) {
		return true;
	}
	switch (action) {
	case Action::TOGGLE_PAUSE:
		if (paused && current == last() && !options.loop) {
			goTo(0); // at the end: play again from the start
		}
		setPaused(!paused);
		break;
	case Action::STEP_FORWARD:
		setPaused(true);
		if (current < last()) {
			goTo(current + 1);
		} else if (options.loop) {
			goTo(0);
		}
		break;
	case Action::STEP_BACK:
		setPaused(true);
		if (current > 0) {
			goTo(current - 1);
		} else if (options.loop) {
			goTo(last());
		}
		break;
	case Action::SEEK_BACK:
		goTo(current > SEEK_FRAMES ? current - SEEK_FRAMES : 0);
		break;
	case Action::SEEK_FORWARD:
		goTo(last() - current > SEEK_FRAMES ? current + SEEK_FRAMES : last());
		break;
	case Action::FIRST_FRAME:
		goTo(0);
		break;
	case Action::LAST_FRAME:
		goTo(last());
		break;
	case Action::TOGGLE_LOOP:
		options.loop = !options.loop;
		scheduleNext();
		updateTitle();
		break;
	default:
		break;
	}
	return true;
}

// What does not depend on the frames: the window and the list of keys.
// False when the action is not one of those.
bool Viewer::handleWindowAction(Action action) {
	switch (action) {
	case Action::TOGGLE_FULLSCREEN:
		display.toggleFullscreen();
		return true;
	case Action::SCALE_UP:
		display.changeScale(+1);
		return true;
	case Action::SCALE_DOWN:
		display.changeScale(-1);
		return true;
	case Action::SHOW_KEYS:
		if (keysOut) {
			fputs(keysHelp(), keysOut);
			fflush(keysOut);
		}
		return true;
	default:
		return false;
	}
}

void Viewer::setPaused(bool pause) {
	if (paused == pause) {
		return;
	}
	paused = pause;
	if (!paused) {
		// Playing resumes one frame time after now.
		pacer.anchor(current, clock.now());
		scheduleNext();
	}
	updateTitle();
}

// Shows `frame` at once; playing goes on from it.
void Viewer::goTo(uint32_t frame) {
	decode(frame);
	present(frame);
	pacer.anchor(frame, clock.now());
	scheduleNext();
}

void Viewer::decode(uint32_t frame) {
	if (decoded != frame) {
		source.seek(frame);
		decoded = frame;
	}
}

void Viewer::present(uint32_t frame) {
	display.show(source.picture());
	current = frame;
	updateTitle();
}

void Viewer::updateTitle() {
	std::string title = options.name + " - frame " + std::to_string(current) + " of " +
	                    std::to_string(source.frameCount());
	if (options.loop) {
		title += " - loop";
	}
	if (paused) {
		title += " - paused";
	}
	display.setTitle(title);
}

// Spends a little of the time before `deadline`: one piece of the
// source's preparation when it fits before then, else a sleep of at most
// one poll interval. Either way the caller looks at the events again soon.
void Viewer::idleUntil(int64_t deadline) {
	const int64_t start = clock.now();
	if (!prepared && start + prepareCost < deadline) {
		prepared = !source.prepare();
		// The dearest piece lately, slowly forgotten: saving a state
		// costs more than decoding a frame.
		prepareCost = std::max(clock.now() - start, prepareCost - prepareCost / 8);
		return;
	}
	clock.sleepUntil(std::min(deadline, start + POLL_MICROS));
}

} // namespace zirn::play
