// SPDX-License-Identifier: MIT
#ifndef ZIRN_PNG_INPUT_H
#define ZIRN_PNG_INPUT_H

#include "picture.h"

#include <string>

namespace zirn {

// Decodes one PNG file held in memory. An indexed PNG (of any bit depth)
// gives its indices and its palette in order; every other kind gives RGB,
// with transparent pixels composed over black (a movie has no
// transparency). Fails with Error naming `name` when the bytes are no
// PNG the library can decode or the picture has more than maxPixels.
Picture decodePng(const Bytes &file, const std::string &name,
                  size_t maxPixels = MAX_PICTURE_PIXELS);

// True when the bytes start with the PNG signature.
bool looksLikePng(const Bytes &start);

} // namespace zirn

#endif
