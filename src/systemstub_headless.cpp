// SPDX-License-Identifier: MIT
// The SystemStub operations without a window: every shown rectangle is
// copied into an image of the display's size, palettes are kept as given,
// and the event pump returns at once. For a Player that runs without a
// window (see headless_display.h).
#include "headless_display.h"
#include "systemstub.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

uint8_t *image = nullptr; // width x height colour indices, null when closed
int imageWidth = 0;
int imageHeight = 0;
uint8_t palette[256 * 3];
uint32_t framesShown = 0;
std::function<void(const HeadlessDisplay::Frame &)> frameCallback;
std::string failure;

} // namespace

namespace SystemStub {

bool init(int width, int height, const char *) {
	destroy();
	failure.clear();
	if (width < 0 || height < 0) {
		failure = "no display of " + std::to_string(width) + " x " + std::to_string(height);
		return false;
	}
	const size_t bytes = size_t(width) * size_t(height);
	image = static_cast<uint8_t *>(calloc(std::max<size_t>(bytes, 1), 1));
	if (!image) {
		failure = "no memory for a display of " + std::to_string(width) + " x " +
		          std::to_string(height);
		return false;
	}
	imageWidth = width;
	imageHeight = height;
	memset(palette, 0, sizeof(palette));
	framesShown = 0;
	return true;
}

const char *errorText() { return failure.c_str(); }

// Harmless before init and after an earlier destroy.
void destroy() {
	free(image);
	image = nullptr;
	imageWidth = imageHeight = 0;
}

void setPalette(const uint8_t *colors, int numColors) {
	// One entry per 8-bit colour index, as on the SDL display.
	assert(numColors <= 256);
	if (numColors > 0) {
		memcpy(palette, colors, size_t(numColors) * 3);
	}
}

// Like the window, the image takes only the part of the rectangle that lies
// on it; each call is one shown frame.
void copyRect(const uint8_t *src, int pitch, int x, int y, int width, int height) {
	if (!image) {
		return;
	}
	const int x0 = std::max(x, 0), x1 = std::min(x + width, imageWidth);
	const int y0 = std::max(y, 0), y1 = std::min(y + height, imageHeight);
	for (int row = y0; row < y1 && x0 < x1; ++row) {
		const uint8_t *from = src + std::ptrdiff_t(row - y) * pitch + (x0 - x);
		memcpy(image + size_t(row) * imageWidth + x0, from, size_t(x1 - x0));
	}
	++framesShown;
	if (frameCallback) {
		frameCallback(HeadlessDisplay::lastFrame());
	}
}

bool processEvents(uint32_t) { return false; }

} // namespace SystemStub

namespace HeadlessDisplay {

Frame lastFrame() {
	static const uint8_t noImage[1] = {};
	return Frame{image ? image : noImage, imageWidth, imageHeight, palette, framesShown};
}

void onFrame(std::function<void(const Frame &)> callback) { frameCallback = std::move(callback); }

} // namespace HeadlessDisplay
