// SPDX-License-Identifier: MIT
#ifndef ZIRN_IMAGEBUFFER_H
#define ZIRN_IMAGEBUFFER_H

#include <cstddef>
#include <cstdint>

// Frame-sized buffers that the decoder copies between, each at its own
// offset within a 4096-byte page: slot k starts k * 1024 bytes into a page.
// malloc places large blocks alike within their pages (16 bytes in, or a
// header apart), and a memcpy whose destination lies just past its source
// modulo 4096 runs many times slower on common CPUs: every load seems to
// depend on the store before it.
namespace zirn {

constexpr int IMAGE_SLOTS = 4;

// bytes zeroed bytes in slot (0 to IMAGE_SLOTS - 1), or null when memory is
// short. Free with freeImage.
uint8_t *allocateImage(size_t bytes, int slot);
void freeImage(uint8_t *image);

} // namespace zirn

#endif
