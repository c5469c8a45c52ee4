// SPDX-License-Identifier: MIT
#include "movie.h"

#include "imagebuffer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace zirn {

const char *scaleModeWord(ScaleMode mode) {
	switch (mode) {
	case SCALE_INTERLACED:
		return "interlaced";
	case SCALE_DOUBLE_HEIGHT:
		return "double-height";
	case SCALE_NONE:
		break;
	}
	return "none";
}

namespace {

ScaleMode scaleModeFromFlags(uint8_t flags) {
	if (flags & FLAG_INTERLACED) {
		return SCALE_INTERLACED;
	}
	if (flags & FLAG_DOUBLE_HEIGHT) {
		return SCALE_DOUBLE_HEIGHT;
	}
	return SCALE_NONE;
}

std::string quoted(const char *path) { return std::string("'") + path + "'"; }

// Moves the file's position by any non-negative distance.
void skipForward(File &file, uint64_t distance) {
	while (distance > 0) {
		const uint32_t step = uint32_t(std::min<uint64_t>(distance, INT32_MAX));
		file.seek(int32_t(step));
		distance -= step;
	}
}

} // namespace

Movie::Movie(FILE *log) : logSink(log) {}

Movie::Movie(FILE *log, const Limits &limits) : logSink(log), lazy(true), bounds(limits) {}

Movie::~Movie() { close(); }

bool Movie::open(const char *path) {
	const bool opened = openWith(path, [&] { return file.open(path, "rb"); });
	openedByPath = true;
	return opened;
}

bool Movie::openMemory(const void *data, size_t size, const std::string &name) {
	return openWith(name, [&] {
		file.openMemory(data, size);
		return true;
	});
}

bool Movie::openSource(const ByteSource &source, const std::string &name) {
	return openWith(name, [&] {
		file.openSource(source);
		return true;
	});
}

template <class Opener> bool Movie::openWith(const std::string &name, Opener openFile) {
	close(); // whatever movie was open before
	failure.clear();
	failed = MovieFailure::NONE;
	openedByPath = false;
	path = name;
	if (logSink) {
		fprintf(logSink, "opening '%s'\n", name.c_str());
	}
	if (!openFile()) {
		failure = "cannot open " + quoted(name.c_str()) + ": " + strerror(errno);
		failed = MovieFailure::CANNOT_OPEN;
		return false;
	}
	if (!readHeader(name)) {
		return false;
	}
	frameSize = header.frameSize = static_cast<uint32_t>(width) * height;
	if (lazy) {
		if (!withinLimits()) {
			close();
			return false;
		}
	} else if (!allocateBuffers()) {
		if (logSink) {
			fprintf(logSink, "error allocating frame tables, size %u\n", frameSize);
		}
		failure = quoted(name.c_str()) + ": cannot allocate three frame buffers of " +
		          std::to_string(frameSize) + " bytes";
		failed = MovieFailure::NO_MEMORY;
		close();
		return false;
	}
	skipSoundChunk();
	header.firstRecord = position;
	frameNum = 0;
	colors.fill(0);
	lastRecord = RecordInfo();
	// Every buffer starts cleared, and so does the screen image built from it.
	screenImage = scaleMode == SCALE_NONE ? frameBuffer : scaleBuffer;
	screenBuilt = frameBuffer != nullptr;
	return true;
}

bool Movie::refuse(MovieFailure kind, std::string why) {
	failed = kind;
	failure = std::move(why);
	return false;
}

// The header's size against the limits, before anything is allocated: the
// pixels, and the buffers the movie may come to need (the current image, the
// chunk buffer, the block codec's working image and a half-height movie's
// screen image, when the screen is needed).
bool Movie::withinLimits() {
	const uint64_t pixels = frameSize;
	if (!bounds.allowsPixels(pixels)) {
		return refuse(MovieFailure::TOO_LARGE,
		              quoted(path.c_str()) + " is " + std::to_string(width) + "x" +
		                  std::to_string(height) + ", more than the limit of " +
		                  std::to_string(bounds.maxPixels) + " pixels");
	}
	const uint64_t needed = std::max<uint64_t>(pixels, 1) * (buildsScaledScreen() ? 4 : 3);
	if (!bounds.allowsBytes(needed)) {
		return refuse(MovieFailure::OVER_MEMORY_LIMIT,
		              quoted(path.c_str()) + " needs " + std::to_string(needed) +
		                  " bytes of frame buffers, more than the limit of " +
		                  std::to_string(bounds.maxMemory) + " bytes");
	}
	return true;
}

// With limits, the buffers are allocated when the first frame needs them.
bool Movie::ensureBuffers() {
	if (frameBuffer) {
		return true;
	}
	if (stopped()) {
		return false;
	}
	if (!allocateBuffers()) {
		freeImage(frameBuffer);
		freeImage(chunkBuffer);
		freeImage(scaleBuffer);
		frameBuffer = chunkBuffer = scaleBuffer = nullptr;
		return refuse(MovieFailure::NO_MEMORY, quoted(path.c_str()) +
		                                           ": out of memory for its frame buffers of " +
		                                           std::to_string(frameSize) + " bytes");
	}
	screenImage = scaleMode == SCALE_NONE ? frameBuffer : scaleBuffer;
	screenBuilt = true;
	return true;
}

uint64_t Movie::bufferBytes() const {
	const uint64_t each = std::max<uint64_t>(frameSize, 1);
	return each * ((frameBuffer ? 1 : 0) + (chunkBuffer ? 1 : 0) + (scaleBuffer ? 1 : 0) +
	               (workBuffer ? 1 : 0));
}

// The magic and the header; logs what it read.
bool Movie::readHeader(const std::string &name) {
	if (file.readUint32BE() != TAG_ZIRN) {
		failure = quoted(name.c_str()) + " is not a movie (bad magic)";
		failed = MovieFailure::NOT_A_MOVIE;
		return false;
	}
	header = MovieInfo();
	header.flags = file.readByte();
	frames_count = header.framesCount = file.readUint16BE();
	header.ticksStored = file.readUint32BE();
	width = header.width = file.readUint16BE();
	height = header.height = file.readUint16BE();
	header.headerCut = file.ioErr();
	ticks = header.ticks = std::min<uint32_t>(header.ticksStored, 100);
	scaleMode = header.scaleMode = scaleModeFromFlags(header.flags);
	codedHeight = scaleMode == SCALE_NONE ? height : static_cast<uint16_t>(height >> 1);
	header.codedHeight = codedHeight;
	position = MOVIE_HEADER_BYTES;
	if (logSink) {
		fprintf(logSink, "frames_count %d width %d height %d ticks %d\n", frames_count, width,
		        height, static_cast<int>(ticks));
		fputs("scaleMode: ", logSink);
		fputs(scaleModeWord(scaleMode), logSink);
		fputc('\n', logSink);
	}
	return true;
}

bool Movie::allocateBuffers() {
	// Cleared, so that no movie ever shows memory it did not write. At least
	// one byte each: malloc(0) may legitimately return null.
	const size_t bytes = std::max<size_t>(frameSize, 1);
	// Each at its own offset in a page: the decoder copies between them.
	frameBuffer = allocateImage(bytes, 0);
	chunkBuffer = allocateImage(bytes, 2);
	// The player's Movie allocates a screen image for every movie; one with
	// limits only for a half-height movie whose screen is looked at, the
	// only kind that uses it.
	if (!lazy || buildsScaledScreen()) {
		scaleBuffer = allocateImage(bytes, 3);
	}
	chunkFilled = frameSize;
	return frameBuffer && chunkBuffer && (scaleBuffer || (lazy && !buildsScaledScreen()));
}

bool Movie::buildsScaledScreen() const {
	return scaleMode != SCALE_NONE && (!lazy || screenNeeded);
}

void Movie::skipSoundChunk() {
	position += 4;
	if (file.readUint32BE() != TAG_WAVE) {
		return;
	}
	header.hasSound = true;
	header.waveSize = static_cast<int32_t>(file.readUint32BE());
	position += 4;
	header.soundOffset = position;
	if (logSink) {
		fprintf(logSink, "wave_size = %d\n", header.waveSize);
	}
	file.seek(header.waveSize);
	// A seek to before the file's start fails and moves nothing.
	if (header.waveSize >= 0 || position >= uint64_t(-int64_t(header.waveSize))) {
		position += header.waveSize;
	}
}

void Movie::close() {
	file.close();
	freeImage(frameBuffer);
	freeImage(chunkBuffer);
	freeImage(scaleBuffer);
	freeImage(workBuffer);
	frameBuffer = chunkBuffer = scaleBuffer = workBuffer = nullptr;
	screenImage = nullptr;
	screenBuilt = false;
}

bool Movie::step() {
	if (frameNum >= frames_count || stopped()) {
		return false;
	}
	if (lazy && screenNeeded && !ensureBuffers()) {
		return false;
	}
	readNextFrame();
	++frameNum;
	return !stopped();
}

void Movie::readNextFrame() {
	if (decodeReport) {
		*decodeReport = DecodeReport();
	}
	RecordInfo &r = lastRecord;
	r = RecordInfo();
	r.frameNum = frameNum;
	r.offset = position;
	r.fileEndedBefore = file.ioErr();
	readPalette();
	readFrameChunk();
	expand();
	r.end = position;
	r.fileEndedHere = !r.fileEndedBefore && file.ioErr();
}

void Movie::readPalette() {
	position += 4;
	if (file.readUint32BE() != TAG_CMAP) {
		return;
	}
	// Colours cut off by the end of the file are black.
	colors.fill(0);
	file.read(colors.data(), PALETTE_BYTES);
	position += PALETTE_BYTES;
	lastRecord.hasPalette = true;
}

void Movie::readFrameChunk() {
	position += 4;
	if (file.readUint32BE() != TAG_FRAM) {
		return;
	}
	if (lazy && !ensureBuffers()) {
		return;
	}
	const uint8_t type = file.readByte();
	const uint32_t size = file.readUint32BE();
	position += 1 + 4;
	if (logSink) {
		fprintf(logSink, "frame %d type %d size %d\n", frameNum, type, static_cast<int32_t>(size));
	}
	const uint32_t stored = readPayload(size);
	lastRecord.hasFrame = true;
	lastRecord.type = type;
	lastRecord.declaredSize = size;
	lastRecord.storedSize = stored;
	const uint32_t written = decode(type, stored);
	// Every byte read (the error flag is sticky), and the codec's output the
	// whole buffer.
	lastRecord.wholeImage =
	    replacesImage(type) && type != FRAME_BLOCKS && written == frameSize && !file.ioErr();
	combine(type);
}

// A payload larger than the chunk buffer is cut to what fits, and the rest is
// skipped so that the next record is read from its true start.
uint32_t Movie::readPayload(uint32_t size) {
	const uint32_t stored = std::min(size, frameSize);
	chunkFilled = std::max(chunkFilled, file.read(chunkBuffer, stored));
	skipForward(file, size - stored);
	position += size;
	return stored;
}

uint32_t Movie::decode(uint8_t type, uint32_t stored) {
	if (type == FRAME_BLOCKS) {
		decodeBlocksIntoWork(stored);
		return 0;
	}
	// Every other type reads chunkBuffer whole, in its codec or its combine.
	fillChunk();
	switch (type) {
	case FRAME_ZLIB:
	case FRAME_ZLIB_XOR:
		return decodeZlibFrame(chunkBuffer, stored, frameSize);
	case FRAME_TYPE4:
	case FRAME_TYPE5:
		decodeType4Frame(chunkBuffer, stored);
		break;
	case FRAME_TYPE6:
	case FRAME_TYPE7:
		decodeType6Frame(chunkBuffer, stored, frameSize);
		break;
	default:
		break;
	}
	return stored;
}

// The block codec leaves its image in the working image, which becomes the
// current one, and not in chunkBuffer: the copy of the image the chunk
// buffer should hold is made only once something reads it (fillChunk),
// which a movie of block frames never does.
void Movie::decodeBlocksIntoWork(uint32_t stored) {
	allocateWorkBuffer();
	if (!workBuffer) {
		decodeBlockFrame(chunkBuffer, stored, frameSize);
		return;
	}
	if (chunkFilled < stored) {
		fillChunk(); // the file ended inside the payload
	}
	FrameContext cx = context();
	cx.filled = chunkFilled;
	cx.imageInWorkOnly = true;
	zirn::decodeBlockFrame(cx, chunkBuffer, stored, frameSize);
	chunkFilled = 0;
}

void Movie::fillChunk() {
	if (chunkFilled < frameSize) {
		memcpy(chunkBuffer + chunkFilled, frameBuffer + chunkFilled, frameSize - chunkFilled);
		chunkFilled = frameSize;
	}
}

void Movie::allocateWorkBuffer() {
	if (!workBuffer) {
		// Tried again at every block frame while none can be had.
		workBuffer = allocateImage(std::max<size_t>(frameSize, 1), 1);
	}
}

void Movie::combine(uint8_t type) {
	if (type == FRAME_BLOCKS && workBuffer) {
		// The block codec built the image in the working image, which
		// becomes the current one.
		std::swap(frameBuffer, workBuffer);
		return;
	}
	if (replacesImage(type)) {
		memcpy(frameBuffer, chunkBuffer, frameSize);
		return;
	}
	// Through locals: a byte store could alias the member pointers, which
	// would keep the loop from being vectorised.
	uint8_t *frame = frameBuffer;
	const uint8_t *chunk = chunkBuffer;
	const uint32_t coded = static_cast<uint32_t>(width) * codedHeight;
	for (uint32_t i = 0; i < coded; ++i) {
		frame[i] ^= chunk[i];
	}
}

// The screen image is built again only when the image changed: a record
// without a frame chunk shows the image before it as it is.
void Movie::expand() {
	if (!frameBuffer || (screenBuilt && !lastRecord.hasFrame) || (lazy && !screenNeeded)) {
		return;
	}
	screenBuilt = true;
	if (scaleMode == SCALE_NONE) {
		screenImage = frameBuffer;
		return;
	}
	if (scaleMode == SCALE_INTERLACED) {
		memset(scaleBuffer, 0, frameSize);
	}
	for (uint32_t r = 0; r < codedHeight; ++r) {
		const uint8_t *row = frameBuffer + r * width;
		memcpy(scaleBuffer + 2 * r * width, row, width);
		if (scaleMode == SCALE_DOUBLE_HEIGHT) {
			memcpy(scaleBuffer + (2 * r + 1) * width, row, width);
		}
	}
	screenImage = scaleBuffer;
}

FrameContext Movie::context() {
	FrameContext cx;
	cx.width = width;
	cx.codedHeight = codedHeight;
	cx.frameSize = frameSize;
	cx.previous = frameBuffer;
	cx.work = workBuffer;
	cx.log = logSink;
	cx.report = decodeReport;
	return cx;
}

uint32_t Movie::decodeZlibFrame(uint8_t *buf, uint32_t size, uint32_t capacity) {
	fillChunk();
	return zirn::decodeZlibFrame(context(), buf, size, capacity);
}

void Movie::decodeType4Frame(uint8_t *buf, uint32_t size) { zirn::decodeType4Frame(buf, size); }

void Movie::decodeType6Frame(uint8_t *buf, uint32_t size, uint32_t capacity) {
	zirn::decodeType6Frame(buf, size, capacity);
}

void Movie::decodeBlockFrame(uint8_t *buf, uint32_t size, uint32_t capacity) {
	fillChunk();
	allocateWorkBuffer();
	zirn::decodeBlockFrame(context(), buf, size, capacity);
}

void Movie::save(MovieState &state) const {
	state.position = position;
	state.frameNum = frameNum;
	state.palette = colors;
	state.record = lastRecord;
	state.fileEnded = file.ioErr();
	if (!frameBuffer) {
		// Nothing allocated yet: the images are still the cleared ones,
		// which restore clears again. No bytes are kept for them, so that a
		// state saved before the first frame costs nothing of the size the
		// header claims.
		state.frame.clear();
		state.chunk.clear();
		return;
	}
	state.frame.assign(frameBuffer, frameBuffer + frameSize);
	state.chunk.assign(chunkBuffer, chunkBuffer + chunkFilled);
	state.chunk.insert(state.chunk.end(), frameBuffer + chunkFilled, frameBuffer + frameSize);
}

bool Movie::restore(const MovieState &state) {
	const bool cleared = state.frame.empty() && state.chunk.empty();
	if (!cleared && (state.frame.size() != frameSize || state.chunk.size() != frameSize)) {
		failure = "a saved state of another movie";
		return false;
	}
	if (lazy && !ensureBuffers()) {
		return false;
	}
	if (openedByPath) {
		// Reopened, so that the position is set from the start whatever the
		// file's end did to it.
		if (!file.open(path.c_str(), "rb")) {
			failure = "cannot reopen " + quoted(path.c_str()) + ": " + strerror(errno);
			return false;
		}
		skipForward(file, state.position);
	} else if (!file.seekTo(state.position, state.fileEnded)) {
		failure = quoted(path.c_str()) + ": the source cannot seek back";
		return false;
	}
	position = state.position;
	frameNum = state.frameNum;
	if (cleared) {
		memset(frameBuffer, 0, frameSize);
		memset(chunkBuffer, 0, frameSize);
	} else {
		std::copy(state.frame.begin(), state.frame.end(), frameBuffer);
		std::copy(state.chunk.begin(), state.chunk.end(), chunkBuffer);
	}
	chunkFilled = frameSize;
	colors = state.palette;
	lastRecord = state.record;
	screenBuilt = false;
	expand();
	return true;
}

} // namespace zirn
