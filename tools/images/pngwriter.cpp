// SPDX-License-Identifier: MIT
#include "pngwriter.h"

#include <spng.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace zirn {

namespace {

// Encodes 8-bit pictures as PNG bytes in memory through libspng. Both public functions keep one
// order: newEncoder makes a context, the header and any palette are set on it, and encoded runs
// the encoder and copies the result out. The error codes libspng returns go through check, which
// turns them into exceptions; the context's unique_ptr frees it on that way out too.
struct ContextDeleter {
	void operator()(spng_ctx *ctx) const { spng_ctx_free(ctx); }
};

void check(int error, const char *what) {
	if (error != 0) {
		throw std::runtime_error(std::string("PNG ") + what + ": " + spng_strerror(error));
	}
}

using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

Context newEncoder() {
	Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
	if (!ctx) {
		throw std::bad_alloc();
	}
	// The output has to be chosen before encoding starts; encoded relies on this choice when it
	// fetches the buffer.
	check(spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1), "buffer");
	return ctx;
}

// Encodes bytes of the image ctx's header describes and takes the PNG.
std::vector<uint8_t> encoded(spng_ctx *ctx, const uint8_t *pixels, size_t bytes) {
	// SPNG_FMT_PNG means the pixels are already laid out as the header says, so bytes must match
	// its size and colour type exactly.
	check(spng_encode_image(ctx, pixels, bytes, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), "encoding");
	size_t length = 0;
	int error = 0;
	void *png = spng_get_png_buffer(ctx, &length, &error);
	check(error, "buffer");
	std::vector<uint8_t> out(static_cast<uint8_t *>(png), static_cast<uint8_t *>(png) + length);
	// The fetched buffer is the caller's to release and comes from malloc, hence free and not
	// delete.
	free(png);
	return out;
}

} // namespace

std::vector<uint8_t> encodeIndexedPng(const uint8_t *pixels, uint32_t width, uint32_t height,
                                      const uint8_t *palette) {
	Context ctx = newEncoder();
	// Row filters do not help palette indices (their differences mean
	// nothing), and trying them costs time.
	check(spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING), "filter");

	spng_ihdr ihdr{};
	ihdr.width = width;
	ihdr.height = height;
	ihdr.bit_depth = 8;
	ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
	check(spng_set_ihdr(ctx.get(), &ihdr), "header");

	spng_plte plte{};
	plte.n_entries = 256;
	for (int i = 0; i < 256; ++i) {
		plte.entries[i].red = palette[3 * i];
		plte.entries[i].green = palette[3 * i + 1];
		plte.entries[i].blue = palette[3 * i + 2];
		plte.entries[i].alpha = 255;
	}
	check(spng_set_plte(ctx.get(), &plte), "palette");

	return encoded(ctx.get(), pixels, size_t(width) * height);
}

std::vector<uint8_t> encodeRgbPng(const uint8_t *rgb, uint32_t width, uint32_t height) {
	Context ctx = newEncoder();
	spng_ihdr ihdr{};
	ihdr.width = width;
	ihdr.height = height;
	ihdr.bit_depth = 8;
	ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
	check(spng_set_ihdr(ctx.get(), &ihdr), "header");
	// The cast comes first so that the product is formed in size_t and not in 32 bits.
	return encoded(ctx.get(), rgb, size_t(width) * height * 3);
}

} // namespace zirn
