/*
 * Writes frames as an animated GIF through giflib and passes the bytes to a sink. The first
 * addFrame opens the encoder and makes its palette the global one; later frames are cut down to
 * what differs from the stored previous frame, unless storage is WHOLE. What giflib puts out
 * gathers in `pending`, so a frame can be coded twice and the larger coding dropped before flush
 * hands the rest on. finish has to follow the last frame, because closing the encoder writes the
 * end of the GIF.
 */
#include "gifwriter.h"

#include <gif_lib.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace zirn {

// giflib calls this for its output, with the writer that start gave to EGifOpen as UserData.
// Returning n reports every byte as written.
int gifOutput(GifFileType *gif, const GifByteType *bytes, int n) {
	auto *writer = static_cast<GifWriter *>(gif->UserData);
	writer->pending.insert(writer->pending.end(), bytes, bytes + n);
	return n;
}

namespace {

void check(int result, GifFileType *gif, const char *what) {
	if (result != GIF_OK) {
		throw std::runtime_error(std::string("GIF ") + what + ": " +
		                         GifErrorString(gif ? gif->Error : 0));
	}
}

struct ColorMapDeleter {
	void operator()(ColorMapObject *map) const { GifFreeMapObject(map); }
};
using ColorMap = std::unique_ptr<ColorMapObject, ColorMapDeleter>;

ColorMap colorMap(const uint8_t *palette) {
	ColorMap map(GifMakeMapObject(256, nullptr));
	if (!map) {
		throw std::bad_alloc();
	}
	// 768 is 256 entries of three bytes; the plain copy relies on GifColorType being red, green
	// and blue bytes in that order.
	memcpy(map->Colors, palette, 768);
	return map;
}

// The application extension that makes players loop the animation forever.
void putLoopExtension(GifFileType *gif) {
	static const GifByteType application[] = "NETSCAPE2.0";
	const GifByteType loop[] = {1, 0, 0}; // sub-block 1, loop count 0: forever
	check(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE), gif, "loop extension");
	// 11 is the length of the name without the terminating zero, which sizeof would count.
	check(EGifPutExtensionBlock(gif, 11, application), gif, "loop extension");
	check(EGifPutExtensionBlock(gif, sizeof(loop), loop), gif, "loop extension");
	check(EGifPutExtensionTrailer(gif), gif, "loop extension");
}

} // namespace

GifWriter::GifWriter(Sink sink, uint32_t width, uint32_t height, int scale, int delay,
                     Storage storage)
    : sink(std::move(sink)), width(width), height(height), scale(scale), delay(delay),
      storage(storage) {}

GifWriter::~GifWriter() {
	// Still open only when finish was not reached. This frees the encoder, but what closing adds
	// to `pending` does not go to the sink.
	if (gif) {
		EGifCloseFile(gif, nullptr);
	}
}

void GifWriter::start(const uint8_t *palette) {
	int error = 0;
	gif = EGifOpen(this, gifOutput, &error);
	if (!gif) {
		throw std::runtime_error(std::string("GIF: ") + GifErrorString(error));
	}
	// Set before the screen descriptor, because the header with the version goes out along with
	// it.
	EGifSetGifVersion(gif, true);
	globalPalette.assign(palette, palette + 768);
	const ColorMap map = colorMap(palette);
	check(EGifPutScreenDesc(gif, int(width * scale), int(height * scale), 8, 0, map.get()), gif,
	      "screen");
	putLoopExtension(gif);
}

void GifWriter::addFrame(const uint8_t *pixels, const uint8_t *palette) {
	const ShownImage after{pixels, palette};
	if (!gif) {
		start(palette);
	}
	if (previousPixels.empty() || storage == WHOLE) {
		// The first frame covers the whole canvas.
		codeFrame(after, Rect{0, 0, width, height}, -1);
	} else {
		const ShownImage before{previousPixels.data(), previousPalette.data()};
		Rect area = changedRect(before, after, width, height);
		if (area.empty()) {
			// Nothing changed, but the frame still takes its time: one pixel
			// as it was.
			area = Rect{0, 0, 1, 1};
		}
		// Both codings go into `pending` one after the other, plain first, and one is cut out
		// again. With 500 bytes plain and 420 with holes, the first 500 after `mark` are erased;
		// on a tie the plain one stays.
		const size_t mark = pending.size();
		codeFrame(after, area, -1);
		const int transparent = freeIndex(before, after, width, area);
		if (transparent >= 0) {
			const size_t plainEnd = pending.size();
			codeFrame(after, area, transparent);
			const size_t plain = plainEnd - mark, withHoles = pending.size() - plainEnd;
			if (withHoles < plain) {
				pending.erase(pending.begin() + mark, pending.begin() + plainEnd);
			} else {
				pending.resize(plainEnd);
			}
		}
	}
	// Only now, since codeFrame compares with the frame before while it runs.
	previousPixels.assign(pixels, pixels + size_t(width) * height);
	previousPalette.assign(palette, palette + 768);
	flush();
}

void GifWriter::codeFrame(const ShownImage &after, const Rect &area, int transparent) {
	GraphicsControlBlock control{};
	// The frame stays on the canvas, which the next one relies on for the pixels it leaves out.
	control.DisposalMode = DISPOSE_DO_NOT;
	control.UserInputFlag = false;
	control.DelayTime = delay;
	control.TransparentColor = transparent < 0 ? NO_TRANSPARENT_COLOR : transparent;
	GifByteType extension[4];
	EGifGCBToExtension(&control, extension);
	check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, sizeof(extension), extension), gif,
	      "frame control");

	ColorMap local;
	// Without a local map the frame uses the global table, which saves 768 bytes.
	if (memcmp(after.palette, globalPalette.data(), 768) != 0) {
		local = colorMap(after.palette);
	}
	// The first frame has nothing before it and is compared with itself; that is harmless as it is
	// coded without holes.
	const ShownImage before{previousPixels.empty() ? after.pixels : previousPixels.data(),
	                        previousPalette.empty() ? after.palette : previousPalette.data()};
	std::vector<uint8_t> pixels = rectPixels(before, after, width, area, scale, transparent);
	const int w = int(area.width * scale), h = int(area.height * scale);
	check(EGifPutImageDesc(gif, int(area.x * scale), int(area.y * scale), w, h, false, local.get()),
	      gif, "frame");
	for (int y = 0; y < h; ++y) {
		check(EGifPutLine(gif, pixels.data() + size_t(y) * w, w), gif, "frame");
	}
}

void GifWriter::finish() {
	if (!gif) {
		throw std::runtime_error("GIF: no frame to write");
	}
	int error = 0;
	const int result = EGifCloseFile(gif, &error);
	// Cleared before the result is checked, so that the destructor does not close the encoder a
	// second time when this throws.
	gif = nullptr;
	if (result != GIF_OK) {
		throw std::runtime_error(std::string("GIF: ") + GifErrorString(error));
	}
	flush();
}

void GifWriter::flush() {
	if (!pending.empty()) {
		sink(pending.data(), pending.size());
		pending.clear();
	}
}

} // namespace zirn
