#ifndef ZIRN_PLAYER_H
#define ZIRN_PLAYER_H

#include "container.h"
#include "file.h"

#include <cstdint>
#include <string>

enum ScaleMode : int32_t {
	SCALE_NONE = 0,
	SCALE_INTERLACED = 1,
	SCALE_DOUBLE_HEIGHT = 2,
};

// Plays one movie: open, play, close. Everything it reports goes to
// standard output, the run log.
class Player {
public:
	File file;
	uint8_t *frameBuffer = nullptr;
	uint8_t *chunkBuffer = nullptr;
	uint8_t *scaleBuffer = nullptr;
	uint16_t width = 0;
	uint16_t height = 0;
	uint16_t codedHeight = 0;
	uint32_t frameSize = 0;
	uint16_t frames_count = 0;
	uint16_t frameNum = 0;
	uint32_t ticks = 0;
	ScaleMode scaleMode = SCALE_NONE;

	bool open(const char *path);
	void close();
	void play();
	// One frame, then the wait that paces playback.
	void decodeNextFrame();
	// Reads, decodes, combines and shows one frame, without the wait: what
	// the benchmarks and tools run.
	void showNextFrame();

	void decodeZlibFrame(uint8_t *buf, uint32_t size, uint32_t capacity);
	void decodeType4Frame(uint8_t *buf, uint32_t size);
	void decodeType6Frame(uint8_t *buf, uint32_t size, uint32_t capacity);
	// Given `image`, the working image, which holds the decoded image as buf
	// does, is handed over there (null when it could not be allocated)
	// instead of being freed: the caller owns it.
	void decodeBlockFrame(uint8_t *buf, uint32_t size, uint32_t capacity,
	                      uint8_t **image = nullptr);
	// The block stage of decodeBlockFrame, after the zlib stage: decodes the
	// inflated layout in buf into the frame's image, in place.
	void decodeBlockLayout(uint8_t *buf, uint32_t capacity, uint8_t **image = nullptr);

	// Why the last open failed, for a person to act on; empty after success.
	const std::string &error() const { return failure; }

private:
	bool allocateBuffers();
	void skipSoundChunk();
	uint32_t readFramePayload(uint32_t size);
	bool decodeFrame(uint8_t type, uint32_t stored);
	void combine(uint8_t type);
	const uint8_t *expandToScreen();

	std::string failure;
};

#endif
