/* SPDX-License-Identifier: MIT */
/* What the page needs beside libzirn's calls: opening with or without a
 * seek index, the movie's facts as plain numbers (so that the script does
 * not depend on the layout of libzirn's structs), and zlib's CRC-32 for the
 * self-check. */
#include "zirn.h"

#include <zlib.h>

/* A decoder on the bytes (which the caller keeps). A decoder that only goes
 * forward (the self-check, the walk for problems) needs no seek index: its
 * saved states would only cost memory and time. */
zirn_decoder *zirn_web_open(const void *data, size_t size, int seek_index, int *status) {
	zirn_options options;
	zirn_options_init(&options);
	if (!seek_index) {
		options.seek_index_bytes = 0;
	}
	return zirn_open_memory(data, size, &options, status);
}

/* Fills out[0..7] with width, height, coded height, scale mode, frame
 * count, the header's ticks, the pace in ms and whether there is sound. */
int zirn_web_info(const zirn_decoder *decoder, uint32_t *out) {
	zirn_info info = {sizeof info, 0, 0, 0, 0, 0, 0, 0, 0};
	const int status = zirn_get_info(decoder, &info);
	if (status != ZIRN_OK) {
		return status;
	}
	out[0] = info.width;
	out[1] = info.height;
	out[2] = info.coded_height;
	out[3] = (uint32_t)info.scale_mode;
	out[4] = info.frame_count;
	out[5] = info.ticks;
	out[6] = info.frame_ms;
	out[7] = (uint32_t)info.has_sound;
	return ZIRN_OK;
}

uint32_t zirn_web_crc32(const uint8_t *bytes, size_t size) {
	uLong crc = crc32(0L, Z_NULL, 0);
	while (size > 0) {
		const uInt step = size > 0x40000000u ? 0x40000000u : (uInt)size;
		crc = crc32(crc, bytes, step);
		bytes += step;
		size -= step;
	}
	return (uint32_t)crc;
}
