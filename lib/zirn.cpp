// SPDX-License-Identifier: MIT
// The C API over zirn::lib::Decoder: every entry point catches whatever the
// C++ below it throws and turns it into a status.
#include "zirn.h"

#include "decoder.h"
#include "resourcelimits.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#define ZIRN_API extern "C" __attribute__((visibility("default")))

// zirn_decoder stays incomplete: a handle is a zirn::lib::Decoder, so that
// nothing of the decoder's insides is part of the ABI.
namespace {

zirn::lib::Decoder &decoderOf(zirn_decoder *d) { return *reinterpret_cast<zirn::lib::Decoder *>(d); }
const zirn::lib::Decoder &decoderOf(const zirn_decoder *d) {
	return *reinterpret_cast<const zirn::lib::Decoder *>(d);
}

// The defaults are the core's, which the zirn commands use too.
using zirn::DEFAULT_MAX_MEMORY;
using zirn::DEFAULT_MAX_PIXELS;
using zirn::DEFAULT_SEEK_INDEX_BYTES;
constexpr uint32_t FRAME_MS = 40;

// The sizes of the structs' first versions: a caller built against them
// passes these, one built against a later zirn.h more.
constexpr size_t OPTIONS_V0 = offsetof(zirn_options, seek_index_bytes) + sizeof(uint64_t);
constexpr size_t INFO_V0 = offsetof(zirn_info, has_sound) + sizeof(int);
constexpr size_t IO_V0 = offsetof(zirn_io, seek) + sizeof(zirn_io::seek);

void setStatus(int *status, int value) {
	if (status) {
		*status = value;
	}
}

// The limits of `options` (null: the defaults); false when it is too
// small to be a zirn_options.
bool optionsOf(const zirn_options *options, zirn::lib::Options &limits) {
	zirn_options o;
	zirn_options_init(&o);
	if (options) {
		if (options->size < OPTIONS_V0) {
			return false;
		}
		memcpy(&o, options, std::min(options->size, sizeof o));
	}
	limits.maxPixels = o.max_pixels;
	limits.maxMemory = o.max_memory;
	limits.seekIndexBytes = o.seek_index_bytes;
	limits.findProblems = o.find_problems != 0;
	return true;
}

// The status of the exception being handled. Below the C API only memory
// that cannot be had is expected to throw; anything else (a broken invariant
// of the core, zirn::InvariantBroken) is a fault of the library.
int statusOfException() {
	try {
		throw;
	} catch (const std::bad_alloc &) {
		return ZIRN_E_NO_MEMORY;
	} catch (...) {
		return ZIRN_E_INTERNAL;
	}
}

// Makes a decoder with the options' limits and opens it with `open`;
// null, with the reason in *status, when either fails.
template <class Open>
zirn_decoder *openWith(const zirn_options *options, int *status, Open open) {
	zirn::lib::Options limits;
	if (!optionsOf(options, limits)) {
		setStatus(status, ZIRN_E_ARGUMENT);
		return nullptr;
	}
	zirn::lib::Decoder *d = nullptr;
	try {
		d = new zirn::lib::Decoder(limits);
		const int result = open(*d);
		setStatus(status, result);
		if (result == ZIRN_OK) {
			return reinterpret_cast<zirn_decoder *>(d);
		}
	} catch (...) {
		setStatus(status, statusOfException());
	}
	delete d;
	return nullptr;
}

// Runs a call of `d` that returns a status. What it throws stops the
// decoder for good: it may have been half-way through a frame.
template <class Call> int guarded(zirn::lib::Decoder &d, Call call) {
	try {
		return call();
	} catch (...) {
		const int status = statusOfException();
		d.stop(status);
		return status;
	}
}

} // namespace

ZIRN_API void zirn_options_init(zirn_options *options) {
	if (!options) {
		return;
	}
	options->size = sizeof(zirn_options);
	options->max_pixels = DEFAULT_MAX_PIXELS;
	options->max_memory = DEFAULT_MAX_MEMORY;
	options->seek_index_bytes = DEFAULT_SEEK_INDEX_BYTES;
	options->find_problems = 1;
}

ZIRN_API zirn_decoder *zirn_open_file(const char *path, const zirn_options *options, int *status) {
	if (!path) {
		setStatus(status, ZIRN_E_ARGUMENT);
		return nullptr;
	}
	return openWith(options, status, [&](zirn::lib::Decoder &d) { return d.openFile(path); });
}

ZIRN_API zirn_decoder *zirn_open_memory(const void *data, size_t size, const zirn_options *options,
                                        int *status) {
	if (!data && size > 0) {
		setStatus(status, ZIRN_E_ARGUMENT);
		return nullptr;
	}
	return openWith(options, status,
	                [&](zirn::lib::Decoder &d) { return d.openMemory(data, size); });
}

ZIRN_API zirn_decoder *zirn_open_callbacks(const zirn_io *io, void *user,
                                           const zirn_options *options, int *status) {
	if (!io || io->size < IO_V0 || !io->read) {
		setStatus(status, ZIRN_E_ARGUMENT);
		return nullptr;
	}
	::ByteSource source;
	source.user = user;
	source.read = io->read;
	source.seek = io->seek;
	return openWith(options, status, [&](zirn::lib::Decoder &d) {
		return d.openSource(source, io->seek != nullptr);
	});
}

ZIRN_API void zirn_close(zirn_decoder *decoder) { delete reinterpret_cast<zirn::lib::Decoder *>(decoder); }

ZIRN_API int zirn_get_info(const zirn_decoder *decoder, zirn_info *info) {
	if (!decoder || !info || info->size < INFO_V0) {
		return ZIRN_E_ARGUMENT;
	}
	const zirn::MovieInfo &m = decoderOf(decoder).movie().info();
	info->width = m.width;
	info->height = m.height;
	info->coded_height = m.codedHeight;
	info->scale_mode = m.scaleMode == SCALE_INTERLACED      ? ZIRN_SCALE_INTERLACED
	                   : m.scaleMode == SCALE_DOUBLE_HEIGHT ? ZIRN_SCALE_DOUBLE_HEIGHT
	                                                        : ZIRN_SCALE_NONE;
	info->frame_count = m.framesCount;
	info->ticks = m.ticksStored;
	info->frame_ms = FRAME_MS;
	info->has_sound = m.hasSound ? 1 : 0;
	return ZIRN_OK;
}

ZIRN_API int zirn_decode_next(zirn_decoder *decoder, uint8_t *indices, size_t stride,
                              uint8_t *palette, int *palette_changed) {
	if (!decoder) {
		return ZIRN_E_ARGUMENT;
	}
	zirn::lib::Decoder &d = decoderOf(decoder);
	return guarded(d, [&] {
		bool changed = false;
		const int status = d.decodeNext(indices, stride, palette, changed);
		if (palette_changed && status == ZIRN_OK) {
			*palette_changed = changed ? 1 : 0;
		}
		return status;
	});
}

ZIRN_API int zirn_seek(zirn_decoder *decoder, uint32_t frame) {
	if (!decoder) {
		return ZIRN_E_ARGUMENT;
	}
	zirn::lib::Decoder &d = decoderOf(decoder);
	return guarded(d, [&] { return d.seek(frame); });
}

ZIRN_API uint32_t zirn_current_frame(const zirn_decoder *decoder) {
	return decoder ? decoderOf(decoder).currentFrame() : 0;
}

ZIRN_API uint32_t zirn_frame_problems(const zirn_decoder *decoder) {
	return decoder ? decoderOf(decoder).problems() : 0;
}

ZIRN_API int zirn_to_rgb(const uint8_t *indices, size_t index_stride, const uint8_t *palette,
                         uint32_t width, uint32_t height, uint8_t *out, size_t out_stride,
                         int format) {
	const size_t bytes = format == ZIRN_RGB24 ? 3 : format == ZIRN_RGBA32 ? 4 : 0;
	const bool empty = width == 0 || height == 0;
	if (bytes == 0 || !palette || (!empty && (!indices || !out)) || index_stride < width ||
	    out_stride / bytes < width) {
		return ZIRN_E_ARGUMENT;
	}
	if (empty) {
		return ZIRN_OK;
	}
	for (uint32_t y = 0; y < height; ++y) {
		const uint8_t *row = indices + y * index_stride;
		uint8_t *o = out + y * out_stride;
		for (uint32_t x = 0; x < width; ++x, o += bytes) {
			memcpy(o, palette + 3 * row[x], 3);
			if (bytes == 4) {
				o[3] = 255;
			}
		}
	}
	return ZIRN_OK;
}

ZIRN_API const char *zirn_strerror(int status) {
	switch (status) {
	case ZIRN_OK:
		return "no error";
	case ZIRN_END:
		return "the end of the movie";
	case ZIRN_E_ARGUMENT:
		return "an invalid argument";
	case ZIRN_E_IO:
		return "the source cannot be opened, read or moved";
	case ZIRN_E_NOT_A_MOVIE:
		return "not a movie (it does not begin with \"ZIRN\")";
	case ZIRN_E_TRUNCATED:
		return "the movie ends inside its header";
	case ZIRN_E_TOO_LARGE:
		return "the movie's image is larger than the pixel limit";
	case ZIRN_E_NO_MEMORY:
		return "not enough memory (or more than the memory limit)";
	case ZIRN_E_RANGE:
		return "the frame is past the end of the movie";
	case ZIRN_E_NOT_SEEKABLE:
		return "the source cannot seek back";
	case ZIRN_E_INTERNAL:
		return "a fault inside libzirn (the decoder cannot go on)";
	default:
		return "an unknown status";
	}
}

ZIRN_API const char *zirn_version_string(void) { return ZIRN_VERSION_STRING; }
