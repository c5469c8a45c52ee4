// SPDX-License-Identifier: MIT
#include "xconnection.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace XConnection {

namespace {

// Copies, because the handlers may need them long after install() has returned.
std::string programName, runName;
Window ourWindows[2] = {None, None};

[[noreturn]] void endRun(const char *what) {
	fprintf(stderr, "%s: '%s': %s; playback ends\n", programName.c_str(), runName.c_str(), what);
	// _exit() skips stdio's own flushing, so buffered log lines would be lost without this.
	fflush(nullptr);
	// Not exit(): nothing may touch the broken connection on the way out.
	_exit(0);
}

bool isOurWindow(XID id) {
	// Both slots hold None until watchWindow() fills them; without the first test, an error with
	// resource id 0 would then match.
	return id != None && (id == ourWindows[0] || id == ourWindows[1]);
}

// Every error is fatal here: both paths end in endRun(), so Xlib never gets control back.
int onProtocolError(Display *display, XErrorEvent *error) {
	if (isOurWindow(error->resourceid)) {
		endRun("the window was destroyed by another X client");
	}
	char text[256] = "";
	XGetErrorText(display, error->error_code, text, sizeof(text));
	const std::string what = std::string("X error on the display: ") + text;
	endRun(what.c_str());
}

// Xlib exits the process if this returns.
int onConnectionLost(Display *) { endRun("the connection to the X display was lost"); }

} // namespace

void install(const char *program, const char *caption) {
	programName = program;
	runName = caption;
	XSetErrorHandler(onProtocolError);
	XSetIOErrorHandler(onConnectionLost);
}

void watchWindow() {
	SDL_SysWMinfo info;
	SDL_VERSION(&info.version);
	// Under another driver, such as dummy, info holds no X11 windows and both slots stay None.
	if (SDL_GetWMInfo(&info) == 1 && info.subsystem == SDL_SYSWM_X11) {
		ourWindows[0] = info.info.x11.window;
		ourWindows[1] = info.info.x11.wmwindow;
	}
}

} // namespace XConnection
