// SPDX-License-Identifier: MIT
#ifndef ZIRN_HEADLESS_DISPLAY_H
#define ZIRN_HEADLESS_DISPLAY_H

#include <cstdint>
#include <functional>

// What the headless display module (systemstub_headless.cpp) records in
// place of a window: the last image shown and the palette it is shown in.
// A program that links that module instead of the SDL one reads its frames
// from here.
namespace HeadlessDisplay {

// One shown frame: an 8-bit image of width x height colour indices,
// row-major with no gap between rows, and 256 RGB triples.
struct Frame {
	const uint8_t *pixels;
	int width;
	int height;
	const uint8_t *palette;
	// Frames shown since the display was opened, this one included.
	uint32_t number;
};

// The last frame shown since init: its image is all index 0 while none has
// been shown, and 0 x 0 after destroy. Valid until the next display operation.
Frame lastFrame();

// Called with every frame as it is shown; an empty function stops the calls.
// The frame is valid only during the call.
void onFrame(std::function<void(const Frame &)> callback);

} // namespace HeadlessDisplay

#endif
