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

// Index `x` of a row of indices of `depth` bits (1, 2, 4 or 8), packed most
// significant first.
uint8_t packedIndex(const uint8_t *row, size_t x, int depth) {
	const unsigned mask = (1u << depth) - 1;
	const size_t bit = x * depth;
	const unsigned shift = 8 - depth - unsigned(bit % 8);
	return uint8_t((row[bit / 8] >> shift) & mask);
}

// An RGBA pixel composed over black, as RGB.
void composeOverBlack(const uint8_t *rgba, uint8_t *rgb) {
	const unsigned alpha = rgba[3];
	for (int c = 0; c < 3; ++c) {
		rgb[c] = uint8_t((rgba[c] * alpha + 127) / 255);
	}
}

// The columns of a row that one pass of the decoder fills: every column of
// an image that is not interlaced; of an interlaced one, those of its pass
// of seven (Adam7: every eighth column from 0, then from 4, every fourth
// from 2, and so on).
struct Columns {
	size_t first = 0;
	size_t step = 1;
};

Columns passColumns(const spng_ihdr &ihdr, int pass) {
	static const Columns adam7[7] = {{0, 8}, {4, 8}, {0, 4}, {2, 4}, {0, 2}, {1, 2}, {0, 1}};
	if (ihdr.interlace_method == SPNG_INTERLACE_NONE) {
		return {};
	}
	return adam7[pass];
}

// The image is decoded a row at a time, each row's pixels straight into the
// picture: the peak is the picture's own bytes and one row, for an
// interlaced image too (whose passes each bring some columns of some rows).
// take(row, y, columns) receives each row of `format` pixels, of which the
// given columns are the pass's, and the picture's row they belong to.
template <typename Take>
void decodeRows(spng_ctx *ctx, const std::string &name, const spng_ihdr &ihdr, int format,
                int flags, Take take) {
	size_t size = 0;
	check(name, spng_decoded_image_size(ctx, format, &size));
	const size_t stride = size / ihdr.height;
	Bytes row(std::max<size_t>(stride, 1));
	check(name, spng_decode_image(ctx, nullptr, 0, format, flags | SPNG_DECODE_PROGRESSIVE));
	// The last row of the image comes with SPNG_EOI; when the last pass
	// brings no row (an image of one row), the row info says it instead.
	for (int error = 0; error != SPNG_EOI;) {
		spng_row_info next{};
		error = spng_get_row_info(ctx, &next);
		if (error == SPNG_EOI) {
			break;
		}
		check(name, error);
		if (next.row_num >= ihdr.height || next.pass < 0 || next.pass > 6) {
			fail(name, "is not a PNG that can be read: its rows are out of order");
		}
		// A pass's pixels of fewer than 8 bits are merged into the bits
		// already in the row.
		std::fill(row.begin(), row.end(), 0);
		error = spng_decode_row(ctx, row.data(), stride);
		if (error != 0 && error != SPNG_EOI) {
			failPng(name, error);
		}
		take(row.data(), size_t(next.row_num), passColumns(ihdr, next.pass));
	}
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
	p.pixels.resize(p.pixelCount());
	const size_t width = size_t(p.width);
	decodeRows(ctx, name, ihdr, SPNG_FMT_PNG, 0,
	           [&](const uint8_t *row, size_t y, Columns columns) {
		           uint8_t *to = &p.pixels[y * width];
		           for (size_t x = columns.first; x < width; x += columns.step) {
			           to[x] = packedIndex(row, x, ihdr.bit_depth);
		           }
	           });
}

void readTrueColour(spng_ctx *ctx, const std::string &name, const spng_ihdr &ihdr, Picture &p) {
	p.pixels.resize(p.pixelCount() * 3);
	const size_t width = size_t(p.width);
	decodeRows(ctx, name, ihdr, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS,
	           [&](const uint8_t *row, size_t y, Columns columns) {
		           uint8_t *to = &p.pixels[y * width * 3];
		           for (size_t x = columns.first; x < width; x += columns.step) {
			           composeOverBlack(row + 4 * x, to + 3 * x);
		           }
	           });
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
