// SPDX-License-Identifier: MIT
#ifndef ZIRN_RECORDCHECK_H
#define ZIRN_RECORDCHECK_H

#include "encoder.h"

#include <string>

namespace zirn {

// Decodes one frame record the way a player does, with the project's own
// decoder, and says what is wrong with it; empty when it shows `image`
// exactly. The decoder's buffers start out as garbage (the previous image
// too, for the first frame), so a record that relies on what a player leaves
// undefined is caught: stale bytes of the chunk buffer, slot 3 of the colour
// table before a four-colour block set it (from the decoder's report, as
// are streams that run out and motion from outside the image), a payload
// larger than the buffer.
// `previous` is null for the first frame.
std::string checkRecord(const Bytes *previous, const Bytes &image, const EncodedRecord &record,
                        int width, int codedHeight);

} // namespace zirn

#endif
