// SPDX-License-Identifier: MIT
#ifndef ZIRN_DEFLATE_H
#define ZIRN_DEFLATE_H

#include "moviewriter.h"

namespace zirn {

// zlib streams (RFC 1950, 32 KB window) that any zlib inflate reads, from
// the compressors made for the smallest output.

// libdeflate at `level` (1 to 12). The compressors are kept per thread.
Bytes deflateZlib(const Bytes &raw, int level);

// zopfli with `iterations` rounds of its optimiser: the smallest and slowest.
Bytes zopfliZlib(const Bytes &raw, int iterations);

} // namespace zirn

#endif
