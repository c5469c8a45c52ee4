// SPDX-License-Identifier: MIT
#include "decoder.h"

#include "problems.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace zirn::lib {

namespace {

// The frame, chunk, scale and working images, the zlib stage's copy of a
// payload, and the saved state of the movie's start (two images).
constexpr uint64_t BYTES_PER_PIXEL = 7;
// Saving a state copies two images into memory new to the process (the
// kernel clears each page first): at least 50 frames (2 s) apart, and a
// seek decodes at most that many frames.
constexpr uint32_t MIN_INTERVAL = 50;
// Until the first zirn_seek, only every fourth state is saved: a program
// that never seeks pays a quarter as much (about 2 % of the decoding), and
// a first seek back decodes at most four intervals.
constexpr uint32_t SLOTS_BEFORE_SEEKING = 4;

int64_t readStdio(void *user, void *buffer, size_t count) {
	FILE *fp = static_cast<FILE *>(user);
	const size_t got = fread(buffer, 1, count, fp);
	return got == 0 && ferror(fp) ? -1 : int64_t(got);
}

int seekStdio(void *user, uint64_t offset) {
	FILE *fp = static_cast<FILE *>(user);
	if (offset > uint64_t(INT64_MAX)) {
		return -1;
	}
	return fseeko(fp, off_t(offset), SEEK_SET) == 0 ? 0 : -1;
}

// Reads at an offset without moving the stream's position or touching its
// buffer.
uint32_t readAt(int fd, uint64_t offset, uint8_t *buffer, uint32_t length) {
	uint32_t got = 0;
	while (got < length && offset + got <= uint64_t(INT64_MAX)) {
		const ssize_t n = pread(fd, buffer + got, length - got, off_t(offset + got));
		if (n < 0 && errno == EINTR) {
			continue;
		}
		if (n <= 0) {
			break;
		}
		got += uint32_t(n);
	}
	return got;
}

// The bit of each kind of problem zirn check reports.
uint32_t bitOf(const std::string &kind) {
	static const struct {
		const char *kind;
		uint32_t bit;
	} bits[] = {
	    {"payload-too-large", ZIRN_PROBLEM_PAYLOAD_TOO_LARGE},
	    {"file-ends-inside-record", ZIRN_PROBLEM_FILE_ENDS_INSIDE_RECORD},
	    {"palette-cut-short", ZIRN_PROBLEM_PALETTE_CUT_SHORT},
	    {"file-ends-early", ZIRN_PROBLEM_FILE_ENDS_EARLY},
	    {"unknown-frame-type", ZIRN_PROBLEM_UNKNOWN_FRAME_TYPE},
	    {"zlib-failed", ZIRN_PROBLEM_ZLIB_FAILED},
	    {"zlib-wrong-size", ZIRN_PROBLEM_ZLIB_WRONG_SIZE},
	    {"unknown-block-code", ZIRN_PROBLEM_UNKNOWN_BLOCK_CODE},
	    {"stream-past-payload", ZIRN_PROBLEM_STREAM_PAST_PAYLOAD},
	    {"stream-ran-out", ZIRN_PROBLEM_STREAM_RAN_OUT},
	    {"motion-outside-image", ZIRN_PROBLEM_MOTION_OUTSIDE_IMAGE},
	    {"slot3-before-four-colors", ZIRN_PROBLEM_SLOT3_BEFORE_FOUR_COLORS},
	    {"block-size-not-multiple-of-4", ZIRN_PROBLEM_BLOCK_SIZE_NOT_MULTIPLE_OF_4},
	    {"no-work-image", ZIRN_PROBLEM_NO_WORK_IMAGE},
	    {"file-ends-inside-header", ZIRN_PROBLEM_FILE_ENDS_INSIDE_HEADER},
	    {"bytes-after-last-record", ZIRN_PROBLEM_BYTES_AFTER_LAST_RECORD},
	};
	for (const auto &b : bits) {
		if (kind == b.kind) {
			return b.bit;
		}
	}
	return 0;
}

uint32_t bitsOf(const std::vector<Problem> &problems) {
	uint32_t bits = 0;
	for (const Problem &p : problems) {
		bits |= bitOf(p.kind);
	}
	return bits;
}

} // namespace

// The movie's own buffers take at most 4 of the 7 bytes a pixel.
Decoder::Decoder(const Options &options)
    : options(options),
      shown(nullptr, Limits{options.maxPixels, options.maxMemory / BYTES_PER_PIXEL * 4}) {}

Decoder::~Decoder() {
	shown.close();
	if (ownFile) {
		fclose(ownFile);
	}
}

// A regular file is read through stdio, with seeking and its size; a pipe
// or FIFO plays forward only.
int Decoder::openFile(const char *path) {
	ownFile = fopen(path, "rb");
	if (!ownFile) {
		return ZIRN_E_IO;
	}
	struct stat st;
	if (fstat(fileno(ownFile), &st) != 0 || S_ISDIR(st.st_mode)) {
		return ZIRN_E_IO;
	}
	const bool regular = S_ISREG(st.st_mode) && lseek(fileno(ownFile), 0, SEEK_CUR) != -1;
	ByteSource source;
	source.user = ownFile;
	source.read = readStdio;
	source.seek = regular ? seekStdio : nullptr;
	source.length = regular ? int64_t(st.st_size) : -1;
	if (regular) {
		const int fd = fileno(ownFile);
		readAhead = [fd](uint64_t offset, uint8_t *buffer, uint32_t length) {
			return readAt(fd, offset, buffer, length);
		};
	}
	return opened(shown.openSource(source, path), regular);
}

int Decoder::openMemory(const void *data, size_t size) {
	const uint8_t *bytes = static_cast<const uint8_t *>(data);
	readAhead = [bytes, size](uint64_t offset, uint8_t *buffer, uint32_t length) {
		const uint32_t got = uint32_t(offset < size ? std::min<uint64_t>(length, size - offset) : 0);
		if (got > 0) {
			memcpy(buffer, bytes + offset, got);
		}
		return got;
	};
	return opened(shown.openMemory(data, size, "memory"), true);
}

int Decoder::openSource(const ::ByteSource &source, bool seekable) {
	return opened(shown.openSource(source, "source"), seekable);
}

int Decoder::opened(bool ok, bool seekable) {
	if (!ok) {
		switch (shown.failureKind()) {
		case MovieFailure::NOT_A_MOVIE:
			return shown.file.sourceFailed() ? ZIRN_E_IO : ZIRN_E_NOT_A_MOVIE;
		case MovieFailure::TOO_LARGE:
			return ZIRN_E_TOO_LARGE;
		case MovieFailure::NO_MEMORY:
		case MovieFailure::OVER_MEMORY_LIMIT:
			return ZIRN_E_NO_MEMORY;
		case MovieFailure::CANNOT_OPEN:
		case MovieFailure::NONE:
			break;
		}
		return ZIRN_E_IO;
	}
	if (shown.file.sourceFailed()) {
		return ZIRN_E_IO;
	}
	if (shown.info().headerCut) {
		return ZIRN_E_TRUNCATED;
	}
	canSeek = seekable;
	planIndex();
	lastPalette.assign(shown.palette(), shown.palette() + PALETTE_BYTES);
	if (options.findProblems) {
		walk = std::make_unique<RecordWalk>(shown);
		headerProblems = bitsOf(zirn::headerProblems(*walk));
	}
	saveStateHere();
	frameProblems = headerProblems;
	return ZIRN_OK;
}

// How many states the index may keep, within the seek index budget and
// what the memory limit leaves of it, and so how far apart they are. The
// keyframe table takes its share first: at most one entry a frame.
void Decoder::planIndex() {
	const uint64_t frameSize = shown.frameSize;
	const uint64_t stateBytes = sizeof(MovieState) + 2 * frameSize;
	const uint64_t spare = options.maxMemory - std::min(options.maxMemory, BYTES_PER_PIXEL * frameSize);
	uint64_t budget = std::min(options.seekIndexBytes, spare);
	const uint64_t frames = shown.frames_count;
	const uint64_t tableBytes = std::min(budget, frames * sizeof(KeyframeTable::Keyframe));
	if (canSeek && tableBytes >= sizeof(KeyframeTable::Keyframe)) {
		keyframes = std::make_unique<KeyframeTable>(shown.info(),
		                                            size_t(tableBytes / sizeof(KeyframeTable::Keyframe)));
		budget -= tableBytes;
	}
	// The start is always kept; the budget pays for the states after it.
	const uint64_t fit = 1 + budget / std::max<uint64_t>(stateBytes, 1);
	interval = uint32_t(std::max<uint64_t>(MIN_INTERVAL, (frames + fit - 1) / fit));
	states.resize(size_t(frames / interval + 1));
	maxStates = size_t(std::min<uint64_t>(fit, states.size()));
}

// The first time the decoder stands at a multiple of the interval, its
// state is kept (when the source can go back to it at all; before any seek,
// at every fourth). Memory that cannot be had only costs the seeks that
// would have used the state.
void Decoder::saveStateHere() {
	const uint32_t n = shown.frameNum;
	const size_t slot = n / interval;
	if (!canSeek || n % interval != 0 || slot >= states.size() || states[slot] ||
	    saved >= maxStates || (!seeking && slot % SLOTS_BEFORE_SEEKING != 0)) {
		return;
	}
	try {
		auto state = std::make_unique<MovieState>();
		shown.save(*state);
		states[slot] = std::move(state);
		++saved;
	} catch (const std::bad_alloc &) {
		maxStates = saved;
	}
}

// After a step: the error that stops the decoder, when the step met one.
void Decoder::noteStepFailure() {
	if (shown.file.sourceFailed()) {
		broken = ZIRN_E_IO;
	} else if (shown.stopped()) {
		broken = ZIRN_E_NO_MEMORY;
	}
}

bool Decoder::stepOn() {
	saveStateHere();
	shown.step();
	if (keyframes) {
		keyframes->stepped(shown.record());
	}
	noteStepFailure();
	return walk && walk->stepped();
}

int Decoder::decodeNext(uint8_t *indices, size_t stride, uint8_t *palette, bool &paletteChanged) {
	if (broken) {
		return broken;
	}
	if ((!indices && shown.frameSize > 0) || stride < shown.width) {
		return ZIRN_E_ARGUMENT;
	}
	if (shown.frameNum >= shown.frames_count) {
		frameProblems = endProblemBits();
		return broken ? broken : ZIRN_END;
	}
	const bool first = shown.frameNum == 0;
	const bool inFile = stepOn();
	if (broken) {
		return broken;
	}
	frameProblems = first ? headerProblems : 0;
	if (inFile) {
		frameProblems |= bitsOf(recordProblems(*walk));
	}
	copyOut(indices, stride);
	const uint8_t *colors = shown.palette();
	paletteChanged = paletteDue || !std::equal(lastPalette.begin(), lastPalette.end(), colors);
	if (paletteChanged) {
		std::copy(colors, colors + PALETTE_BYTES, lastPalette.begin());
	}
	paletteDue = false;
	if (palette) {
		memcpy(palette, colors, PALETTE_BYTES);
	}
	return ZIRN_OK;
}

// What zirn check finds once its walk is over. A source whose size is
// not known yet is asked for one more byte: whether anything follows the
// last record.
uint32_t Decoder::endProblemBits() {
	if (!walk) {
		return 0;
	}
	if (!endProblems) {
		if (shown.fileSize() == File::UNKNOWN_SIZE && !shown.file.ioErr()) {
			shown.file.readByte();
			if (shown.file.sourceFailed()) {
				broken = ZIRN_E_IO;
				return 0;
			}
			walk->stepped();
		}
		endProblems = bitsOf(zirn::endProblems(*walk));
	}
	return *endProblems;
}

void Decoder::copyOut(uint8_t *indices, size_t stride) const {
	const uint8_t *image = shown.screen();
	const size_t width = shown.width;
	if (shown.frameSize == 0) {
		return; // a movie of no pixels: indices may be null
	}
	if (stride == width) {
		memcpy(indices, image, shown.frameSize);
		return;
	}
	for (uint32_t row = 0; row < shown.height; ++row) {
		memcpy(indices + row * stride, image + row * width, width);
	}
}

// Decodes forward to `frame`. The walk still counts the records.
void Decoder::decodeUpTo(uint32_t frame) {
	while (shown.frameNum < frame && !broken) {
		stepOn();
	}
}

// The latest saved state at or before `frame`, or null.
const MovieState *Decoder::latestState(uint32_t frame) const {
	for (size_t slot = std::min<size_t>(frame / interval + 1, states.size()); slot-- > 0;) {
		if (states[slot]) {
			return states[slot].get();
		}
	}
	return nullptr;
}

// Back to the latest state at or before `frame` that the source can return
// to; false when there is none.
bool Decoder::restoreNearest(uint32_t frame) {
	for (size_t slot = std::min<size_t>(frame / interval + 1, states.size()); slot-- > 0;) {
		if (!states[slot]) {
			continue;
		}
		if (shown.restore(*states[slot])) {
			return true;
		}
		if (shown.file.sourceFailed() || shown.stopped()) {
			broken = shown.stopped() ? ZIRN_E_NO_MEMORY : ZIRN_E_IO;
			return false;
		}
	}
	return false;
}

// Walks the records ahead up to `frame`: in a file or memory by reads at
// their offsets, through a caller's source by seeks, setting it back to
// where the decoder stands afterwards. Not once the decoder has read past
// the file's end: no keyframe lies after it, and a source may refuse to go
// back there.
void Decoder::scanTo(uint32_t frame) {
	if (keyframes->recordsKnown() > frame || shown.file.ioErr()) {
		return;
	}
	if (readAhead) {
		keyframes->scan(readAhead, frame);
		return;
	}
	keyframes->scan(
	    [this](uint64_t offset, uint8_t *buffer, uint32_t length) {
		    return shown.file.seekTo(offset) ? shown.file.read(buffer, length) : 0;
	    },
	    frame);
	if (shown.file.sourceFailed() || !shown.file.seekTo(shown.offset())) {
		broken = ZIRN_E_IO;
	}
}

// The decoder just before keyframe k, with cleared images (which the
// keyframe does not read) and the palette in effect before it.
bool Decoder::startAt(const KeyframeTable::Keyframe &k) {
	MovieState start;
	start.position = k.offset;
	start.frameNum = uint16_t(k.frame);
	if (k.palette != KeyframeTable::NO_PALETTE &&
	    (!shown.file.seekTo(k.palette) || shown.file.read(start.palette.data(), PALETTE_BYTES) != PALETTE_BYTES)) {
		broken = ZIRN_E_IO; // read once already: the source failed
		return false;
	}
	if (!shown.restore(start)) {
		broken = shown.stopped() ? ZIRN_E_NO_MEMORY : ZIRN_E_IO;
		return false;
	}
	if (walk) {
		walk->skippedTo(k.frame, k.offset);
	}
	return true;
}

// Decodes the keyframe the decoder stands before; whether it was one.
bool Decoder::stepKeyframe() {
	shown.step();
	noteStepFailure();
	const RecordInfo &r = shown.record();
	const bool whole = !broken && r.hasFrame && r.wholeImage;
	keyframes->verified(r.frameNum, whole);
	if (whole && walk) {
		walk->skippedTo(uint32_t(r.frameNum) + 1, r.end);
	}
	return whole;
}

// To the latest keyframe at or before `frame` and after `after`, scanning
// the records up to `frame` first. A candidate not yet verified is decoded
// to learn whether it is one, which loses where the decoder stood: only
// tried when `mayFail` (the caller has a saved state to go back to).
Decoder::Jump Decoder::jumpToKeyframe(uint32_t frame, int64_t after, bool mayFail) {
	constexpr int MAX_TRIES = 4; // candidates that turn out not to be keyframes
	if (!keyframes) {
		return Jump::NOT_TRIED;
	}
	scanTo(frame);
	Jump outcome = Jump::NOT_TRIED;
	for (int tries = 0; tries < MAX_TRIES && !broken; ++tries) {
		const KeyframeTable::Keyframe *found = keyframes->latest(frame);
		if (!found || int64_t(found->frame) <= after || (!found->verified && !mayFail)) {
			break;
		}
		const KeyframeTable::Keyframe k = *found;
		if (!startAt(k)) {
			return Jump::FAILED;
		}
		if (k.verified && k.frame == frame) {
			return Jump::DONE;
		}
		if (stepKeyframe()) {
			// Sought the keyframe itself: before it again, now known to be one.
			return k.frame < frame || startAt(k) ? Jump::DONE : Jump::FAILED;
		}
		outcome = Jump::FAILED;
	}
	return outcome;
}

// Brings the decoder to the latest point at or before `frame` that it can
// decode forward from: where it stands, a saved state or a keyframe.
bool Decoder::startBefore(uint32_t frame) {
	const uint32_t at = shown.frameNum;
	const bool ahead = frame >= at;
	const MovieState *state = latestState(frame);
	const int64_t here = ahead ? int64_t(at) : -1;
	const int64_t saved = state ? int64_t(state->frameNum) : -1;
	const Jump jump = jumpToKeyframe(frame, std::max(here, saved), state != nullptr);
	if (jump == Jump::DONE || broken) {
		return !broken;
	}
	if (jump == Jump::NOT_TRIED && ahead && here >= saved) {
		return true;
	}
	// A source that cannot go back still decodes forward from here.
	return restoreNearest(frame) || (jump == Jump::NOT_TRIED && ahead && !broken);
}

// Seeks to `frame`, from where the decoder stands, a saved state or a
// keyframe.
int Decoder::passTo(uint32_t frame) {
	const uint32_t at = shown.frameNum;
	const bool nearAhead = frame >= at && frame - at <= interval;
	if (!nearAhead && !startBefore(frame)) {
		return broken ? broken : ZIRN_E_NOT_SEEKABLE;
	}
	decodeUpTo(frame);
	return broken;
}

int Decoder::seek(uint32_t frame) {
	if (broken) {
		return broken;
	}
	if (frame > shown.frames_count) {
		return ZIRN_E_RANGE;
	}
	seeking = true;
	// Every frame passed over on the way is decoded without the report:
	// nobody asks for their problems, and the report does not change a byte
	// of the images.
	DecodeReport *report = shown.report();
	shown.setReport(nullptr);
	const int status = passTo(frame);
	shown.setReport(report);
	if (status != ZIRN_OK) {
		return status;
	}
	paletteDue = true;
	frameProblems = 0;
	return ZIRN_OK;
}

} // namespace zirn::lib
