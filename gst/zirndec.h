/* SPDX-License-Identifier: MIT */
/*
 * zirndec: reads a ZIRN movie and gives its shown frames as raw video, in
 * one element (the container holds nothing but the one video stream).
 */
#ifndef GST_ZIRN_DEC_H
#define GST_ZIRN_DEC_H

#include <gst/base/gstadapter.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <zirn.h>

G_BEGIN_DECLS

#define GST_TYPE_ZIRN_DEC (gst_zirn_dec_get_type())
G_DECLARE_FINAL_TYPE(GstZirnDec, gst_zirn_dec, GST, ZIRN_DEC, GstElement)

struct _GstZirnDec {
	GstElement parent;

	GstPad *sinkpad;
	GstPad *srcpad;
	/* The pad whose task decodes: the sink pad when pulling, the source
	 * pad when upstream pushes. */
	GstPad *task_pad;
	gboolean pull_mode;

	/* Used only by the streaming thread. */
	zirn_decoder *decoder;
	zirn_info info;
	guint64 offset;         /* pull mode: the next byte zirn reads */
	GstBuffer *block;       /* pull mode: the bytes pulled last, mapped */
	GstMapInfo block_map;
	guint64 block_offset;
	GstFlowReturn read_flow; /* why the last read of the movie failed */
	GstVideoInfo vinfo;
	gboolean negotiated; /* vinfo holds the caps set on the source pad */
	gboolean sent_stream_start;
	guint8 *indices; /* one frame of indices, for the RGB formats */
	guint8 palette[768];
	guint32 reported_problems; /* problem kinds already posted as warnings */

	/* Shared with seeks and queries, under the object lock. */
	GstSegment segment;
	gboolean need_segment;
	guint32 seqnum;
	gint64 seek_frame; /* the frame to seek to before the next, or -1 */
	gboolean have_info;
	guint32 frame_count;
	guint64 next_frame; /* the frame decoded next */

	/* Push mode: the bytes that arrived and are not read yet, under
	 * push_lock; chain waits while there are too many. */
	GMutex push_lock;
	GCond push_cond;
	GstAdapter *adapter;
	gboolean push_eos;
	gboolean push_flushing;
	gboolean task_started;
	GstFlowReturn task_flow; /* how the decoding task ended, told to upstream */
};

G_END_DECLS

#endif
