/* SPDX-License-Identifier: MIT */
/* The movie header as the type finder and zirndec peek at it, before
 * libzirn reads it: "ZIRN", flags (1 byte), frames_count (2), ticks (4),
 * width (2), height (2), big-endian. */
#ifndef GST_ZIRN_MOVIE_HEADER_H
#define GST_ZIRN_MOVIE_HEADER_H

#include <glib.h>

#define MOVIE_HEADER_BYTES 15
#define MOVIE_FRAMES_OFFSET 5
#define MOVIE_WIDTH_OFFSET 11
#define MOVIE_HEIGHT_OFFSET 13

/* Byte by byte: GStreamer's GST_READ_UINT16_BE may load a misaligned word. */
static inline guint movie_header_u16(const guint8 *header, gsize offset)
{
	return (guint)header[offset] << 8 | header[offset + 1];
}

#endif
