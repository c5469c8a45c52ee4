/* SPDX-License-Identifier: MIT */
/*
 * The zirn plugin: a type finder for ZIRN movies and zirndec, both of rank
 * primary, so that decodebin, playbin and gst-discoverer use them without
 * being told.
 */
#include "movieheader.h"
#include "zirndec.h"

#include <string.h>

#ifndef ZIRN_PLUGIN_VERSION
#define ZIRN_PLUGIN_VERSION "0.1"
#endif
/* The source package GST_PLUGIN_DEFINE names. */
#define PACKAGE "zirn"

static void zirn_type_find(GstTypeFind *find, gpointer user)
{
	(void)user;
	const guint8 *magic = gst_type_find_peek(find, 0, 4);
	if (!magic || memcmp(magic, "ZIRN", 4) != 0) {
		return;
	}
	const guint8 *header = gst_type_find_peek(find, 0, MOVIE_HEADER_BYTES);
	if (!header) {
		/* Cut inside its header: zirndec will say so. */
		gst_type_find_suggest_empty_simple(find, GST_TYPE_FIND_LIKELY, "video/x-zirn");
		return;
	}
	const gint width = (gint)movie_header_u16(header, MOVIE_WIDTH_OFFSET);
	const gint height = (gint)movie_header_u16(header, MOVIE_HEIGHT_OFFSET);
	gst_type_find_suggest_simple(find, GST_TYPE_FIND_MAXIMUM, "video/x-zirn", "width",
	                             G_TYPE_INT, width, "height", G_TYPE_INT, height, NULL);
}

static gboolean plugin_init(GstPlugin *plugin)
{
	GstCaps *caps = gst_caps_new_empty_simple("video/x-zirn");
	const gboolean found = gst_type_find_register(plugin, "video/x-zirn", GST_RANK_PRIMARY,
	                                              zirn_type_find, "zirn", caps, NULL, NULL);
	gst_caps_unref(caps);
	return found &&
	       gst_element_register(plugin, "zirndec", GST_RANK_PRIMARY, GST_TYPE_ZIRN_DEC);
}

/* The macro leaves the descriptor's padding to the zero of a static. */
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zirn,
                  "ZIRN movies: type finding and decoding to raw video", plugin_init,
                  ZIRN_PLUGIN_VERSION, "MIT/X11", "zirn", "zirn")
