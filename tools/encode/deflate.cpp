// SPDX-License-Identifier: MIT
#include "deflate.h"

#include <libdeflate.h>
#include <zopfli/zopfli.h>

#include <array>
#include <cassert>
#include <cstdlib>
#include <memory>
#include <new>

namespace zirn {

namespace {

// Compresses a whole buffer into one zlib stream, with libdeflate or with zopfli. libdeflate
// compressors are reused from a per-thread cache, so calls on different threads share no state and
// need no lock; zopfli starts afresh at each call.
struct CompressorFree {
	void operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

// Making a compressor allocates its tables (megabytes at the high levels):
// each thread keeps one per level.
libdeflate_compressor *compressorFor(int level) {
	// Indexed by the level itself, 1 to 12, so entry 0 stays null. A thread's compressors are
	// freed when it ends.
	thread_local std::array<Compressor, 13> compressors;
	assert(level >= 1 && level <= 12);
	Compressor &c = compressors[size_t(level)];
	if (!c) {
		c.reset(libdeflate_alloc_compressor(level));
		if (!c) {
			throw std::bad_alloc();
		}
	}
	return c.get();
}

} // namespace

Bytes deflateZlib(const Bytes &raw, int level) {
	libdeflate_compressor *c = compressorFor(level);
	Bytes out(libdeflate_zlib_compress_bound(c, raw.size()));
	const size_t n = libdeflate_zlib_compress(c, raw.data(), raw.size(), out.data(), out.size());
	assert(n > 0); // the bound always suffices
	// The buffer was sized for the worst case; only the n bytes written are the stream.
	out.resize(n);
	return out;
}

Bytes zopfliZlib(const Bytes &raw, int iterations) {
	ZopfliOptions options;
	ZopfliInitOptions(&options);
	options.numiterations = iterations;
	// zopfli appends to the buffer it is given, so it must start null with size 0.
	unsigned char *out = nullptr;
	size_t outSize = 0;
	ZopfliCompress(&options, ZOPFLI_FORMAT_ZLIB, raw.data(), raw.size(), &out, &outSize);
	if (!out) {
		throw std::bad_alloc();
	}
	Bytes result(out, out + outSize);
	// zopfli allocates with malloc, hence free.
	free(out);
	return result;
}

} // namespace zirn
