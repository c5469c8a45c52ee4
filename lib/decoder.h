// SPDX-License-Identifier: MIT
#ifndef ZIRN_LIB_DECODER_H
#define ZIRN_LIB_DECODER_H

#include "keyframes.h"
#include "movie.h"
#include "records.h"
#include "zirn.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zirn::lib {

// What a decoder may cost, and whether it looks for problems.
struct Options {
	uint64_t maxPixels = 0;
	uint64_t maxMemory = 0;
	uint64_t seekIndexBytes = 0;
	bool findProblems = true;
};

// A movie decoded one shown frame at a time through the core's Movie, with
// exact seeking by saved states (one every `interval` frames, saved as the
// decoder passes them, within the index budget) and by keyframes (frames
// after which nothing before matters, found by walking the records ahead by
// their sizes: KeyframeTable) and, when asked for, the
// problems of each frame as zirn check finds them. Every call returns a ZIRN_ status; only
// std::bad_alloc can come out of one (and, in libzirn's build of the core,
// zirn::InvariantBroken).
class Decoder {
public:
	explicit Decoder(const Options &options);
	~Decoder();
	Decoder(const Decoder &) = delete;
	Decoder &operator=(const Decoder &) = delete;

	int openFile(const char *path);
	int openMemory(const void *data, size_t size);
	int openSource(const ::ByteSource &source, bool seekable);

	const Movie &movie() const { return shown; }
	// The next shown frame into `indices` (stride bytes a row) and the
	// palette (768 bytes, may be null).
	int decodeNext(uint8_t *indices, size_t stride, uint8_t *palette, bool &paletteChanged);
	int seek(uint32_t frame);
	uint32_t currentFrame() const { return shown.frameNum; }
	uint32_t problems() const { return frameProblems; }
	// After a call above threw: every later call returns `status` (or the
	// error the decoder had already stopped with).
	void stop(int status) {
		if (!broken) {
			broken = status;
		}
	}

private:
	int opened(bool ok, bool seekable);
	void planIndex();
	void saveStateHere();
	bool restoreNearest(uint32_t frame);
	const MovieState *latestState(uint32_t frame) const;
	bool startBefore(uint32_t frame);
	enum class Jump { DONE, NOT_TRIED, FAILED };
	Jump jumpToKeyframe(uint32_t frame, int64_t after, bool mayFail);
	void scanTo(uint32_t frame);
	bool startAt(const KeyframeTable::Keyframe &k);
	bool stepKeyframe();
	int passTo(uint32_t frame);
	void decodeUpTo(uint32_t frame);
	bool stepOn();
	void noteStepFailure();
	void copyOut(uint8_t *indices, size_t stride) const;
	uint32_t endProblemBits();

	Options options;
	Movie shown;
	// The records as zirn check walks them, on `shown` itself; none when
	// problems are not looked for.
	std::unique_ptr<RecordWalk> walk;
	FILE *ownFile = nullptr; // for openFile
	// Where the records ahead are read from without moving the decoder's
	// source: the file's descriptor or the memory; else through the source.
	KeyframeTable::ReadAt readAhead;
	bool canSeek = false;
	int broken = ZIRN_OK; // the error once the decoder cannot go on
	// states[i]: the decoder before frame i x interval, once it has passed
	// there (null before).
	std::vector<std::unique_ptr<MovieState>> states;
	// Where the keyframes are; none for a source that cannot seek.
	std::unique_ptr<KeyframeTable> keyframes;
	uint32_t interval = 1;
	size_t saved = 0, maxStates = 1;
	bool seeking = false; // zirn_seek has been called
	bool paletteDue = true; // the next frame's colours count as changed
	std::vector<uint8_t> lastPalette;
	uint32_t frameProblems = 0;
	uint32_t headerProblems = 0; // found by open, told with the first frame
	std::optional<uint32_t> endProblems; // told at the end, found once
};

} // namespace zirn::lib

#endif
