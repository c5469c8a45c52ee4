// SPDX-License-Identifier: MIT
#include "gif_input.h"

#include "limiterror.h"

#include <gif_lib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zirn {

namespace {

// Rows of an interlaced image arrive in four passes: the first row and step
// of each.
constexpr int PASS_START[4] = {0, 4, 2, 1};
constexpr int PASS_STEP[4] = {8, 8, 4, 2};

void setColours(const ColorMapObject *map, Palette &colours) {
	colours.fill(0);
	for (int i = 0; map && i < map->ColorCount && i < 256; ++i) {
		colours[3 * i + 0] = map->Colors[i].Red;
		colours[3 * i + 1] = map->Colors[i].Green;
		colours[3 * i + 2] = map->Colors[i].Blue;
	}
}

} // namespace

uint32_t GifPace::framesFor(int delay) {
	// Movie frame n shows at n * frameTime: the first at or after a time.
	auto firstFrameFrom = [this](uint64_t time) { return (time + frameTime - 1) / frameTime; };
	const uint64_t start = clock;
	clock += uint64_t(std::max(delay, 0));
	return uint32_t(firstFrameFrom(clock) - firstFrameFrom(start));
}

bool looksLikeGif(const Bytes &start) {
	return start.size() >= 6 &&
	       (memcmp(start.data(), "GIF87a", 6) == 0 || memcmp(start.data(), "GIF89a", 6) == 0);
}

GifReader::GifReader(const std::string &path, size_t maxPixels) : name(path) {
	source.file.reset(fopen(path.c_str(), "rb"));
	if (!source.file) {
		fail(name, std::string("cannot be read: ") + strerror(errno));
	}
	open(maxPixels);
}

GifReader::GifReader(const Bytes &bytes, const std::string &name, size_t maxPixels)
    : name(name) {
	source.bytes = &bytes;
	open(maxPixels);
}

GifReader::~GifReader() = default;

void GifReader::GifCloser::operator()(GifFileType *gif) const { DGifCloseFile(gif, nullptr); }

int GifReader::readBytes(GifFileType *gif, uint8_t *to, int n) {
	Source &from = *static_cast<Source *>(gif->UserData);
	if (n <= 0) {
		return 0;
	}
	if (from.file) {
		return int(fread(to, 1, size_t(n), from.file.get()));
	}
	const size_t count = std::min(size_t(n), from.bytes->size() - from.offset);
	memcpy(to, from.bytes->data() + from.offset, count);
	from.offset += count;
	return int(count);
}

void GifReader::failGif(int error) const {
	std::string why = "is not a GIF that can be read: ";
	const char *text = GifErrorString(error);
	why += text ? text : "unknown error";
	if (framesRead > 0) {
		why += " (after " + std::to_string(framesRead) + " frames)";
	}
	fail(name, why);
}

void GifReader::open(size_t maxPixels) {
	int error = 0;
	owned.reset(DGifOpen(&source, readBytes, &error));
	gif = owned.get();
	if (!gif) {
		failGif(error);
	}
	width = gif->SWidth;
	height = gif->SHeight;
	if (width <= 0 || height <= 0) {
		fail(name, "has no picture size");
	}
	Limits limits;
	limits.maxPixels = maxPixels;
	checkPixels(name, uint64_t(width), uint64_t(height), limits);
	setColours(gif->SColorMap, globalColours);
	background = uint8_t(gif->SColorMap ? gif->SBackGroundColor : 0);
	canvas.assign(size_t(width) * height, background);
}

bool GifReader::next(Picture &picture) {
	for (;;) {
		GifRecordType type;
		if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
			failGif(gif->Error);
		}
		switch (type) {
		case IMAGE_DESC_RECORD_TYPE:
			readImage(picture);
			return true;
		case EXTENSION_RECORD_TYPE:
			readExtension();
			break;
		case TERMINATE_RECORD_TYPE:
			if (framesRead == 0) {
				fail(name, "holds no image");
			}
			return false;
		default:
			break;
		}
	}
}

void GifReader::readExtension() {
	int code = 0;
	GifByteType *block = nullptr;
	if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
		failGif(gif->Error);
	}
	if (code == GRAPHICS_EXT_FUNC_CODE && block) {
		GraphicsControlBlock gcb{};
		if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) {
			disposal = gcb.DisposalMode;
			transparent = gcb.TransparentColor;
			delay = gcb.DelayTime;
		}
	}
	while (block) {
		if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
			failGif(gif->Error);
		}
	}
}

// Once an image brings colours of its own, the canvas holds colours.
void GifReader::switchToRgb() {
	Bytes colours(canvas.size() * 3);
	for (size_t i = 0; i < canvas.size(); ++i) {
		memcpy(&colours[3 * i], &globalColours[3 * size_t(canvas[i])], 3);
	}
	canvas.swap(colours);
	saved.clear();
	rgb = true;
}

// What the last image's disposal asks for, before the next one is drawn.
void GifReader::dispose() {
	if (lastDisposal == DISPOSE_BACKGROUND) {
		fillArea();
	} else if (lastDisposal == DISPOSE_PREVIOUS) {
		restoreArea();
	}
}

size_t GifReader::areaBytes() const {
	return size_t(right - left) * size_t(bottom - top) * (rgb ? 3 : 1);
}

void GifReader::saveArea() {
	const size_t pixel = rgb ? 3 : 1, rowBytes = size_t(right - left) * pixel;
	saved.resize(areaBytes());
	if (saved.empty()) {
		return; // an image of no width or height: nothing to keep
	}
	for (int y = top; y < bottom; ++y) {
		memcpy(&saved[size_t(y - top) * rowBytes], &canvas[(size_t(y) * width + left) * pixel],
		       rowBytes);
	}
}

// The area saved before the last image, back where it was. Not when the
// canvas has turned to RGB since.
void GifReader::restoreArea() {
	if (saved.empty() || saved.size() != areaBytes()) {
		return;
	}
	const size_t pixel = rgb ? 3 : 1, rowBytes = size_t(right - left) * pixel;
	for (int y = top; y < bottom; ++y) {
		memcpy(&canvas[(size_t(y) * width + left) * pixel], &saved[size_t(y - top) * rowBytes],
		       rowBytes);
	}
}

void GifReader::fillArea() {
	for (int y = top; y < bottom; ++y) {
		for (int x = left; x < right; ++x) {
			const size_t at = size_t(y) * width + x;
			if (rgb) {
				memcpy(&canvas[3 * at], &globalColours[3 * size_t(background)], 3);
			} else {
				canvas[at] = background;
			}
		}
	}
}

// The area of the last image, when it has one, as changed in the picture.
void GifReader::addChanged(Picture &picture) const {
	const Rect area{uint32_t(left), uint32_t(top), uint32_t(right - left), uint32_t(bottom - top)};
	if (!area.empty()) {
		picture.changed.push_back(area);
	}
}

// Row y of the image being read, of gif->Image.Width indices.
void GifReader::drawRow(const uint8_t *row, int y, const Palette &colours) {
	const GifImageDesc &image = gif->Image;
	const int canvasY = image.Top + y;
	if (canvasY < 0 || canvasY >= height) {
		return;
	}
	for (int x = std::max(0, -image.Left); x < image.Width && image.Left + x < width; ++x) {
		if (row[x] == transparent) {
			continue;
		}
		const size_t at = size_t(canvasY) * width + size_t(image.Left + x);
		if (rgb) {
			memcpy(&canvas[3 * at], &colours[3 * size_t(row[x])], 3);
		} else {
			canvas[at] = row[x];
		}
	}
}

void GifReader::readImage(Picture &picture) {
	if (DGifGetImageDesc(gif) == GIF_ERROR) {
		failGif(gif->Error);
	}
	// What changes since the picture before: the area its disposal puts
	// back or clears, and this image's own.
	picture.changesKnown = framesRead > 0;
	picture.changed.clear();
	if (lastDisposal == DISPOSE_BACKGROUND || lastDisposal == DISPOSE_PREVIOUS) {
		addChanged(picture);
	}
	dispose();
	const GifImageDesc &image = gif->Image;
	if (image.ColorMap && !rgb) {
		switchToRgb();
	}
	Palette colours;
	setColours(image.ColorMap ? image.ColorMap : gif->SColorMap, colours);
	left = std::clamp(image.Left, 0, width);
	right = std::clamp(image.Left + image.Width, 0, width);
	top = std::clamp(image.Top, 0, height);
	bottom = std::clamp(image.Top + image.Height, 0, height);
	if (disposal == DISPOSE_PREVIOUS) {
		saveArea();
	} else {
		saved.clear();
	}
	addChanged(picture);

	Bytes row(size_t(std::max(image.Width, 1)));
	auto readRow = [&](int y) {
		if (DGifGetLine(gif, row.data(), image.Width) == GIF_ERROR) {
			failGif(gif->Error);
		}
		drawRow(row.data(), y, colours);
	};
	if (image.Width > 0) {
		if (image.Interlace) {
			for (int pass = 0; pass < 4; ++pass) {
				for (int y = PASS_START[pass]; y < image.Height; y += PASS_STEP[pass]) {
					readRow(y);
				}
			}
		} else {
			for (int y = 0; y < image.Height; ++y) {
				readRow(y);
			}
		}
	}
	lastDisposal = disposal;
	// Browsers show the frames of shorter delays, 0 and 1, for 1/10 s.
	const int shownFor = delay < 2 ? 10 : delay;
	disposal = 0;
	transparent = -1;
	delay = 0;
	++framesRead;

	picture.width = width;
	picture.height = height;
	picture.indexed = !rgb;
	fillPixels(picture);
	picture.palette = globalColours;
	picture.delay = shownFor;
}

// The canvas into the picture's pixels: only what changed when they still
// hold what this reader put there last, so that a small image on a large
// screen costs little.
void GifReader::fillPixels(Picture &picture) {
	const size_t pixel = rgb ? 3 : 1;
	if (!picture.changesKnown || picture.pixels.data() != given ||
	    picture.pixels.size() != canvas.size()) {
		picture.pixels = canvas;
	} else {
		for (const Rect &r : picture.changed) {
			copyArea(canvas, picture.pixels, size_t(width), r, pixel);
		}
	}
	given = picture.pixels.data();
}

} // namespace zirn
