// SPDX-License-Identifier: MIT
#ifndef ZIRN_MOVIE_H
#define ZIRN_MOVIE_H

#include "codecs.h"
#include "container.h"
#include "file.h"
#include "resourcelimits.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

enum ScaleMode : int32_t {
	SCALE_NONE = 0,
	SCALE_INTERLACED = 1,
	SCALE_DOUBLE_HEIGHT = 2,
};

namespace zirn {

// A scale mode's word as the log writes it: "none", "interlaced" or
// "double-height".
const char *scaleModeWord(ScaleMode mode);

// The header of an open movie, and what open found after it.
struct MovieInfo {
	uint8_t flags = 0;
	uint16_t framesCount = 0;
	uint32_t ticksStored = 0; // as the header holds it
	uint32_t ticks = 0;       // limited to 100, as logged
	uint16_t width = 0;
	uint16_t height = 0;      // of the screen
	uint16_t codedHeight = 0; // rows a frame codes
	ScaleMode scaleMode = SCALE_NONE;
	uint32_t frameSize = 0;   // width x height
	bool hasSound = false;
	int32_t waveSize = 0;     // when hasSound
	uint64_t soundOffset = 0; // where the sound bytes start, when hasSound
	uint64_t firstRecord = 0; // where the first frame record starts
	bool headerCut = false;   // the file ends inside the 15 header bytes
};

// Why open failed.
enum class MovieFailure : uint8_t {
	NONE,
	CANNOT_OPEN, // the path cannot be opened (errno says why)
	NOT_A_MOVIE, // no "ZIRN" at the start
	TOO_LARGE,   // width x height above the pixel limit
	NO_MEMORY,   // the frame buffers cannot be had
	OVER_MEMORY_LIMIT, // with limits: its buffers would need more than the memory limit
};

// What the last step read. Offsets count the bytes read and skipped from the
// file's start, also past its end: compare them with Movie::fileSize().
struct RecordInfo {
	uint16_t frameNum = 0;
	uint64_t offset = 0; // where the record starts
	uint64_t end = 0;    // where the next one starts
	bool hasPalette = false;
	bool hasFrame = false;
	uint8_t type = 0;          // when hasFrame
	uint32_t declaredSize = 0; // the payload size the record gives
	uint32_t storedSize = 0;   // what of it fits the chunk buffer; the rest is skipped
	// The frame chunk wrote the whole chunk buffer from its own bytes and
	// replaced the image with it (type 2 inflating to frameSize bytes, type 4
	// or 6 of frameSize bytes, all of them read): nothing of the images
	// before the record shows through it, now or in any later frame.
	bool wholeImage = false;
	// A read fell short in this record and none before it: the file ends
	// inside this record (File's sticky error flag went up).
	bool fileEndedHere = false;
	// A read fell short before this record began.
	bool fileEndedBefore = false;
};

// Everything later frames depend on, to go back to a frame exactly: restore
// and decode forward. (The block codec's working image is not part of it:
// every block frame rewrites it whole.)
struct MovieState {
	uint64_t position = 0;
	uint16_t frameNum = 0;
	// Both empty for a state saved before a Movie with limits allocated
	// anything: the images are the cleared ones.
	std::vector<uint8_t> frame, chunk;
	std::array<uint8_t, PALETTE_BYTES> palette{};
	RecordInfo record;
	bool fileEnded = false; // a read had fallen short (File's error flag)
};

// A movie decoded exactly as the player shows it, without a display: open
// reads the header, allocates the buffers and skips the sound chunk; each
// step reads one record (palette slot, frame slot, payload), decodes it,
// combines it with the current image and expands it to the screen image.
// The log lines go to the sink given (null drops them).
//
//   zirn::Movie movie(nullptr);
//   if (!movie.open(path)) { puts(movie.error().c_str()); return; }
//   while (movie.step()) {
//       show(movie.screen(), movie.width, movie.height, movie.palette());
//       if (movie.record().hasFrame) ...;
//   }
//
// The public fields are the player's record; read them, do not write them.
class Movie {
public:
	File file;
	uint8_t *frameBuffer = nullptr; // the current image, frameSize bytes
	// Receives the payloads, frameSize bytes. After a block frame it counts
	// as holding the current image, whose bytes are only copied in when a
	// later frame or a saved state reads them.
	uint8_t *chunkBuffer = nullptr;
	uint8_t *scaleBuffer = nullptr; // the screen image of a half-height movie
	uint16_t width = 0;
	uint16_t height = 0;
	uint16_t codedHeight = 0;
	uint32_t frameSize = 0;
	uint16_t frames_count = 0;
	uint16_t frameNum = 0; // the record the next step reads
	uint32_t ticks = 0;
	ScaleMode scaleMode = SCALE_NONE;

	explicit Movie(FILE *log = stdout);
	// A Movie given limits refuses a header larger than they allow and
	// allocates each buffer only when a frame first needs it, so that a file
	// costs what it holds rather than what its header claims. The player's
	// (above) allocates every buffer when it opens, as large as the header
	// says.
	Movie(FILE *log, const Limits &limits);
	~Movie();
	Movie(const Movie &) = delete;
	Movie &operator=(const Movie &) = delete;

	FILE *log() const { return logSink; }
	void setLog(FILE *log) { logSink = log; }
	// Filled by every later step (null: none).
	void setReport(DecodeReport *report) { decodeReport = report; }
	DecodeReport *report() const { return decodeReport; }

	// False, with error() saying why, when the file cannot be opened, is no
	// movie, or its buffers cannot be allocated.
	bool open(const char *path);
	// The same from bytes that the caller keeps alive while the movie is
	// open, or through a caller's source; `name` stands for the path in the
	// log and the errors.
	bool openMemory(const void *data, size_t size, const std::string &name);
	bool openSource(const ByteSource &source, const std::string &name);
	void close();
	const std::string &error() const { return failure; }
	MovieFailure failureKind() const { return failed; }
	// With limits: set when a step found no memory for the buffers; that
	// step read nothing and returned false.
	bool stopped() const { return failed != MovieFailure::NONE; }
	const Limits *limits() const { return lazy ? &bounds : nullptr; }
	// With limits: whether steps build the screen image (on by default). A
	// walk that only looks at the records turns it off before open, and
	// then a record without a frame chunk allocates nothing, nor does a
	// half-height movie have a screen image.
	void setScreenNeeded(bool needed) { screenNeeded = needed; }
	// With limits: allocates the buffers now rather than at the first step,
	// for a caller that shows the screen image before any frame. False, with
	// error(), when they cannot be had.
	bool allocateNow() { return !lazy || ensureBuffers(); }
	// Bytes of image buffers held now.
	uint64_t bufferBytes() const;
	const MovieInfo &info() const { return header; }
	// Where the record the next step reads starts.
	uint64_t offset() const { return position; }
	// The file's length; File::UNKNOWN_SIZE for a pipe or a source that has
	// not met its end yet (File::size).
	uint64_t fileSize() { return file.size(); }

	// One record at frameNum, which it leaves as it is.
	void readNextFrame();
	// readNextFrame and on to the next frame; false once frames_count
	// records have been read (or, with limits, when its buffers cannot be
	// had: see stopped()).
	bool step();

	const RecordInfo &record() const { return lastRecord; }
	// width x height palette indices: what the window shows (with limits,
	// null until the first step).
	const uint8_t *screen() const { return screenImage; }
	// The 256 RGB colours in effect, 768 bytes (all 0 until a palette comes).
	const uint8_t *palette() const { return colors.data(); }

	void save(MovieState &state) const;
	// Back to a saved state of this movie: a file is reopened by its path
	// (so not for a pipe), memory and a source are moved to the state's
	// offset, and the screen image is rebuilt. False, with error() saying
	// why, when the file cannot be reopened or the source cannot seek; the
	// movie is then as it was, except for a file that failed to reopen.
	bool restore(const MovieState &state);

	// The codecs on the player's buffers, with its log and report.
	// Returns the bytes inflated.
	uint32_t decodeZlibFrame(uint8_t *buf, uint32_t size, uint32_t capacity);
	void decodeType4Frame(uint8_t *buf, uint32_t size);
	void decodeType6Frame(uint8_t *buf, uint32_t size, uint32_t capacity);
	void decodeBlockFrame(uint8_t *buf, uint32_t size, uint32_t capacity);

protected:
	void setFailure(std::string why) { failure = std::move(why); }
	bool refuse(MovieFailure kind, std::string why);

private:
	template <class Opener> bool openWith(const std::string &name, Opener openFile);
	bool readHeader(const std::string &name);
	FrameContext context();
	bool allocateBuffers();
	// A half-height movie's screen image is built (and has its buffer).
	bool buildsScaledScreen() const;
	bool withinLimits();
	bool ensureBuffers();
	void skipSoundChunk();
	void readPalette();
	void readFrameChunk();
	uint32_t readPayload(uint32_t size);
	// Returns the bytes of the chunk buffer the frame wrote from its payload.
	uint32_t decode(uint8_t type, uint32_t stored);
	void decodeBlocksIntoWork(uint32_t stored);
	void allocateWorkBuffer();
	void fillChunk();
	void combine(uint8_t type);
	void expand();

	FILE *logSink;
	bool lazy = false; // limited: buffers allocated when first needed
	Limits bounds;
	bool screenNeeded = true;
	bool screenBuilt = false; // screenImage shows frameBuffer as it is
	DecodeReport *decodeReport = nullptr;
	std::string path;
	bool openedByPath = false;
	std::string failure;
	MovieFailure failed = MovieFailure::NONE;
	MovieInfo header;
	RecordInfo lastRecord;
	uint64_t position = 0; // bytes read and skipped
	// The block codec's image, kept between frames: it becomes frameBuffer,
	// and the old frameBuffer the next one. Allocated at the first type-13
	// frame.
	uint8_t *workBuffer = nullptr;
	// chunkBuffer's bytes from here on are frameBuffer's, not yet copied in.
	uint32_t chunkFilled = 0;
	const uint8_t *screenImage = nullptr;
	std::array<uint8_t, PALETTE_BYTES> colors{};
};

} // namespace zirn

#endif
