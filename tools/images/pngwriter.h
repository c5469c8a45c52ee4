// SPDX-License-Identifier: MIT
#ifndef ZIRN_PNGWRITER_H
#define ZIRN_PNGWRITER_H

#include <cstdint>
#include <vector>

namespace zirn {

// An 8-bit indexed PNG of width x height palette indices (row-major, no gap
// between rows) with all 256 colours of `palette` (768 bytes, RGB), encoded
// by libspng. Throws std::runtime_error when libspng refuses (a zero size).
std::vector<uint8_t> encodeIndexedPng(const uint8_t *pixels, uint32_t width, uint32_t height,
                                      const uint8_t *palette);

// An 8-bit RGB PNG of width x height pixels of 3 bytes (rows without gaps).
std::vector<uint8_t> encodeRgbPng(const uint8_t *rgb, uint32_t width, uint32_t height);

} // namespace zirn

#endif
