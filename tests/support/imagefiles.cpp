// SPDX-License-Identifier: MIT
#include "imagefiles.h"

#include <gif_lib.h>
#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace zirntest {

namespace {

// Builds PNG and GIF files in memory and writes byte vectors to disk, throwing std::runtime_error
// when a step fails. rgbPng and indexedPng reduce their input to a PngKind with rows in the PNG's
// own layout and pass it to pngOf, which fills the header and palette for encodePng. animatedGif
// makes giflib send its output through appendBytes into a byte vector. Each finished image comes
// back by value, ready for writeFile.
zirn::Bytes encodePng(spng_ihdr ihdr, const zirn::Bytes &pixels, const spng_plte *plte) {
	spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
	spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
	int error = spng_set_ihdr(ctx, &ihdr);
	if (plte && !error) {
		spng_plte copy = *plte;
		error = spng_set_plte(ctx, &copy);
	}
	error = error ? error : spng_encode_image(ctx, pixels.data(), pixels.size(), SPNG_FMT_PNG,
	                              SPNG_ENCODE_FINALIZE);
	size_t size = 0;
	void *png = error ? nullptr : spng_get_png_buffer(ctx, &size, &error);
	spng_ctx_free(ctx);
	if (!png) {
		throw std::runtime_error(std::string("PNG not written: ") + spng_strerror(error));
	}
	zirn::Bytes bytes(static_cast<uint8_t *>(png), static_cast<uint8_t *>(png) + size);
	free(png);
	return bytes;
}

ColorMapObject *colourMap(const zirn::Palette &palette) {
	GifColorType colours[256];
	// The palette is flat, three bytes a colour: colour 2 is bytes 6, 7 and 8.
	for (int i = 0; i < 256; ++i) {
		colours[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
	}
	return GifMakeMapObject(256, colours);
}

// giflib's write callback: UserData is the vector given to EGifOpen, and returning n reports that
// every byte was taken.
int appendBytes(GifFileType *gif, const GifByteType *bytes, int n) {
	auto *out = static_cast<zirn::Bytes *>(gif->UserData);
	out->insert(out->end(), bytes, bytes + n);
	return n;
}

} // namespace

zirn::Bytes rgbPng(int width, int height, const zirn::Bytes &rgb) {
	return pngOf({width, height, SPNG_COLOR_TYPE_TRUECOLOR, 8}, rgb);
}

zirn::Bytes pngOf(const PngKind &kind, const zirn::Bytes &rows, const zirn::Palette &palette,
                  int entries) {
	spng_ihdr ihdr{};
	ihdr.width = uint32_t(kind.width);
	ihdr.height = uint32_t(kind.height);
	ihdr.bit_depth = uint8_t(kind.bitDepth);
	ihdr.color_type = uint8_t(kind.colourType);
	ihdr.interlace_method = kind.interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE;
	spng_plte plte{};
	plte.n_entries = uint32_t(entries);
	for (int i = 0; i < entries; ++i) {
		plte.entries[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2], 0};
	}
	// Only an indexed PNG gets the palette; for other colour types the table built above is left
	// out of the file.
	return encodePng(ihdr, rows, kind.colourType == SPNG_COLOR_TYPE_INDEXED ? &plte : nullptr);
}

zirn::Bytes indexedPng(int width, int height, const zirn::Bytes &indices,
                       const zirn::Palette &palette, int entries, int bitDepth) {
	// Rows of packed indices, the first in the high bits, each row starting
	// on a byte.
	const size_t stride = (size_t(width) * bitDepth + 7) / 8;
	zirn::Bytes packed(stride * height);
	for (int y = 0; y < height; ++y) {
		for (int x = 0; x < width; ++x) {
			// With 2 bits an index, x = 5 starts at bit 10: byte 1, shifted left by 8 - 2 - 2 = 4.
			// The bits are ORed into zeroed bytes, so an index of 1 << bitDepth or more would
			// spill over its neighbour or be cut off.
			const size_t bit = size_t(x) * bitDepth;
			packed[y * stride + bit / 8] |=
			    uint8_t(indices[size_t(y) * width + x] << (8 - bitDepth - bit % 8));
		}
	}
	return pngOf({width, height, SPNG_COLOR_TYPE_INDEXED, bitDepth}, packed, palette, entries);
}

zirn::Bytes animatedGif(int width, int height, const zirn::Palette &global, int background,
                        const std::vector<GifImage> &images) {
	// out must outlive gif, since appendBytes writes to it until EGifCloseFile returns.
	zirn::Bytes out;
	int error = 0;
	GifFileType *gif = EGifOpen(&out, appendBytes, &error);
	if (!gif) {
		throw std::runtime_error("GIF not opened");
	}
	EGifSetGifVersion(gif, true);
	ColorMapObject *map = colourMap(global);
	bool ok = EGifPutScreenDesc(gif, width, height, 8, background, map) == GIF_OK;
	// giflib keeps its own copy of the table, so this one is freed whether or not the call
	// succeeded.
	GifFreeMapObject(map);
	for (const GifImage &image : images) {
		GraphicsControlBlock gcb{};
		gcb.DisposalMode = image.disposal;
		gcb.TransparentColor = image.transparent < 0 ? NO_TRANSPARENT_COLOR : image.transparent;
		gcb.DelayTime = image.delay;
		GifByteType extension[4];
		const size_t length = EGifGCBToExtension(&gcb, extension);
		// Once ok is false no later extension, descriptor or line is written, but the loop still
		// runs on and frees each local table. The extension comes before its image because it
		// applies to the next one.
		ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension) == GIF_OK;
		ColorMapObject *local = image.localColours ? colourMap(image.colours) : nullptr;
		// giflib forgets, without freeing it, the copy of the table an image
		// before had when one without a table of its own follows.
		if (!local && gif->Image.ColorMap) {
			GifFreeMapObject(gif->Image.ColorMap);
			gif->Image.ColorMap = nullptr;
		}
		ok = ok && EGifPutImageDesc(gif, image.left, image.top, image.width, image.height, false,
		                            local) == GIF_OK;
		if (local) {
			GifFreeMapObject(local);
		}
		for (int y = 0; ok && y < image.height; ++y) {
			auto *row = const_cast<GifPixelType *>(image.indices.data() + size_t(y) * image.width);
			ok = EGifPutLine(gif, row, image.width) == GIF_OK;
		}
	}
	// The close stands before ok in the condition so that it runs after a failure too, releasing
	// gif.
	ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
	if (!ok) {
		throw std::runtime_error("GIF not written");
	}
	return out;
}

void writeFile(const std::string &path, const zirn::Bytes &bytes) {
	FILE *f = fopen(path.c_str(), "wb");
	// fclose is checked as well, because buffered bytes may fail to reach the disk only then.
	if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
		throw std::runtime_error("cannot write " + path);
	}
}

} // namespace zirntest
