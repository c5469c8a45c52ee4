/*
 * Settles SDL's video driver through the environment and words the error when no window opens,
 * depending on who chose the driver.
 */
#include "play_videodriver.h"

#include <cstdlib>

namespace zirn::play {

namespace {
const char *const WINDOW_SYSTEM = "x11";
} // namespace

bool chooseVideoDriver() {
	const char *named = getenv("SDL_VIDEODRIVER");
	if (named && *named) {
		return true;
	}
	// The 1 makes setenv replace a variable that is set but empty.
	setenv("SDL_VIDEODRIVER", WINDOW_SYSTEM, 1);
	return false;
}

std::string explainNoWindow(bool userChose, const char *sdlError) {
	if (userChose) {
		return sdlError;
	}
	const char *display = getenv("DISPLAY");
	if (!display || !*display) {
		return "no display (DISPLAY is not set): set DISPLAY to a running X server";
	}
	return std::string("the X display '") + display + "' cannot be opened (" + sdlError +
	       "): set DISPLAY to a running X server";
}

} // namespace zirn::play
