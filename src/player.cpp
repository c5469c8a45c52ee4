#include "player.h"

#include "systemstub.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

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

ScaleMode scaleModeFromFlags(uint8_t flags) {
	if (flags & FLAG_INTERLACED) {
		return SCALE_INTERLACED;
	}
	if (flags & FLAG_DOUBLE_HEIGHT) {
		return SCALE_DOUBLE_HEIGHT;
	}
	return SCALE_NONE;
}

bool replacesImage(uint8_t type) {
	return type == 2 || type == 4 || type == 6 || type == 13;
}

std::string quoted(const char *path) { return std::string("'") + path + "'"; }

} // namespace

bool Player::open(const char *path) {
	failure.clear();
	printf("opening '%s'\n", path);
	if (!file.open(path, "rb")) {
		failure = "cannot open " + quoted(path) + ": " + strerror(errno);
		return false;
	}
	if (file.readUint32BE() != TAG_ZIRN) {
		failure = quoted(path) + " is not a movie (bad magic)";
		return false;
	}
	const uint8_t flags = file.readByte();
	frames_count = file.readUint16BE();
	ticks = file.readUint32BE();
	width = file.readUint16BE();
	height = file.readUint16BE();
	if (ticks > 100) {
		ticks = 100;
	}
	scaleMode = scaleModeFromFlags(flags);
	codedHeight = scaleMode == SCALE_NONE ? height : static_cast<uint16_t>(height >> 1);
	printf("frames_count %d width %d height %d ticks %d\n", frames_count, width, height,
	       static_cast<int>(ticks));
	printf("scaleMode: ");
	puts(scaleModeWord(scaleMode));

	frameSize = static_cast<uint32_t>(width) * height;
	if (!allocateBuffers()) {
		printf("error allocating frame tables, size %u\n", frameSize);
		failure = quoted(path) + ": cannot allocate three frame buffers of " +
		          std::to_string(frameSize) + " bytes";
		close();
		return false;
	}
	skipSoundChunk();
	frameNum = 0;
	if (!SystemStub::init(width, height, path)) {
		printf("error opening display: %s\n", SystemStub::errorText());
		failure = "cannot open a window for " + quoted(path) + ": " + SystemStub::errorText();
		close();
		return false;
	}
	return true;
}

bool Player::allocateBuffers() {
	// Cleared, so that no movie ever shows memory it did not write. At least
	// one byte each: malloc(0) may legitimately return null.
	const size_t bytes = std::max<size_t>(frameSize, 1);
	frameBuffer = static_cast<uint8_t *>(calloc(bytes, 1));
	chunkBuffer = static_cast<uint8_t *>(calloc(bytes, 1));
	scaleBuffer = static_cast<uint8_t *>(calloc(bytes, 1));
	return frameBuffer && chunkBuffer && (scaleBuffer || scaleMode == SCALE_NONE);
}

void Player::skipSoundChunk() {
	if (file.readUint32BE() != TAG_WAVE) {
		return;
	}
	const int32_t waveSize = static_cast<int32_t>(file.readUint32BE());
	printf("wave_size = %d\n", waveSize);
	file.seek(waveSize);
}

void Player::close() {
	SystemStub::destroy();
	file.close();
	free(frameBuffer);
	free(chunkBuffer);
	free(scaleBuffer);
	frameBuffer = chunkBuffer = scaleBuffer = nullptr;
}

void Player::play() {
	while (frameNum < frames_count) {
		decodeNextFrame();
		++frameNum;
	}
}

void Player::decodeNextFrame() {
	showNextFrame();
	if (SystemStub::processEvents(30)) {
		exit(0);
	}
}

void Player::showNextFrame() {
	if (file.readUint32BE() == TAG_CMAP) {
		// Colours cut off by the end of the file are black.
		uint8_t palette[PALETTE_BYTES] = {};
		file.read(palette, sizeof(palette));
		SystemStub::setPalette(palette, 256);
	}
	if (file.readUint32BE() == TAG_FRAM) {
		const uint8_t type = file.readByte();
		const uint32_t size = file.readUint32BE();
		printf("frame %d type %d size %d\n", frameNum, type, static_cast<int32_t>(size));
		const uint32_t stored = readFramePayload(size);
		if (!decodeFrame(type, stored)) {
			combine(type);
		}
	}
	SystemStub::copyRect(expandToScreen(), width, 0, 0, width, height);
}

// Decodes the payload in chunkBuffer. Returns true when the decoded image
// is already frameBuffer, so that there is nothing left to combine.
bool Player::decodeFrame(uint8_t type, uint32_t stored) {
	switch (type) {
	case 2:
	case 3:
		decodeZlibFrame(chunkBuffer, stored, frameSize);
		break;
	case 4:
	case 5:
		decodeType4Frame(chunkBuffer, stored);
		break;
	case 6:
	case 7:
		decodeType6Frame(chunkBuffer, stored, frameSize);
		break;
	case 13: {
		// The block decoder's working image ends up holding the image that
		// combining would copy into frameBuffer: it becomes frameBuffer.
		uint8_t *image = nullptr;
		decodeBlockFrame(chunkBuffer, stored, frameSize, &image);
		if (image) {
			free(frameBuffer);
			frameBuffer = image;
			return true;
		}
		break;
	}
	default:
		break;
	}
	return false;
}

// A payload larger than the chunk buffer is cut to what fits, and the rest is
// skipped so that the next record is read from its true start.
uint32_t Player::readFramePayload(uint32_t size) {
	const uint32_t stored = std::min(size, frameSize);
	file.read(chunkBuffer, stored);
	for (uint32_t rest = size - stored; rest > 0;) {
		const uint32_t step = std::min<uint32_t>(rest, INT32_MAX);
		file.seek(static_cast<int32_t>(step));
		rest -= step;
	}
	return stored;
}

void Player::combine(uint8_t type) {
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

const uint8_t *Player::expandToScreen() {
	if (scaleMode == SCALE_NONE) {
		return frameBuffer;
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
	return scaleBuffer;
}
