// SPDX-License-Identifier: MIT
#include "gifwriter.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace zirn {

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

// The first `size` colours of the palette (a power of 2).
ColorMap colorMap(const uint8_t *palette, int size = 256) {
	ColorMap map(GifMakeMapObject(size, nullptr));
	if (!map) {
		throw std::bad_alloc();
	}
	memcpy(map->Colors, palette, size_t(size) * 3);
	return map;
}

// giflib keeps a copy of the last image's local colour table, and the
// version Debian ships does not free it when the next image replaces it
// (LeakSanitizer shows it): it is freed here before each image and before
// the file is closed.
void releaseLocalMap(GifFileType *gif) {
	if (gif->Image.ColorMap) {
		GifFreeMapObject(gif->Image.ColorMap);
		gif->Image.ColorMap = nullptr;
	}
}

// The application extension that makes players loop the animation forever.
void putLoopExtension(GifFileType *gif) {
	static const GifByteType application[] = "NETSCAPE2.0";
	const GifByteType loop[] = {1, 0, 0}; // sub-block 1, loop count 0: forever
	check(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE), gif, "loop extension");
	check(EGifPutExtensionBlock(gif, 11, application), gif, "loop extension");
	check(EGifPutExtensionBlock(gif, sizeof(loop), loop), gif, "loop extension");
	check(EGifPutExtensionTrailer(gif), gif, "loop extension");
}

} // namespace

// Of the frames coded one after another into a buffer since it was made,
// keeps only the smallest.
class GifWriter::Smallest {
public:
	explicit Smallest(std::vector<uint8_t> &buffer)
	    : buffer(buffer), bestStart(buffer.size()), bestEnd(buffer.size()) {}
	// Codes one candidate with `code` and drops it, or the best so far.
	template <typename Code> void attempt(Code code) {
		const size_t start = buffer.size();
		code();
		if (buffer.size() - start < bestEnd - bestStart || bestEnd == bestStart) {
			buffer.erase(buffer.begin() + bestStart, buffer.begin() + start);
			bestEnd = buffer.size();
		} else {
			buffer.resize(start);
		}
	}

private:
	std::vector<uint8_t> &buffer;
	size_t bestStart, bestEnd;
};

GifWriter::GifWriter(Sink sink, uint32_t width, uint32_t height, int scale, int delay,
                     Storage storage)
    : sink(std::move(sink)), width(width), height(height), scale(scale), delay(delay),
      storage(storage) {}

GifWriter::~GifWriter() {
	if (gif) {
		releaseLocalMap(gif);
		EGifCloseFile(gif, nullptr);
	}
}

void GifWriter::shareColors(const std::vector<uint8_t> &colors) {
	if (gif || colors.size() > 768 || colors.size() % 3 != 0) {
		throw std::logic_error("GifWriter::shareColors: after the first frame, or too many");
	}
	globalPalette.assign(768, 0);
	std::copy(colors.begin(), colors.end(), globalPalette.begin());
	globalSize = 2;
	while (size_t(globalSize) * 3 < colors.size()) {
		globalSize *= 2;
	}
	shared = true;
}

ShownImage GifWriter::translate(const ShownImage &frame) {
	if (translatedPalette.empty() || memcmp(frame.palette, translatedPalette.data(), 768) != 0) {
		translatedPalette.assign(frame.palette, frame.palette + 768);
		const PackedPalette table = packPalette(globalPalette.data());
		const PackedPalette colors = packPalette(frame.palette);
		for (int i = 0; i < 256; ++i) {
			const auto found = std::find(table.begin(), table.begin() + globalSize, colors[i]);
			// A colour no pixel shows need not be in the table.
			translation[i] = uint8_t(found == table.begin() + globalSize ? 0 : found - table.begin());
		}
	}
	translatedPixels.resize(size_t(width) * height);
	for (size_t i = 0; i < translatedPixels.size(); ++i) {
		translatedPixels[i] = translation[frame.pixels[i]];
	}
	return ShownImage{translatedPixels.data(), globalPalette.data()};
}

void GifWriter::start(const uint8_t *palette) {
	int error = 0;
	gif = EGifOpen(this, gifOutput, &error);
	if (!gif) {
		throw std::runtime_error(std::string("GIF: ") + GifErrorString(error));
	}
	EGifSetGifVersion(gif, true);
	if (!shared) {
		globalPalette.assign(palette, palette + 768);
	}
	const ColorMap map = colorMap(globalPalette.data(), globalSize);
	check(EGifPutScreenDesc(gif, int(width * scale), int(height * scale), 8, 0, map.get()), gif,
	      "screen");
	putLoopExtension(gif);
}

void GifWriter::addFrame(const uint8_t *shownPixels, const uint8_t *shownPalette) {
	if (!gif) {
		start(shownPalette);
	}
	const ShownImage after =
	    shared ? translate(ShownImage{shownPixels, shownPalette}) : ShownImage{shownPixels, shownPalette};
	const uint8_t *pixels = after.pixels, *palette = after.palette;
	if (previousPixels.empty() || storage == WHOLE) {
		// The first frame covers the whole canvas.
		const Rect all{0, 0, width, height};
		const std::vector<uint8_t> whole = rectPixels(after, after, width, all, scale, Holes::NONE, -1);
		if (storage == WHOLE) {
			const bool global = memcmp(palette, globalPalette.data(), 768) == 0;
			codeFrame(all, whole, global ? nullptr : palette, 256, -1);
		} else {
			Smallest smallest(pending);
			codeVariants(smallest, all, whole, palette, -1);
		}
	} else {
		codeSmallest(after);
	}
	previousPixels.assign(pixels, pixels + size_t(width) * height);
	previousPalette.assign(palette, palette + 768);
	flush();
}

// Codes the changed rectangle every way worth trying and keeps the smallest:
// with no holes or with transparent ones, each in the palette's own
// numbering or in the fewest colours, rows in order or interlaced.
void GifWriter::codeSmallest(const ShownImage &after) {
	const ShownImage before{previousPixels.data(), previousPalette.data()};
	Rect area = changedRect(before, after, width, height);
	if (area.empty()) {
		// Nothing changed, but the frame still takes its time: one pixel as
		// it was.
		area = Rect{0, 0, 1, 1};
	}
	codeArea(before, after, area);
}

bool GifWriter::repeatFrame() {
	if (previousPixels.empty() || storage == WHOLE) {
		return false;
	}
	const ShownImage before{previousPixels.data(), previousPalette.data()};
	codeArea(before, before, Rect{0, 0, 1, 1});
	flush();
	return true;
}

void GifWriter::codeArea(const ShownImage &before, const ShownImage &after, const Rect &area) {
	Smallest smallest(pending);
	codeVariants(smallest, area, rectPixels(before, after, width, area, scale, Holes::NONE, -1),
	             after.palette, -1);
	// No holes; every unchanged pixel a hole; holes except in gaps that one
	// colour bridges; holes only where they do not break a run of one
	// colour, or only in long gaps between changes: the first three suit
	// most frames, the others win where changes are spread thinly over flat
	// areas. Each way with each transparent index worth trying.
	struct Way {
		Holes holes;
		uint32_t minGap;
	};
	static const Way ways[] = {{Holes::UNCHANGED, 0},   {Holes::BRIDGES, 0},
	                           {Holes::BETWEEN_RUNS, 0}, {Holes::LONG_GAPS, 6},
	                           {Holes::LONG_GAPS, 16},   {Holes::LONG_GAPS, 32},
	                           {Holes::LONG_GAPS, 48},   {Holes::LONG_GAPS, 64},
	                           {Holes::LONG_GAPS, 96},   {Holes::LONG_GAPS, 128}};
	for (const int transparent : transparentChoices(before, after, width, area, globalSize, 1)) {
		for (const Way &way : ways) {
			codeVariants(smallest, area,
			             rectPixels(before, after, width, area, scale, way.holes, transparent,
			                        way.minGap),
			             after.palette, transparent);
		}
	}
}

// The same pixels in the frame's palette or in the fewest colours, each
// with rows in order or interlaced: LZW parts the pixels into other
// strings and starts a new table elsewhere, a few percent either way.
void GifWriter::codeVariants(Smallest &smallest, const Rect &area,
                             const std::vector<uint8_t> &pixels, const uint8_t *palette,
                             int transparent) {
	const bool global = memcmp(palette, globalPalette.data(), 768) == 0;
	const int tableSize = global ? globalSize : 256;
	const CompactColors compact = compactColors(pixels, palette, transparent);
	for (const bool interlaced : {false, true}) {
		smallest.attempt([&] {
			codeFrame(area, pixels, global ? nullptr : palette, tableSize, transparent, interlaced);
		});
		if (compact.tableSize < tableSize) {
			smallest.attempt([&] {
				codeFrame(area, compact.pixels, compact.palette.data(), compact.tableSize,
				          compact.transparent, interlaced);
			});
		}
	}
}

void GifWriter::codeFrame(const Rect &area, const std::vector<uint8_t> &pixels,
                          const uint8_t *localPalette, int tableSize, int transparent,
                          bool interlaced) {
	GraphicsControlBlock control{};
	control.DisposalMode = DISPOSE_DO_NOT;
	control.UserInputFlag = false;
	control.DelayTime = delay;
	control.TransparentColor = transparent < 0 ? NO_TRANSPARENT_COLOR : transparent;
	GifByteType extension[4];
	EGifGCBToExtension(&control, extension);
	check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, sizeof(extension), extension), gif,
	      "frame control");

	ColorMap local;
	if (localPalette) {
		local = colorMap(localPalette, tableSize);
	}
	const int w = int(area.width * scale), h = int(area.height * scale);
	releaseLocalMap(gif);
	check(EGifPutImageDesc(gif, int(area.x * scale), int(area.y * scale), w, h, interlaced,
	                       local.get()),
	      gif, "frame");
	auto putRow = [&](int y) {
		check(EGifPutLine(gif, const_cast<GifPixelType *>(pixels.data()) + size_t(y) * w, w), gif,
		      "frame");
	};
	if (!interlaced) {
		for (int y = 0; y < h; ++y) {
			putRow(y);
		}
		return;
	}
	// Interlaced rows go in four passes: every 8th from row 0, every 8th
	// from row 4, every 4th from row 2, every 2nd from row 1.
	static const int firstRow[] = {0, 4, 2, 1}, rowStep[] = {8, 8, 4, 2};
	for (int pass = 0; pass < 4; ++pass) {
		for (int y = firstRow[pass]; y < h; y += rowStep[pass]) {
			putRow(y);
		}
	}
}

void GifWriter::finish() {
	if (!gif) {
		throw std::runtime_error("GIF: no frame to write");
	}
	int error = 0;
	releaseLocalMap(gif);
	const int result = EGifCloseFile(gif, &error);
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
