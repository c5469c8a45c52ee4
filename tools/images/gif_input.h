// SPDX-License-Identifier: MIT
#ifndef ZIRN_GIF_INPUT_H
#define ZIRN_GIF_INPUT_H

#include "picture.h"

#include <cstdio>
#include <memory>
#include <string>

struct GifFileType;

namespace zirn {

// The frames of an animated GIF as whole pictures, read one at a time: each
// image is drawn over what the earlier ones and their disposal methods left
// (transparent pixels let it show through; "restore to background" fills
// the image's area with the background colour; "restore to previous" puts
// back what was there before it). The canvas starts in the background
// colour. While every image uses the global colour table the pictures are
// indexed, in that table's order; from the first image with a table of its
// own on they are RGB. Each picture after the first says which rectangles
// changed (Picture::changed). Each picture's delay is how long a browser shows it:
// as given, but 1/10 s where the GIF gives less than 2/100 s (or none).
// Failures are Error naming the file.
class GifReader {
public:
	// Reads the file at path.
	explicit GifReader(const std::string &path, size_t maxPixels = MAX_PICTURE_PIXELS);
	// Reads a GIF held in memory, which must outlive the reader; name is
	// what errors call it.
	GifReader(const Bytes &bytes, const std::string &name, size_t maxPixels = MAX_PICTURE_PIXELS);
	~GifReader();
	GifReader(const GifReader &) = delete;
	GifReader &operator=(const GifReader &) = delete;

	// The next frame; false after the last. When `picture` is the one the
	// call before filled, with its pixels as that call left them (or
	// replaced, or moved from), only the rectangles that changed are
	// written into them.
	bool next(Picture &picture);

private:
	// Owned by unique_ptrs, so that a constructor that fails releases them.
	struct FileCloser {
		void operator()(FILE *f) const { fclose(f); }
	};
	struct GifCloser {
		void operator()(GifFileType *gif) const;
	};
	struct Source {
		std::unique_ptr<FILE, FileCloser> file;
		const Bytes *bytes = nullptr;
		size_t offset = 0;
	};
	static int readBytes(GifFileType *gif, uint8_t *to, int n);
	void open(size_t maxPixels);
	[[noreturn]] void failGif(int error) const;
	void readExtension();
	void readImage(Picture &picture);
	void switchToRgb();
	void drawRow(const uint8_t *row, int y, const Palette &colours);
	void dispose();
	void fillArea();
	void saveArea();
	void restoreArea();
	size_t areaBytes() const;
	void addChanged(Picture &picture) const;
	void fillPixels(Picture &picture);

	std::string name;
	Source source;
	std::unique_ptr<GifFileType, GifCloser> owned;
	GifFileType *gif = nullptr; // owned.get()
	int width = 0, height = 0;
	int framesRead = 0;
	bool rgb = false;        // the canvas holds RGB from here on
	Bytes canvas;            // width x height indices, or x 3 bytes when rgb
	const uint8_t *given = nullptr; // the pixels of the picture filled last
	// The area of an image that restores it, as it was before the image:
	// only its rectangle, so that a tiny image costs little on a large screen.
	Bytes saved;
	Palette globalColours{}; // black where the table has no entry
	uint8_t background = 0;
	// The graphic control of the next image.
	int disposal = 0;
	int transparent = -1;
	int delay = 0; // as given, in hundredths of a second
	// The last image drawn: its disposal method and the area it covered,
	// clipped to the canvas.
	int lastDisposal = 0;
	int left = 0, top = 0, right = 0, bottom = 0;
};

// A GIF's own timing at a movie's fixed pace of frameTime hundredths of a
// second a frame: how many movie frames each GIF frame, shown for its
// delay, becomes, so that every movie frame shows what the GIF shows at that
// time. A frame that ends before the next movie frame begins becomes none
// (dropped), a long one several (repeated).
class GifPace {
public:
	explicit GifPace(int frameTime) : frameTime(uint64_t(frameTime)) {}
	uint32_t framesFor(int delay);

private:
	uint64_t frameTime;
	uint64_t clock = 0; // when the next GIF frame starts, in hundredths of a second
};

// True when the bytes start with a GIF signature.
bool looksLikeGif(const Bytes &start);

} // namespace zirn

#endif
