#ifndef ZIRN_PLAY_VIDEODRIVER_H
#define ZIRN_PLAY_VIDEODRIVER_H

#include <string>

// Which of SDL's video drivers may show the viewer's window. Left to
// itself, SDL 1.2 falls back from the window system to drivers that draw
// onto the terminal; so unless the user names a driver in SDL_VIDEODRIVER,
// only the X11 driver is allowed.
namespace zirn::play {

// Before SDL_Init. True when the user named the driver.
bool chooseVideoDriver();

// Why no window could be opened: what to do about it when the choice was
// ours, SDL's words when it was the user's.
std::string explainNoWindow(bool userChose, const char *sdlError);

} // namespace zirn::play

#endif
