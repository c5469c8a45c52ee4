// SPDX-License-Identifier: MIT
#include "videodriver.h"

#include <cstdlib>

namespace VideoDriver {

namespace {
const char *const WINDOW_SYSTEM = "x11";
const char *const WITHOUT_ONE = "SDL_VIDEODRIVER=dummy to play without one";
} // namespace

bool choose() {
	const char *named = getenv("SDL_VIDEODRIVER");
	// An empty value counts as unset, so SDL_VIDEODRIVER="" still leads to x11.
	if (named && *named) {
		return true;
	}
	// The final 1 lets setenv replace an existing value: with 0, an empty SDL_VIDEODRIVER would
	// stay empty.
	setenv("SDL_VIDEODRIVER", WINDOW_SYSTEM, 1);
	return false;
}

std::string explainFailure(bool userChose, const char *sdlError) {
	if (userChose) {
		// sdlError must not be null: std::string cannot be built from a null pointer.
		return sdlError;
	}
	const char *display = getenv("DISPLAY");
	if (!display || !*display) {
		return std::string("no display (DISPLAY is not set): set DISPLAY, or ") + WITHOUT_ONE;
	}
	return std::string("the X display '") + display + "' cannot be opened (" + sdlError +
	       "): set DISPLAY to a running X server, or " + WITHOUT_ONE;
}

} // namespace VideoDriver
