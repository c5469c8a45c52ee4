#include "pngwriter.h"

#include <spng.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace zirn {

namespace {

struct ContextDeleter {
	void operator()(spng_ctx *ctx) const { spng_ctx_free(ctx); }
};

void check(int error, const char *what) {
	if (error != 0) {
		throw std::runtime_error(std::string("PNG ") + what + ": " + spng_strerror(error));
	}
}

} // namespace

std::vector<uint8_t> encodeIndexedPng(const uint8_t *pixels, uint32_t width, uint32_t height,
                                      const uint8_t *palette) {
	std::unique_ptr<spng_ctx, ContextDeleter> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
	if (!ctx) {
		throw std::bad_alloc();
	}
	check(spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1), "buffer");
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

	const size_t bytes = size_t(width) * height;
	check(spng_encode_image(ctx.get(), pixels, bytes, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE),
	      "encoding");
	size_t length = 0;
	int error = 0;
	void *png = spng_get_png_buffer(ctx.get(), &length, &error);
	check(error, "buffer");
	std::vector<uint8_t> out(static_cast<uint8_t *>(png), static_cast<uint8_t *>(png) + length);
	free(png);
	return out;
}

} // namespace zirn
