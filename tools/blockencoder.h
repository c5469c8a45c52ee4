#ifndef ZIRN_BLOCKENCODER_H
#define ZIRN_BLOCKENCODER_H

#include "moviewriter.h"

#include <array>
#include <cstdint>

namespace zirn {

// How many blocks of each code a frame used, indexed by code byte.
using CodeCounts = std::array<uint32_t, 256>;

// Encodes `image` against `previous` as the four streams of a type-13 frame.
// Both are width x codedHeight bytes, row-major; width and codedHeight must
// be multiples of 4. Each block takes the first of these that reproduces it
// exactly: keep (unchanged), motion (a 4x4 area of the previous image at most
// 7 pixels away in each direction, wholly inside it), fill (one colour), two
// colours, four colours, quarters (when at least one quarter is kept, filled
// or moved), raw. The result decodes to `image` exactly, provided that its
// layout and its payload (blockLayout, blockPayload) fit in the frame's
// width x height bytes: the caller checks; content that changes nearly
// everywhere into noise does not fit.
BlockStreams encodeBlocks(const Bytes &previous, const Bytes &image, int width, int codedHeight,
                          CodeCounts *counts = nullptr);

} // namespace zirn

#endif
