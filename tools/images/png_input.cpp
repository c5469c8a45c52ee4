// SPDX-License-Identifier: MIT
#include "png_input.h"

#include "limiterror.h"

#include <spng.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace zirn {

namespace {

using Context = std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)>;

// The PNG library's reason, for a person.
[[noreturn]] void failPng(const std::string &name, int error) {
	fail(name, std::string("is not a PNG that can be read: ") + spng_strerror(error));
}

void check(const std::string &name, int error) {
	if (error != 0) {
		failPng(name, error);
	}
}

// One row of indices of `depth` bits (1, 2, 4 or 8), packed most
// significant first, one byte each.
void unpackRow(const uint8_t *row, int width, int depth, uint8_t *to) {
	const unsigned mask = (1u << depth) - 1;
	for (int x = 0; x < width; ++x) {
		const size_t bit = size_t(x) * depth;
		const unsigned shift = 8 - depth - unsigned(bit % 8);
		to[x] = uint8_t((row[bit / 8] >> shift) & mask);
	}
}

// Indices packed as above, each row starting on a byte.
Bytes unpackIndices(const Bytes &packed, int width, int height, int depth) {
	const size_t stride = (size_t(width) * depth + 7) / 8;
	Bytes indices(size_t(width) * height);
	for (int y = 0; y < height; ++y) {
		unpackRow(packed.data() + size_t(y) * stride, width, depth, &indices[size_t(y) * width]);
	}
	return indices;
}

// RGBA pixels composed over black, as RGB.
void composeOverBlack(const uint8_t *rgba, size_t pixels, uint8_t *rgb) {
	for (size_t i = 0; i < pixels; ++i) {
		const unsigned alpha = rgba[4 * i + 3];
		for (int c = 0; c < 3; ++c) {
			rgb[3 * i + c] = uint8_t((rgba[4 * i + c] * alpha + 127) / 255);
		}
	}
}

// A PNG that is not interlaced is decoded a row at a time, each row straight
// into the picture: the peak is the picture's own bytes and one row. (An
// interlaced one comes in seven passes over the whole image, so it is
// decoded whole.) `take` receives each row and its number.
template <typename Take>
void decodeRows(spng_ctx *ctx, const std::string &name, int format, int flags, int height,
                Take take) {
	size_t size = 0;
	check(name, spng_decoded_image_size(ctx, format, &size));
	const size_t stride = height > 0 ? size / size_t(height) : 0;
	Bytes row(std::max<size_t>(stride, 1));
	check(name, spng_decode_image(ctx, nullptr, 0, format, flags | SPNG_DECODE_PROGRESSIVE));
	for (int y = 0; y < height; ++y) {
		const int error = spng_decode_row(ctx, row.data(), stride);
		if (error != 0 && !(error == SPNG_EOI && y == height - 1)) {
			failPng(name, error);
		}
		take(row.data(), y);
	}
}

bool interlaced(const spng_ihdr &ihdr) { return ihdr.interlace_method != SPNG_INTERLACE_NONE; }

Bytes decodeAs(spng_ctx *ctx, const std::string &name, int format, int flags) {
	size_t size = 0;
	check(name, spng_decoded_image_size(ctx, format, &size));
	Bytes out(size);
	check(name, spng_decode_image(ctx, out.data(), out.size(), format, flags));
	return out;
}

void readIndexed(spng_ctx *ctx, const std::string &name, const spng_ihdr &ihdr, Picture &p) {
	spng_plte plte{};
	check(name, spng_get_plte(ctx, &plte));
	for (uint32_t i = 0; i < plte.n_entries && i < 256; ++i) {
		p.palette[3 * i + 0] = plte.entries[i].red;
		p.palette[3 * i + 1] = plte.entries[i].green;
		p.palette[3 * i + 2] = plte.entries[i].blue;
	}
	p.indexed = true;
	if (!interlaced(ihdr)) {
		p.pixels.resize(p.pixelCount());
		decodeRows(ctx, name, SPNG_FMT_PNG, 0, p.height, [&](const uint8_t *row, int y) {
			unpackRow(row, p.width, ihdr.bit_depth, &p.pixels[size_t(y) * p.width]);
		});
		return;
	}
	const Bytes packed = decodeAs(ctx, name, SPNG_FMT_PNG, 0);
	const size_t stride = (size_t(p.width) * ihdr.bit_depth + 7) / 8;
	if (packed.size() < stride * p.height) {
		fail(name, "is not a PNG that can be read: its image is short");
	}
	p.pixels = unpackIndices(packed, p.width, p.height, ihdr.bit_depth);
}

void readTrueColour(spng_ctx *ctx, const std::string &name, const spng_ihdr &ihdr, Picture &p) {
	p.pixels.resize(p.pixelCount() * 3);
	if (!interlaced(ihdr)) {
		decodeRows(ctx, name, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS, p.height,
		           [&](const uint8_t *row, int y) {
			           composeOverBlack(row, size_t(p.width), &p.pixels[size_t(y) * p.width * 3]);
		           });
		return;
	}
	const Bytes rgba = decodeAs(ctx, name, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
	composeOverBlack(rgba.data(), p.pixelCount(), p.pixels.data());
}

} // namespace

bool looksLikePng(const Bytes &start) {
	static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
	return start.size() >= 8 && memcmp(start.data(), signature, 8) == 0;
}

Picture decodePng(const Bytes &file, const std::string &name, size_t maxPixels) {
	Context ctx(spng_ctx_new(0), spng_ctx_free);
	if (!ctx) {
		throw std::bad_alloc();
	}
	// Ancillary chunks are not needed: a broken one is dropped, not a reason to refuse the image.
	spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
	spng_set_image_limits(ctx.get(), 65535, 65535);
	spng_set_chunk_limits(ctx.get(), size_t(64) << 20, size_t(64) << 20);
	check(name, spng_set_png_buffer(ctx.get(), file.data(), file.size()));
	spng_ihdr ihdr{};
	check(name, spng_get_ihdr(ctx.get(), &ihdr));
	Picture p;
	p.width = int(ihdr.width);
	p.height = int(ihdr.height);
	Limits limits;
	limits.maxPixels = maxPixels;
	checkPixels(name, ihdr.width, ihdr.height, limits);
	if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
		readIndexed(ctx.get(), name, ihdr, p);
	} else {
		readTrueColour(ctx.get(), name, ihdr, p);
	}
	// The decoder stops once the image is complete; what follows it (the
	// checksum of the last image chunk, the end chunk) is read only here.
	check(name, spng_decode_chunks(ctx.get()));
	return p;
}

} // namespace zirn
