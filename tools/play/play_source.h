// SPDX-License-Identifier: MIT
#ifndef ZIRN_PLAY_SOURCE_H
#define ZIRN_PLAY_SOURCE_H

#include <cstdint>

namespace zirn::play {

// A screen image: width x height palette indices, row-major without gaps,
// and the 256 RGB colours (768 bytes) it is shown in.
struct Picture {
	const uint8_t *pixels = nullptr;
	const uint8_t *palette = nullptr;
	int width = 0;
	int height = 0;
};

// Where the viewer gets its frames: any frame by number, in any order.
class FrameSource {
public:
	virtual ~FrameSource() = default;
	virtual int width() const = 0;
	virtual int height() const = 0;
	virtual uint32_t frameCount() const = 0;
	// Makes frame n (below frameCount) the current picture.
	virtual void seek(uint32_t n) = 0;
	// The current picture; valid until the next seek.
	virtual Picture picture() const = 0;
	// A small piece of work that makes later seeks faster, done while the
	// viewer has time; false when there is none left.
	virtual bool prepare() { return false; }
};

} // namespace zirn::play

#endif
