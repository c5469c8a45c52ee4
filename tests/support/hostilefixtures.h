// SPDX-License-Identifier: MIT
#ifndef ZIRN_HOSTILEFIXTURES_H
#define ZIRN_HOSTILEFIXTURES_H

// Hostile files: tiny movies, GIFs, PNGs and raw streams whose headers claim
// far more than they hold. The tests run them through zirn under an
// address-space limit (tests/cli/hostile_test.cpp) and bench/limits.sh
// measures what each command spends on the same files.

#include <string>

namespace zirntest {

// The fixtures' names and what each holds (D: DIR/):
//   huge.zirn        65535x65535 and 65535 frames claimed, 3 small records
//   past.zirn        4097x4096 (one row of pixels past the default limit), 3 records
//   at.zirn          4096x4096 (at the limit) and 65535 frames claimed, 3 records
//   wide.zirn        18432x16384, 3 frames claimed, 1 small record: past
//                    the limit, for a command with the limits switched off
//   repeats.zirn     4096x4096 double-height: one image, then 65534 records
//                    without a frame chunk
//   tiny-frames.zirn 4096x4096, 65535 records each with a 16-byte frame
//                    chunk (bench/limits.sh only: what a record costs)
//   zlibbomb.zirn    64x64, one payload that inflates to 256 MiB
//   screen-at.gif    a 4096x4096 screen with 4 one-pixel images
//   screen-past.gif  a 16384x16384 screen with 40 one-pixel images
//                    (every other image restores what was before it)
//   screen-own.gif   a 4096x4096 screen with 40 one-pixel images, the first
//                    with a colour table of its own
//   past.png         4097x4096 of zeros, 1-bit indexed
//   at.png           4096x4096 RGB zeros
//   at-adam7.png     the same, interlaced
//   short.raw        1000 bytes
// Throws std::runtime_error when a file cannot be written.
void writeHostileFixtures(const std::string &dir);

} // namespace zirntest

#endif
