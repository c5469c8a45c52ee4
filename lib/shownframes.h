// SPDX-License-Identifier: MIT
#ifndef ZIRN_SHOWNFRAMES_H
#define ZIRN_SHOWNFRAMES_H

#include "problems.h"
#include "resourcelimits.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zirn {

// The screen images of a movie, one after another, as the player's window
// shows them, with the palette each is shown in; decoded as fast as they
// come, without a window. Only the current frame is held.
class ShownFrames {
public:
	// Fails with Error naming the file when it cannot be opened, is no
	// movie, ends inside its header or its frame buffers cannot be had.
	// With a sink, the problems of the records read on the way are handed
	// to it as zirn check finds them, from the same decode as the frames
	// (for a regular file only: a pipe or a device cannot say where it
	// ends without being read to the end).
	// Larger than limits allow, it is refused (LimitError).
	explicit ShownFrames(const std::string &path, ProblemWalk::Sink problems = nullptr,
	                     const Limits &limits = Limits{});
	~ShownFrames();
	ShownFrames(const ShownFrames &) = delete;
	ShownFrames &operator=(const ShownFrames &) = delete;

	uint32_t width() const;
	uint32_t height() const;
	uint32_t framesCount() const;

	// Decodes the next frame; false once every frame has been. Fails with
	// Error when the frame buffers cannot be had.
	bool next();
	// Whether the frame next() decoded last shows another image or other
	// colours than the one before it (always for the first).
	bool changed() const;
	// Of the frame next() decoded last: its number (from 0), its width x
	// height palette indices and its 768 bytes of RGB colours.
	uint32_t number() const;
	const uint8_t *pixels() const;
	const uint8_t *palette() const;

private:
	struct Decoder;
	std::unique_ptr<Decoder> decoder;
};

} // namespace zirn

#endif
