// SPDX-License-Identifier: MIT
#ifndef ZIRN_VIDEODRIVER_H
#define ZIRN_VIDEODRIVER_H

#include <string>

// Which of SDL's video drivers may show the movie. Left to itself, SDL 1.2
// falls back from the window system to drivers that draw the picture as
// text onto the terminal, that is onto standard output: the run log. So
// unless the user names a driver in SDL_VIDEODRIVER, only the X11 driver
// is allowed; a driver the user names is used as named.
namespace VideoDriver {

// Before SDL_Init. True when the user named the driver.
bool choose();

// Why no window could be opened, as the player reports it: what to do
// about it when the choice was ours, SDL's words when it was the user's.
std::string explainFailure(bool userChose, const char *sdlError);

} // namespace VideoDriver

#endif
