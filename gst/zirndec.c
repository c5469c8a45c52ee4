/* SPDX-License-Identifier: MIT */
/*
 * zirndec: a ZIRN movie in, raw video out, through libzirn.
 *
 * Upstream that can be pulled from (filesrc, typefind over it) gives a
 * seekable stream: libzirn reads through gst_pad_pull_range, and seeks go to
 * the exact frame through zirn_seek. Upstream that only pushes (fdsrc, a
 * network source) gives bytes that collect in an adapter; libzirn reads them
 * from a task of the source pad, which waits for more as it needs them, and
 * chain waits while more than PUSH_BUFFER_BYTES are unread, so a movie of
 * any length plays in bounded memory, from the start, without seeking.
 *
 * Every frame is shown for 40 ms, whatever the header's ticks say: frame n
 * has the timestamp n x 40 ms.
 */
#include "movieheader.h"
#include "zirndec.h"

#include <string.h>

/* Turns a stream of bytes into timed video buffers, with one loop function, zirn_dec_loop, doing
   the work in both scheduling modes. Activating the sink pad picks the mode, and with it the pad
   whose task runs the loop and the callbacks that feed libzirn. A turn of the loop opens and
   negotiates if needed, applies a pending seek and sends at most one frame. The object lock guards
   the segment and frame counters that seeks and queries share with the task; push_lock guards the
   adapter, and its one condition wakes both reader and chain. reset_stream needs the task to be
   stopped. */
GST_DEBUG_CATEGORY_STATIC(zirn_dec_debug);
#define GST_CAT_DEFAULT zirn_dec_debug

/* In nanoseconds, as GStreamer counts time. It has to agree with the 25/1 framerate in the source
   template: 25 x 40 ms is one second. */
#define FRAME_DURATION (40 * GST_MSECOND)
/* 2 MiB, the limit on both sides of the adapter: chain waits at this level, and push_read never
   waits for more than this. If push_read waited for more, each could wait for the other without
   end. */
#define PUSH_BUFFER_BYTES (2u << 20)
#define READ_BLOCK_BYTES (64u << 10)
/* One saved state per 25 frames is one per second of video at 40 ms a frame. */
#define SEEK_STATE_FRAMES 25

#define OUTPUT_FORMATS "{ RGB8P, RGB, BGRx, RGBx }"

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-zirn"));

static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE(OUTPUT_FORMATS)
                                            ", framerate = (fraction) 25/1"));

/* Besides registering the type, the macro declares gst_zirn_dec_parent_class, used below to chain
   up, and expects functions named gst_zirn_dec_class_init and gst_zirn_dec_init. */
G_DEFINE_TYPE(GstZirnDec, gst_zirn_dec, GST_TYPE_ELEMENT)

/* ---- What the decoder met in a frame, in zirn check's words ---- */

typedef struct {
	/* The flag as it appears in the mask from zirn_frame_problems, and as it is remembered in
	   reported_problems. */
	guint32 bit;
	/* The short name, for the debug log and the warning's debug text; the longer wording below
	   goes into the message itself. */
	const char *kind;
	const char *what;
} ProblemWords;

/* report_problems walks the table from the top, so the warnings for one frame come out in this
   order. A flag without a row here would pass unreported. */
static const ProblemWords problem_words[] = {
    {ZIRN_PROBLEM_PAYLOAD_TOO_LARGE, "payload-too-large",
     "a frame payload larger than the image (the rest is skipped)"},
    {ZIRN_PROBLEM_FILE_ENDS_INSIDE_HEADER, "file-ends-inside-header",
     "the file ends inside the header or the sound chunk"},
    {ZIRN_PROBLEM_FILE_ENDS_INSIDE_RECORD, "file-ends-inside-record",
     "the file ends inside a record (its frame chunk)"},
    {ZIRN_PROBLEM_PALETTE_CUT_SHORT, "palette-cut-short", "the file ends inside a palette"},
    {ZIRN_PROBLEM_FILE_ENDS_EARLY, "file-ends-early",
     "the file ends before frames_count records"},
    {ZIRN_PROBLEM_BYTES_AFTER_LAST_RECORD, "bytes-after-last-record",
     "bytes after the last record"},
    {ZIRN_PROBLEM_UNKNOWN_FRAME_TYPE, "unknown-frame-type", "a frame type with no decoder"},
    {ZIRN_PROBLEM_ZLIB_FAILED, "zlib-failed", "the zlib stream fails or is cut short"},
    {ZIRN_PROBLEM_ZLIB_WRONG_SIZE, "zlib-wrong-size",
     "it inflates to fewer bytes than the coded image, or to more than there is room for"},
    {ZIRN_PROBLEM_UNKNOWN_BLOCK_CODE, "unknown-block-code", "type-13 blocks of unknown codes"},
    {ZIRN_PROBLEM_STREAM_PAST_PAYLOAD, "stream-past-payload",
     "a type-13 stream placed past the inflated payload"},
    {ZIRN_PROBLEM_STREAM_RAN_OUT, "stream-ran-out",
     "a type-13 stream shorter than its codes consume"},
    {ZIRN_PROBLEM_MOTION_OUTSIDE_IMAGE, "motion-outside-image",
     "motion blocks or quarters whose source lies outside the previous image"},
    {ZIRN_PROBLEM_SLOT3_BEFORE_FOUR_COLORS, "slot3-before-four-colors",
     "a three-colour block selecting slot 3 before any four-colour block of its frame"},
    {ZIRN_PROBLEM_BLOCK_SIZE_NOT_MULTIPLE_OF_4, "block-size-not-multiple-of-4",
     "type 13 in a movie whose coded size is not a multiple of 4"},
    {ZIRN_PROBLEM_NO_WORK_IMAGE, "no-work-image", "no memory for the block decoder's image"},
};

/* Posts a warning for each kind of damage the first time a frame shows it:
 * a movie damaged all through says so once a kind, not once a frame. */
static void report_problems(GstZirnDec *self, guint64 frame, gboolean at_end, guint32 problems)
{
	gchar *where = at_end ? g_strdup("at its end")
	                      : g_strdup_printf("frame %" G_GUINT64_FORMAT, frame);
	for (size_t i = 0; i < G_N_ELEMENTS(problem_words); ++i) {
		const ProblemWords *p = &problem_words[i];
		if (!(problems & p->bit)) {
			continue;
		}
		/* The debug log gets every occurrence; the warning below is posted once per kind until
		   reset_stream clears the mask. A frame with two kinds, one of them reported earlier,
		   gives two log lines and one warning. */
		GST_DEBUG_OBJECT(self, "%s: %s", where, p->kind);
		if (self->reported_problems & p->bit) {
			continue;
		}
		self->reported_problems |= p->bit;
		GST_ELEMENT_WARNING(self, STREAM, DECODE, ("The movie is damaged: %s: %s", where, p->what),
		                    ("%s", p->kind));
	}
	g_free(where);
}

/* ---- The movie's bytes, as libzirn reads them ---- */

static void drop_read_block(GstZirnDec *self)
{
	/* The block stays mapped for as long as it is kept, so it is unmapped before its reference
	   goes. Clearing the pointer makes a second call do nothing. */
	if (self->block) {
		gst_buffer_unmap(self->block, &self->block_map);
		gst_buffer_unref(self->block);
		self->block = NULL;
	}
}

/* The movie is read in pieces of a few bytes (tags, sizes) between
 * payloads: each read that is not served from the last block pulled pulls
 * one of READ_BLOCK_BYTES, or the whole of a larger read. */
static int64_t pull_read(void *user, void *buffer, size_t count)
{
	GstZirnDec *self = user;
	if (count == 0) {
		return 0;
	}
	/* The block is usable only if the read position lies inside it; after a seek the position may
	   be before or beyond it. */
	if (self->block && self->offset >= self->block_offset &&
	    self->offset < self->block_offset + self->block_map.size) {
		const gsize at = (gsize)(self->offset - self->block_offset);
		/* A read that crosses the end of the block is answered short. With a block of 65536 bytes
		   from offset 0 and the position at 65530, a request for 15 bytes gets 6, and the next
		   call, at 65536, pulls a new block. */
		const gsize n = MIN(count, self->block_map.size - at);
		memcpy(buffer, self->block_map.data + at, n);
		self->offset += n;
		return (int64_t)n;
	}
	drop_read_block(self);
	const gsize wanted = MAX(count, (gsize)READ_BLOCK_BYTES);
	/* gst_pad_pull_range takes a guint length, so a larger size_t request is clamped rather than
	   left to wrap to a small number. */
	const guint length = wanted > G_MAXUINT ? G_MAXUINT : (guint)wanted;
	GstBuffer *got = NULL;
	const GstFlowReturn flow = gst_pad_pull_range(self->sinkpad, self->offset, length, &got);
	/* End of file is reported to libzirn as a read of 0 bytes, failure as -1. */
	if (flow == GST_FLOW_EOS) {
		return 0;
	}
	if (flow != GST_FLOW_OK) {
		/* The callback can only return -1, so the reason is kept here; open_decoder and
		   decode_frame look at it to tell a flush, which ends quietly, from a real error. */
		self->read_flow = flow;
		return -1;
	}
	if (!gst_buffer_map(got, &self->block_map, GST_MAP_READ)) {
		gst_buffer_unref(got);
		self->read_flow = GST_FLOW_ERROR;
		return -1;
	}
	/* The block takes over both the reference and the mapping, which drop_read_block releases
	   later. */
	self->block = got;
	self->block_offset = self->offset;
	/* Upstream may return less than was asked for near the end of the file, so the copy is limited
	   by what arrived. */
	const gsize n = MIN(count, self->block_map.size);
	memcpy(buffer, self->block_map.data, n);
	self->offset += n;
	return (int64_t)n;
}

/* Only notes the position: nothing is pulled until the next pull_read, which may still find it
   inside the block it holds. An offset past the end is not refused here; the read there reports
   the end. */
static int pull_seek(void *user, uint64_t offset)
{
	GstZirnDec *self = user;
	self->offset = offset;
	return 0;
}

/* Waits until the adapter holds what is asked for (or as much as it may
 * hold), the stream has ended, or the element is flushing. */
static int64_t push_read(void *user, void *buffer, size_t count)
{
	GstZirnDec *self = user;
	/* Capped at the level where chain stops adding bytes, so the wait below can be satisfied. A
	   larger request is answered with what the adapter holds once the cap is reached. */
	const gsize wanted = MIN(count, (gsize)PUSH_BUFFER_BYTES);
	g_mutex_lock(&self->push_lock);
	/* Each condition is tested again after every wake, since the same condition variable also
	   signals chain and wake-ups can be spurious. */
	while (!self->push_flushing && !self->push_eos &&
	       gst_adapter_available(self->adapter) < wanted) {
		g_cond_wait(&self->push_cond, &self->push_lock);
	}
	/* Flushing is tested before any bytes are handed out, so the task ends promptly even if the
	   adapter is full. */
	if (self->push_flushing) {
		g_mutex_unlock(&self->push_lock);
		self->read_flow = GST_FLOW_FLUSHING;
		return -1;
	}
	/* After the end of the stream this is whatever remains, and finally 0, which libzirn takes as
	   the end of the file. The adapter may hold more than was waited for, so the full count is
	   used here. */
	const gsize n = MIN(count, gst_adapter_available(self->adapter));
	if (n > 0) {
		gst_adapter_copy(self->adapter, buffer, 0, n);
		gst_adapter_flush(self->adapter, n);
	}
	/* Room has been made: chain may be waiting for it. */
	g_cond_broadcast(&self->push_cond);
	g_mutex_unlock(&self->push_lock);
	return (int64_t)n;
}

/* ---- Opening, caps, segments ---- */

/* libzirn keeps as many saved states for seeking as its budget holds, as
 * often as every other frame in a short movie, and saving them costs more
 * than decoding. A state every second of frames is enough: a seek then
 * decodes at most 24 frames on from one. The budget for that, from the
 * header's size and frame count, within the library's own. */
static guint64 seek_index_bytes(GstZirnDec *self, guint64 most)
{
	GstBuffer *header = NULL;
	/* Pulled directly rather than through pull_read, so the read position and the kept block stay
	   as open_decoder set them. On failure or a short header the library's own budget is used, and
	   opening the movie then reports what is wrong. */
	if (gst_pad_pull_range(self->sinkpad, 0, MOVIE_HEADER_BYTES, &header) != GST_FLOW_OK) {
		return most;
	}
	guint8 bytes[MOVIE_HEADER_BYTES];
	const gsize n = gst_buffer_extract(header, 0, bytes, sizeof bytes);
	gst_buffer_unref(header);
	if (n < sizeof bytes) {
		return most;
	}
	const guint64 frames = movie_header_u16(bytes, MOVIE_FRAMES_OFFSET);
	const guint64 pixels = (guint64)movie_header_u16(bytes, MOVIE_WIDTH_OFFSET) *
	                       movie_header_u16(bytes, MOVIE_HEIGHT_OFFSET);
	/* A state holds two images and a little more. */
	const guint64 state = 2 * pixels + 4096;
	/* The extra one covers the start and any part of a second left over. For 100 frames of 320 x
	   200, a state is 2 x 64000 + 4096 = 132096 bytes and there are 100 / 25 + 1 = 5 of them, so
	   the budget is 660480 bytes unless the library's is smaller. */
	return MIN(most, (frames / SEEK_STATE_FRAMES + 1) * state);
}

static GstFlowReturn open_decoder(GstZirnDec *self)
{
	static const zirn_io pull_io = {sizeof(zirn_io), pull_read, pull_seek};
	/* Without a seek callback libzirn has to read the movie straight through, which is all that
	   pushed bytes allow. */
	static const zirn_io push_io = {sizeof(zirn_io), push_read, NULL};
	int status = ZIRN_OK;
	/* Cleared before opening, so that a value left by an earlier read is not mistaken for the
	   reason this open failed. */
	self->read_flow = GST_FLOW_OK;
	self->offset = 0;
	zirn_options options;
	zirn_options_init(&options);
	if (self->pull_mode) {
		options.seek_index_bytes = seek_index_bytes(self, options.seek_index_bytes);
	}
	self->decoder =
	    zirn_open_callbacks(self->pull_mode ? &pull_io : &push_io, self, &options, &status);
	if (!self->decoder) {
		/* A flush or shutdown during opening makes the read fail too, but it says nothing about
		   the movie, so no error is posted for it. */
		if (self->read_flow == GST_FLOW_FLUSHING) {
			return GST_FLOW_FLUSHING;
		}
		GST_ELEMENT_ERROR(self, STREAM, DEMUX, ("This is not a movie that can be played: %s",
		                                        zirn_strerror(status)),
		                  ("zirn_open_callbacks: %d", status));
		return GST_FLOW_ERROR;
	}
	memset(&self->info, 0, sizeof self->info);
	/* The structure carries its own size, which has to be filled in before zirn_get_info sees it. */
	self->info.size = sizeof self->info;
	zirn_get_info(self->decoder, &self->info);
	if (self->info.width == 0 || self->info.height == 0) {
		GST_ELEMENT_ERROR(self, STREAM, DEMUX,
		                  ("The movie's images are %u x %u pixels: there is nothing to show",
		                   self->info.width, self->info.height),
		                  (NULL));
		/* Closed and cleared, because run_once takes a decoder that is not NULL as one opened
		   successfully. */
		zirn_close(self->decoder);
		self->decoder = NULL;
		return GST_FLOW_ERROR;
	}
	/* Queries read these from other threads; from here on duration and position can be answered. */
	GST_OBJECT_LOCK(self);
	self->have_info = TRUE;
	self->frame_count = self->info.frame_count;
	self->next_frame = 0;
	GST_OBJECT_UNLOCK(self);
	GST_INFO_OBJECT(self, "%ux%u, %u frames", self->info.width, self->info.height,
	                self->info.frame_count);
	return GST_FLOW_OK;
}

/* Upstream's own stream-start is dropped in zirn_dec_sink_event, so this one takes its place. It
   goes out once per stream, before any other event, and reset_stream allows it again. */
static void push_stream_start(GstZirnDec *self)
{
	gchar *id = gst_pad_create_stream_id(self->srcpad, GST_ELEMENT_CAST(self), NULL);
	GstEvent *event = gst_event_new_stream_start(id);
	g_free(id);
	gst_event_set_group_id(event, gst_util_group_id_next());
	gst_pad_push_event(self->srcpad, event);
	self->sent_stream_start = TRUE;
}

/* The movie's size and rate in the first format downstream takes. */
static GstFlowReturn negotiate(GstZirnDec *self)
{
	GstCaps *ours = gst_pad_get_pad_template_caps(self->srcpad);
	ours = gst_caps_make_writable(ours);
	gst_caps_set_simple(ours, "width", G_TYPE_INT, (gint)self->info.width, "height", G_TYPE_INT,
	                    (gint)self->info.height, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1,
	                    NULL);
	/* Cleared first, so that after a failure the next turn of the loop negotiates again even
	   though gst_pad_check_reconfigure has already cleared the pad's mark. */
	self->negotiated = FALSE;
	/* The answer is what downstream accepts out of our formats at this size. An empty answer means
	   there is no common format; it has to be caught before fixating, which needs caps that are
	   not empty. */
	GstCaps *caps = gst_pad_peer_query_caps(self->srcpad, ours);
	gst_caps_unref(ours);
	if (gst_caps_is_empty(caps)) {
		gst_caps_unref(caps);
		return GST_FLOW_NOT_NEGOTIATED;
	}
	caps = gst_caps_fixate(caps);
	const gboolean ok = gst_video_info_from_caps(&self->vinfo, caps) &&
	                    gst_pad_set_caps(self->srcpad, caps);
	GST_DEBUG_OBJECT(self, "negotiated %" GST_PTR_FORMAT, caps);
	gst_caps_unref(caps);
	if (!ok) {
		return GST_FLOW_NOT_NEGOTIATED;
	}
	/* RGB8P is decoded straight into the output buffer; the other formats need a place for the
	   palette indices first. The image size is fixed until reset_stream frees this, so one
	   allocation serves all later frames and renegotiations. */
	if (GST_VIDEO_INFO_FORMAT(&self->vinfo) != GST_VIDEO_FORMAT_RGB8P && !self->indices) {
		self->indices = g_try_malloc((gsize)self->info.width * self->info.height);
		if (!self->indices) {
			GST_ELEMENT_ERROR(self, RESOURCE, FAILED,
			                  ("No memory for a frame of %u x %u pixels", self->info.width,
			                   self->info.height),
			                  (NULL));
			return GST_FLOW_ERROR;
		}
	}
	self->negotiated = TRUE;
	return GST_FLOW_OK;
}

static void push_tags(GstZirnDec *self)
{
	GstTagList *tags = gst_tag_list_new(GST_TAG_CONTAINER_FORMAT, "ZIRN", GST_TAG_VIDEO_CODEC,
	                                    "ZIRN palettised video", NULL);
	gst_tag_list_set_scope(tags, GST_TAG_SCOPE_GLOBAL);
	gst_pad_push_event(self->srcpad, gst_event_new_tag(tags));
}

/* ---- Decoding a frame into a buffer ---- */

static void indices_to_bgrx(const guint8 *indices, const guint8 *palette, guint32 width,
                            guint32 height, guint8 *out, gint out_stride)
{
	/* The 256 colours are put into output byte order once per frame, so each pixel costs one
	   lookup and a 4-byte copy. A palette entry of 10, 20, 30 becomes the bytes 30, 20, 10, 255. */
	guint8 colours[256][4];
	for (int i = 0; i < 256; ++i) {
		colours[i][0] = palette[3 * i + 2];
		colours[i][1] = palette[3 * i + 1];
		colours[i][2] = palette[3 * i];
		colours[i][3] = 255;
	}
	for (guint32 y = 0; y < height; ++y) {
		const guint8 *row = indices + (gsize)y * width;
		/* Output rows are out_stride bytes apart, which may be more than 4 x width; the index rows
		   are packed at exactly width bytes. */
		guint8 *to = out + (gsize)y * out_stride;
		for (guint32 x = 0; x < width; ++x) {
			memcpy(to + 4 * x, colours[row[x]], 4);
		}
	}
}

/* The palette plane of RGB8P: 256 colours as native-endian 0xAARRGGBB. */
static void fill_palette_plane(const guint8 *palette, guint32 *plane)
{
	/* Built by shifts, so the value is right in either byte order. The entry 10, 20, 30 gives
	   0xff0a141e. */
	for (int i = 0; i < 256; ++i) {
		plane[i] = 0xff000000u | ((guint32)palette[3 * i] << 16) |
		           ((guint32)palette[3 * i + 1] << 8) | palette[3 * i + 2];
	}
}

/* Decodes the next frame into frame's planes; returns what zirn_decode_next
 * did. */
static int decode_into(GstZirnDec *self, GstVideoFrame *frame, int *palette_changed)
{
	const guint32 w = self->info.width, h = self->info.height;
	const GstVideoFormat format = GST_VIDEO_FRAME_FORMAT(frame);
	if (format == GST_VIDEO_FORMAT_RGB8P) {
		const int status = zirn_decode_next(self->decoder, GST_VIDEO_FRAME_PLANE_DATA(frame, 0),
		                                    GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0), self->palette,
		                                    palette_changed);
		if (status == ZIRN_OK) {
			/* Written for every frame, changed or not, since each output buffer is a new one with
			   a palette plane of its own. */
			fill_palette_plane(self->palette, GST_VIDEO_FRAME_PLANE_DATA(frame, 1));
		}
		return status;
	}
	const int status =
	    zirn_decode_next(self->decoder, self->indices, w, self->palette, palette_changed);
	if (status != ZIRN_OK) {
		return status;
	}
	guint8 *out = GST_VIDEO_FRAME_PLANE_DATA(frame, 0);
	const gint stride = GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0);
	if (format == GST_VIDEO_FORMAT_BGRx) {
		indices_to_bgrx(self->indices, self->palette, w, h, out, stride);
		return ZIRN_OK;
	}
	return zirn_to_rgb(self->indices, w, self->palette, w, h, out, (size_t)stride,
	                   format == GST_VIDEO_FORMAT_RGB ? ZIRN_RGB24 : ZIRN_RGBA32);
}

static GstFlowReturn decode_frame(GstZirnDec *self, gboolean discont)
{
	/* Taken before decoding, so it names the frame about to be decoded; messages, timestamps and
	   next_frame are all derived from it. */
	const guint64 number = zirn_current_frame(self->decoder);
	GstBuffer *buffer = gst_buffer_new_allocate(NULL, GST_VIDEO_INFO_SIZE(&self->vinfo), NULL);
	GstVideoFrame frame;
	if (!buffer || !gst_video_frame_map(&frame, &self->vinfo, buffer, GST_MAP_WRITE)) {
		if (buffer) {
			gst_buffer_unref(buffer);
		}
		GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("No memory for an output frame"), (NULL));
		return GST_FLOW_ERROR;
	}
	int palette_changed = 0;
	const int status = decode_into(self, &frame, &palette_changed);
	/* Unmapped on every path before the buffer is either dropped or pushed: downstream must not
	   receive it while it is still mapped for writing. */
	gst_video_frame_unmap(&frame);
	/* Comes before the status is looked at, so damage is also reported for a frame that fails and
	   for the end of the file. */
	report_problems(self, number, status == ZIRN_END, zirn_frame_problems(self->decoder));
	if (status != ZIRN_OK) {
		gst_buffer_unref(buffer);
		if (status == ZIRN_END) {
			return GST_FLOW_EOS;
		}
		if (self->read_flow == GST_FLOW_FLUSHING) {
			return GST_FLOW_FLUSHING;
		}
		GST_ELEMENT_ERROR(self, STREAM, DECODE,
		                  ("Frame %" G_GUINT64_FORMAT " cannot be decoded: %s", number,
		                   zirn_strerror(status)),
		                  ("zirn_decode_next: %d", status));
		return GST_FLOW_ERROR;
	}
	/* Frame 75 starts at 3 s and ends at 3.04 s. The offsets carry the frame number, as is usual
	   for raw video. */
	GST_BUFFER_PTS(buffer) = number * FRAME_DURATION;
	GST_BUFFER_DTS(buffer) = GST_BUFFER_PTS(buffer);
	GST_BUFFER_DURATION(buffer) = FRAME_DURATION;
	GST_BUFFER_OFFSET(buffer) = number;
	GST_BUFFER_OFFSET_END(buffer) = number + 1;
	if (discont) {
		GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
	}
	/* Updated before the push, which takes ownership of the buffer and may block for as long as
	   downstream likes. The lock is released first, so that queries can be answered meanwhile. */
	GST_OBJECT_LOCK(self);
	self->next_frame = number + 1;
	self->segment.position = GST_BUFFER_PTS(buffer);
	GST_OBJECT_UNLOCK(self);
	return gst_pad_push(self->srcpad, buffer);
}

/* ---- The decoding task ---- */

/* Goes to the frame a seek asked for, if any, and sends the segment that
 * follows it (or the first one). */
static GstFlowReturn apply_seek(GstZirnDec *self, gboolean *discont)
{
	/* The request is taken and cleared in one step, so each seek is carried out once. Events are
	   pushed after unlocking: a handler downstream may query this element, and the object lock is
	   not recursive. */
	GST_OBJECT_LOCK(self);
	const gint64 frame = self->seek_frame;
	self->seek_frame = -1;
	GstEvent *segment = NULL;
	if (self->need_segment) {
		segment = gst_event_new_segment(&self->segment);
		if (self->seqnum) {
			gst_event_set_seqnum(segment, self->seqnum);
		}
		self->need_segment = FALSE;
	}
	GST_OBJECT_UNLOCK(self);
	if (frame >= 0) {
		/* The clamp keeps a very distant target out of range; a plain cast would turn frame
		   4294967296 into frame 0. */
		const int status = zirn_seek(self->decoder, (uint32_t)MIN(frame, (gint64)G_MAXUINT32));
		if (status == ZIRN_E_RANGE) {
			/* A target past the last frame is a normal end, not an error. The segment still goes
			   out, so that the end that follows belongs to the new segment. */
			if (segment) {
				gst_pad_push_event(self->srcpad, segment);
			}
			return GST_FLOW_EOS;
		}
		if (status != ZIRN_OK) {
			if (segment) {
				gst_event_unref(segment);
			}
			GST_ELEMENT_ERROR(self, STREAM, DECODE,
			                  ("Cannot go to frame %" G_GINT64_FORMAT ": %s", frame,
			                   zirn_strerror(status)),
			                  ("zirn_seek: %d", status));
			return GST_FLOW_ERROR;
		}
		*discont = TRUE;
	}
	if (segment) {
		gst_pad_push_event(self->srcpad, segment);
	}
	return GST_FLOW_OK;
}

/* The stop time is exclusive. With a stop at 100 ms, the frames at 0, 40 and 80 ms are sent, and
   frame 3, at 120 ms, is not. Without a valid stop the movie runs to its end. */
static gboolean past_segment_stop(GstZirnDec *self)
{
	GST_OBJECT_LOCK(self);
	const gboolean past = GST_CLOCK_TIME_IS_VALID(self->segment.stop) &&
	                      self->next_frame * FRAME_DURATION >= self->segment.stop;
	GST_OBJECT_UNLOCK(self);
	return past;
}

/* Follows the order GStreamer asks for: stream-start, caps, segment, then tags and buffers. Any
   result other than GST_FLOW_OK makes zirn_dec_loop pause the task. */
static GstFlowReturn run_once(GstZirnDec *self)
{
	GstFlowReturn flow = GST_FLOW_OK;
	if (!self->sent_stream_start) {
		push_stream_start(self);
	}
	const gboolean opening = self->decoder == NULL;
	if (opening) {
		flow = open_decoder(self);
		if (flow != GST_FLOW_OK) {
			return flow;
		}
	}
	if (!self->negotiated || gst_pad_check_reconfigure(self->srcpad)) {
		flow = negotiate(self);
		if (flow != GST_FLOW_OK) {
			return flow;
		}
	}
	/* The first buffer after opening is marked as a discontinuity; apply_seek sets the mark after
	   a seek. */
	gboolean discont = opening;
	flow = apply_seek(self, &discont);
	if (flow != GST_FLOW_OK) {
		return flow;
	}
	if (opening) {
		/* After the segment: tags belong to one. */
		push_tags(self);
	}
	if (past_segment_stop(self)) {
		return GST_FLOW_EOS;
	}
	return decode_frame(self, discont);
}

/* The end of the frames, or of a segment seek's stretch of them. */
static void push_end(GstZirnDec *self)
{
	GST_OBJECT_LOCK(self);
	const gboolean segment_seek = (self->segment.flags & GST_SEGMENT_FLAG_SEGMENT) != 0;
	/* Without a stop, the end is that of the last frame sent: 100 frames give 4 s. */
	const GstClockTime stop = GST_CLOCK_TIME_IS_VALID(self->segment.stop)
	                              ? self->segment.stop
	                              : self->next_frame * FRAME_DURATION;
	const guint32 seqnum = self->seqnum;
	GST_OBJECT_UNLOCK(self);
	GstEvent *event;
	/* A segment seek ends with a segment-done message and event instead of EOS, so that the
	   application can queue another seek and play on without a gap. */
	if (segment_seek) {
		GstMessage *message =
		    gst_message_new_segment_done(GST_OBJECT_CAST(self), GST_FORMAT_TIME, (gint64)stop);
		if (seqnum) {
			gst_message_set_seqnum(message, seqnum);
		}
		gst_element_post_message(GST_ELEMENT_CAST(self), message);
		event = gst_event_new_segment_done(GST_FORMAT_TIME, (gint64)stop);
	} else {
		event = gst_event_new_eos();
	}
	if (seqnum) {
		gst_event_set_seqnum(event, seqnum);
	}
	gst_pad_push_event(self->srcpad, event);
}

static void zirn_dec_loop(gpointer user)
{
	GstZirnDec *self = user;
	const GstFlowReturn flow = run_once(self);
	if (flow == GST_FLOW_OK) {
		return;
	}
	GST_DEBUG_OBJECT(self, "pausing: %s", gst_flow_get_name(flow));
	/* Called from inside the task itself: it marks the task paused, and this turn still finishes
	   normally. Flushing does nothing more downstream, since whoever flushes also restarts or
	   stops the task. */
	gst_pad_pause_task(self->task_pad);
	if (flow == GST_FLOW_EOS) {
		push_end(self);
	} else if (flow == GST_FLOW_ERROR) {
		/* An error of ours, already posted; or downstream's, posted by it. */
		gst_pad_push_event(self->srcpad, gst_event_new_eos());
	} else if (flow == GST_FLOW_NOT_LINKED || flow < GST_FLOW_EOS) {
		GST_ELEMENT_FLOW_ERROR(self, flow);
		gst_pad_push_event(self->srcpad, gst_event_new_eos());
	}
	g_mutex_lock(&self->push_lock);
	/* Chain returns this to upstream from now on, and the broadcast releases a chain call that is
	   waiting for room this task will no longer make. */
	self->task_flow = flow;
	g_cond_broadcast(&self->push_cond);
	g_mutex_unlock(&self->push_lock);
}

/* ---- Push mode: bytes from upstream ---- */

static void start_push_task(GstZirnDec *self)
{
	/* A paused task must not be resumed by the next buffer or by EOS, which gst_pad_start_task
	   would do, so it is started once per stream. reset_stream permits the next start. */
	if (!self->task_started) {
		self->task_started = TRUE;
		gst_pad_start_task(self->srcpad, zirn_dec_loop, self, NULL);
	}
}

static GstFlowReturn zirn_dec_chain(GstPad *pad, GstObject *parent, GstBuffer *buffer)
{
	(void)pad;
	GstZirnDec *self = GST_ZIRN_DEC(parent);
	g_mutex_lock(&self->push_lock);
	/* The level is tested before adding, so the adapter can exceed the limit by at most one
	   buffer. The task's result is tested too: once the task has stopped, nobody would make room. */
	while (!self->push_flushing && self->task_flow == GST_FLOW_OK &&
	       gst_adapter_available(self->adapter) >= PUSH_BUFFER_BYTES) {
		g_cond_wait(&self->push_cond, &self->push_lock);
	}
	GstFlowReturn flow = self->push_flushing ? GST_FLOW_FLUSHING : self->task_flow;
	if (flow == GST_FLOW_OK) {
		/* The adapter takes over the buffer's reference; on any other result chain still owns it
		   and has to drop it. */
		gst_adapter_push(self->adapter, buffer);
		g_cond_broadcast(&self->push_cond);
	} else {
		gst_buffer_unref(buffer);
	}
	g_mutex_unlock(&self->push_lock);
	if (flow == GST_FLOW_OK) {
		start_push_task(self);
	}
	return flow;
}

static void set_push_flushing(GstZirnDec *self, gboolean flushing)
{
	g_mutex_lock(&self->push_lock);
	self->push_flushing = flushing;
	g_cond_broadcast(&self->push_cond);
	g_mutex_unlock(&self->push_lock);
}

/* Back to the start of a new byte stream: after a flush upstream, or when
 * the element stops. */
static void reset_stream(GstZirnDec *self)
{
	/* The decoder, block and indices are released without a lock, so no task may be running:
	   callers stop it first, or call this before the pads are activated or after they are
	   deactivated. */
	if (self->decoder) {
		zirn_close(self->decoder);
		self->decoder = NULL;
	}
	drop_read_block(self);
	g_free(self->indices);
	self->indices = NULL;
	self->sent_stream_start = FALSE;
	self->negotiated = FALSE;
	self->reported_problems = 0;
	g_mutex_lock(&self->push_lock);
	gst_adapter_clear(self->adapter);
	self->push_eos = FALSE;
	self->task_flow = GST_FLOW_OK;
	self->task_started = FALSE;
	g_mutex_unlock(&self->push_lock);
	GST_OBJECT_LOCK(self);
	gst_segment_init(&self->segment, GST_FORMAT_TIME);
	self->need_segment = TRUE;
	self->seqnum = 0;
	/* Frame 0 is a valid target, so -1 stands for no seek pending. */
	self->seek_frame = -1;
	self->have_info = FALSE;
	self->frame_count = 0;
	self->next_frame = 0;
	GST_OBJECT_UNLOCK(self);
}

static gboolean zirn_dec_sink_event(GstPad *pad, GstObject *parent, GstEvent *event)
{
	GstZirnDec *self = GST_ZIRN_DEC(parent);
	switch (GST_EVENT_TYPE(event)) {
	case GST_EVENT_CAPS:
	case GST_EVENT_SEGMENT:
	case GST_EVENT_STREAM_START:
		/* Bytes in, frames out: the element sends its own. */
		gst_event_unref(event);
		return TRUE;
	case GST_EVENT_EOS:
		g_mutex_lock(&self->push_lock);
		self->push_eos = TRUE;
		g_cond_broadcast(&self->push_cond);
		g_mutex_unlock(&self->push_lock);
		/* An empty stream still needs the task, to say that it is no movie. */
		start_push_task(self);
		gst_event_unref(event);
		return TRUE;
	case GST_EVENT_FLUSH_START:
		/* Wakes push_read and chain first; the event sent on then frees a push that is blocked
		   downstream. */
		set_push_flushing(self, TRUE);
		return gst_pad_push_event(self->srcpad, event);
	case GST_EVENT_FLUSH_STOP:
		/* The order matters: flushing stays set until the task has stopped, or push_read could go
		   back to waiting and the stop would never return. The bytes that follow are read as a new
		   movie, from its header. */
		gst_pad_stop_task(self->srcpad);
		reset_stream(self);
		set_push_flushing(self, FALSE);
		return gst_pad_push_event(self->srcpad, event);
	default:
		return gst_pad_event_default(pad, parent, event);
	}
}

/* ---- Seeking, queries ---- */

static gboolean do_seek(GstZirnDec *self, GstEvent *event)
{
	gdouble rate;
	GstFormat format;
	GstSeekFlags flags;
	GstSeekType start_type, stop_type;
	gint64 start, stop;
	gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
	if (format != GST_FORMAT_TIME || rate <= 0.0 || !self->pull_mode) {
		GST_DEBUG_OBJECT(self, "refusing a seek: only forward in time, pulling from upstream");
		return FALSE;
	}
	const gboolean flush = (flags & GST_SEEK_FLAG_FLUSH) != 0;
	const guint32 seqnum = gst_event_get_seqnum(event);
	/* Either way the loop has to let go of the stream lock taken below. A flush makes a blocked
	   push return at once; without one, the task is paused and the frame in progress finishes
	   first. */
	if (flush) {
		GstEvent *start_flush = gst_event_new_flush_start();
		gst_event_set_seqnum(start_flush, seqnum);
		gst_pad_push_event(self->srcpad, start_flush);
	} else {
		gst_pad_pause_task(self->sinkpad);
	}
	/* Once this is held the loop is not running, so the segment and the task's result can be
	   replaced between two frames. */
	GST_PAD_STREAM_LOCK(self->sinkpad);

	GST_OBJECT_LOCK(self);
	GstSegment segment = self->segment;
	gst_segment_do_seek(&segment, rate, format, flags, start_type, (guint64)start, stop_type,
	                    (guint64)stop, NULL);
	/* Every frame can be gone to: the segment starts where the frame that
	 * shows at the asked time starts. */
	const guint64 frame = segment.position / FRAME_DURATION;
	/* A seek to 1.01 s gives 1010 / 40 = 25, so the segment starts at 1 s, with frame 25. */
	segment.start = segment.position = segment.time = frame * FRAME_DURATION;
	self->segment = segment;
	self->seek_frame = (gint64)frame;
	self->next_frame = frame;
	self->need_segment = TRUE;
	/* Kept for the segment and for the end event, so that the application can match both to this
	   seek. */
	self->seqnum = seqnum;
	GST_OBJECT_UNLOCK(self);
	GST_DEBUG_OBJECT(self, "seek to frame %" G_GUINT64_FORMAT, frame);

	if (flush) {
		/* TRUE resets the running time, so the new segment plays from the present moment. */
		GstEvent *stop_flush = gst_event_new_flush_stop(TRUE);
		gst_event_set_seqnum(stop_flush, seqnum);
		gst_pad_push_event(self->srcpad, stop_flush);
	}
	if (flags & GST_SEEK_FLAG_SEGMENT) {
		GstMessage *message = gst_message_new_segment_start(
		    GST_OBJECT_CAST(self), GST_FORMAT_TIME, (gint64)segment.start);
		gst_message_set_seqnum(message, seqnum);
		gst_element_post_message(GST_ELEMENT_CAST(self), message);
	}
	g_mutex_lock(&self->push_lock);
	self->task_flow = GST_FLOW_OK;
	g_mutex_unlock(&self->push_lock);
	/* Starts the task again whether the seek, the flush or an earlier end of the movie had paused
	   it. */
	gst_pad_start_task(self->sinkpad, zirn_dec_loop, self, NULL);
	GST_PAD_STREAM_UNLOCK(self->sinkpad);
	return TRUE;
}

static gboolean zirn_dec_src_event(GstPad *pad, GstObject *parent, GstEvent *event)
{
	GstZirnDec *self = GST_ZIRN_DEC(parent);
	if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
		/* do_seek does not consume the event, so it is released here; gst_pad_event_default takes
		   it over instead. */
		const gboolean done = do_seek(self, event);
		gst_event_unref(event);
		return done;
	}
	return gst_pad_event_default(pad, parent, event);
}

/* A time or a frame count from a number of frames. */
static gboolean frames_in(GstFormat format, guint64 frames, gint64 *value)
{
	/* Three frames are 120000000 ns in the time format, or 3 in the default format. Bytes and
	   other formats are refused. */
	if (format == GST_FORMAT_TIME) {
		*value = (gint64)(frames * FRAME_DURATION);
		return TRUE;
	}
	if (format == GST_FORMAT_DEFAULT) {
		*value = (gint64)frames;
		return TRUE;
	}
	return FALSE;
}

static gboolean zirn_dec_src_query(GstPad *pad, GstObject *parent, GstQuery *query)
{
	GstZirnDec *self = GST_ZIRN_DEC(parent);
	GstFormat format;
	gint64 value;
	/* Queries arrive on any thread, so the values are copied together and the lock is released
	   before the query is answered. */
	GST_OBJECT_LOCK(self);
	const gboolean have_info = self->have_info;
	const guint64 frames = self->frame_count;
	const guint64 position = self->segment.position / FRAME_DURATION;
	const gboolean pull_mode = self->pull_mode;
	GST_OBJECT_UNLOCK(self);
	switch (GST_QUERY_TYPE(query)) {
	case GST_QUERY_DURATION:
		gst_query_parse_duration(query, &format, NULL);
		if (!have_info || !frames_in(format, frames, &value)) {
			return FALSE;
		}
		gst_query_set_duration(query, format, value);
		return TRUE;
	case GST_QUERY_POSITION:
		/* The start of the frame last sent, or of the one a seek went to. */
		gst_query_parse_position(query, &format, NULL);
		if (!have_info || !frames_in(format, position, &value)) {
			return FALSE;
		}
		gst_query_set_position(query, format, value);
		return TRUE;
	case GST_QUERY_SEEKING:
		gst_query_parse_seeking(query, &format, NULL, NULL, NULL);
		if (format != GST_FORMAT_TIME) {
			return FALSE;
		}
		/* Before the header has been read the end is unknown, which is given as -1; in push mode
		   the query still succeeds, but says that seeking is not possible. */
		gst_query_set_seeking(query, format, pull_mode, 0,
		                      have_info ? (gint64)(frames * FRAME_DURATION) : -1);
		return TRUE;
	default:
		return gst_pad_query_default(pad, parent, query);
	}
}

/* ---- Pads and states ---- */

static gboolean zirn_dec_sink_activate(GstPad *pad, GstObject *parent)
{
	(void)parent;
	GstQuery *query = gst_query_new_scheduling();
	gboolean pull = FALSE;
	if (gst_pad_peer_query(pad, query)) {
		/* Pulling alone is not enough: libzirn jumps about in the file, so upstream must be
		   seekable as well. If the query fails, push mode is used. */
		pull = gst_query_has_scheduling_mode_with_flags(query, GST_PAD_MODE_PULL,
		                                                GST_SCHEDULING_FLAG_SEEKABLE);
	}
	gst_query_unref(query);
	GST_INFO_OBJECT(pad, "upstream %s", pull ? "can be pulled from: seekable" : "pushes");
	return gst_pad_activate_mode(pad, pull ? GST_PAD_MODE_PULL : GST_PAD_MODE_PUSH, TRUE);
}

static gboolean zirn_dec_sink_activate_mode(GstPad *pad, GstObject *parent, GstPadMode mode,
                                            gboolean active)
{
	GstZirnDec *self = GST_ZIRN_DEC(parent);
	if (mode == GST_PAD_MODE_PULL) {
		if (!active) {
			return gst_pad_stop_task(pad);
		}
		/* Both fields are set before the task starts, because its first turn reads them to choose
		   the callbacks and to know which pad to pause. */
		self->pull_mode = TRUE;
		self->task_pad = self->sinkpad;
		return gst_pad_start_task(pad, zirn_dec_loop, self, NULL);
	}
	if (mode == GST_PAD_MODE_PUSH) {
		if (!active) {
			/* As on the source pad, the waiting reader is woken before its task is stopped. */
			set_push_flushing(self, TRUE);
			return gst_pad_stop_task(self->srcpad);
		}
		self->pull_mode = FALSE;
		self->task_pad = self->srcpad;
		/* No task is started yet: the first buffer or EOS does that, so the reader starts with
		   something to look at. */
		set_push_flushing(self, FALSE);
		return TRUE;
	}
	return FALSE;
}

/* The push-mode task waits for bytes in the source pad's task: wake it
 * before the pad stops, or the pad would wait for it forever. */
static gboolean zirn_dec_src_activate_mode(GstPad *pad, GstObject *parent, GstPadMode mode,
                                           gboolean active)
{
	GstZirnDec *self = GST_ZIRN_DEC(parent);
	if (mode != GST_PAD_MODE_PUSH) {
		return FALSE;
	}
	if (active) {
		return TRUE;
	}
	set_push_flushing(self, TRUE);
	return gst_pad_stop_task(pad);
}

static GstStateChangeReturn zirn_dec_change_state(GstElement *element, GstStateChange transition)
{
	GstZirnDec *self = GST_ZIRN_DEC(element);
	/* The parent's change_state activates the pads on the way up and deactivates them on the way
	   down. Resetting before the one and after the other keeps reset_stream away from a running
	   task. */
	if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
		reset_stream(self);
	}
	const GstStateChangeReturn result =
	    GST_ELEMENT_CLASS(gst_zirn_dec_parent_class)->change_state(element, transition);
	if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
		reset_stream(self);
	}
	return result;
}

/* Runs when the last reference is gone, so no locks are taken. The parent's finalize comes last
   because it frees the instance these fields live in. */
static void zirn_dec_finalize(GObject *object)
{
	GstZirnDec *self = GST_ZIRN_DEC(object);
	if (self->decoder) {
		zirn_close(self->decoder);
	}
	drop_read_block(self);
	g_free(self->indices);
	g_object_unref(self->adapter);
	g_mutex_clear(&self->push_lock);
	g_cond_clear(&self->push_cond);
	G_OBJECT_CLASS(gst_zirn_dec_parent_class)->finalize(object);
}

static void gst_zirn_dec_class_init(GstZirnDecClass *klass)
{
	GObjectClass *object_class = G_OBJECT_CLASS(klass);
	GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
	GST_DEBUG_CATEGORY_INIT(zirn_dec_debug, "zirndec", 0, "ZIRN movie decoder");
	object_class->finalize = zirn_dec_finalize;
	element_class->change_state = zirn_dec_change_state;
	gst_element_class_add_static_pad_template(element_class, &sink_template);
	gst_element_class_add_static_pad_template(element_class, &src_template);
	gst_element_class_set_static_metadata(
	    element_class, "ZIRN movie decoder", "Codec/Demuxer/Decoder/Video",
	    "Decodes ZIRN movies (8-bit palettised frames) to raw video", "zirn");
}

static void gst_zirn_dec_init(GstZirnDec *self)
{
	self->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
	gst_pad_set_activate_function(self->sinkpad, zirn_dec_sink_activate);
	gst_pad_set_activatemode_function(self->sinkpad, zirn_dec_sink_activate_mode);
	gst_pad_set_chain_function(self->sinkpad, zirn_dec_chain);
	gst_pad_set_event_function(self->sinkpad, zirn_dec_sink_event);
	gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);

	self->srcpad = gst_pad_new_from_static_template(&src_template, "src");
	gst_pad_set_activatemode_function(self->srcpad, zirn_dec_src_activate_mode);
	gst_pad_set_event_function(self->srcpad, zirn_dec_src_event);
	gst_pad_set_query_function(self->srcpad, zirn_dec_src_query);
	/* Once caps are set, a caps query on this pad answers with them instead of the whole template. */
	gst_pad_use_fixed_caps(self->srcpad);
	gst_element_add_pad(GST_ELEMENT(self), self->srcpad);

	/* Gives the loop a valid pad to pause from the start; activating the sink pad sets the one
	   that matches the mode. */
	self->task_pad = self->srcpad;
	self->adapter = gst_adapter_new();
	g_mutex_init(&self->push_lock);
	g_cond_init(&self->push_cond);
	/* Fields not set here start as zero, since GObject clears the instance: no decoder, no block,
	   nothing sent. The segment, seek_frame and need_segment need other starting values. */
	gst_segment_init(&self->segment, GST_FORMAT_TIME);
	self->seek_frame = -1;
	self->need_segment = TRUE;
}
