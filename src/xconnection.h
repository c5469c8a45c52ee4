// SPDX-License-Identifier: MIT
#ifndef ZIRN_XCONNECTION_H
#define ZIRN_XCONNECTION_H

// The end of a run whose X connection fails: another client destroyed the
// window or killed the connection (xdotool windowclose, windowkill), or the
// X server went away. Xlib's own handlers print and exit with status 1; here
// the log is flushed, one line on standard error says what happened, and
// the process exits with status 0, the status of every run.
namespace XConnection {

// Before SDL_Init. SDL's X11 driver keeps the handlers it finds and passes
// every error it does not handle itself on to them. The message reads
// "PROGRAM: 'CAPTION': what happened; playback ends".
void install(const char *program, const char *caption);

// Once the window exists: remembers SDL's X windows, so that an error on
// one of them is reported as the window being gone.
void watchWindow();

} // namespace XConnection

#endif
