// SPDX-License-Identifier: MIT
#ifndef ZIRN_SYSTEMSTUB_H
#define ZIRN_SYSTEMSTUB_H

#include <cstdint>

// The one window of the process and its event queue. Pixels handed in are
// 8-bit colour indices; colours are RGB byte triples. Implemented once on
// SDL (systemstub_sdl.cpp) and once without any display, for a Player that
// runs without a window (systemstub_headless.cpp); a program links exactly
// one of them. Programs that only decode use zirn::Movie and neither.
namespace SystemStub {

// Opens a window of width x height pixels titled caption. Returns false,
// with errorText() saying why, when no window could be had; the other
// operations then do nothing.
bool init(int width, int height, const char *caption);
const char *errorText();
void destroy();
void setPalette(const uint8_t *colors, int numColors);
void copyRect(const uint8_t *src, int pitch, int x, int y, int width, int height);
// Pumps events for at least ms milliseconds; true when a quit was requested.
bool processEvents(uint32_t ms);

} // namespace SystemStub

#endif
