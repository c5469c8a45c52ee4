/* SPDX-License-Identifier: MIT */
/*
 * libzirn: decodes ZIRN movies (8-bit indexed frames with 256-colour
 * palettes) one shown frame at a time, exactly as zirnplay shows them.
 *
 *     int status;
 *     zirn_decoder *d = zirn_open_file("movie.zirn", NULL, &status);
 *     if (!d) { fprintf(stderr, "%s\n", zirn_strerror(status)); return 1; }
 *     zirn_info info = {0};
 *     info.size = sizeof info;
 *     zirn_get_info(d, &info);
 *     uint8_t *pixels = malloc((size_t)info.width * info.height), palette[768];
 *     int changed;
 *     while ((status = zirn_decode_next(d, pixels, info.width, palette, &changed)) == ZIRN_OK)
 *         show(pixels, palette, changed);  // one frame every info.frame_ms ms
 *     zirn_close(d);
 *
 * Every call returns a status (ZIRN_OK, ZIRN_END, or a negative ZIRN_E_*)
 * and never aborts, prints or keeps global state: decoders on different
 * threads need no locks. Structs that the caller fills or passes begin with
 * their size, so that later versions can add fields at the end.
 */
#ifndef ZIRN_H
#define ZIRN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version, as zirn_version_string returns it. */
#define ZIRN_VERSION_MAJOR 0
#define ZIRN_VERSION_MINOR 1

/* Statuses. */
#define ZIRN_OK 0
#define ZIRN_END 1                /* zirn_decode_next: every frame was decoded */
#define ZIRN_E_ARGUMENT (-1)      /* a null pointer, a size field too small, a stride below the width */
#define ZIRN_E_IO (-2)            /* the source cannot be opened, read or moved; after a read
                                     or seek callback failed, every later call returns it */
#define ZIRN_E_NOT_A_MOVIE (-3)   /* it does not begin with "ZIRN" */
#define ZIRN_E_TRUNCATED (-4)     /* it ends inside the 15 bytes of the movie header (a movie
                                     cut inside its sound chunk opens, see below) */
#define ZIRN_E_TOO_LARGE (-5)     /* its image is larger than zirn_options.max_pixels */
#define ZIRN_E_NO_MEMORY (-6)     /* more than zirn_options.max_memory, or the system had none */
#define ZIRN_E_RANGE (-7)         /* zirn_seek past the end (above frame_count) */
#define ZIRN_E_NOT_SEEKABLE (-8)  /* going back needs a source that can seek */
#define ZIRN_E_INTERNAL (-9)      /* a fault of the library itself (a check of its own code
                                     failed); decode_next and seek return it from then on */

/* Scale modes: how a half-height movie's stored rows are shown. */
#define ZIRN_SCALE_NONE 0
#define ZIRN_SCALE_INTERLACED 1    /* stored rows on even lines, colour 0 between */
#define ZIRN_SCALE_DOUBLE_HEIGHT 2 /* every stored row shown twice */

/* Pixel formats of zirn_to_rgb. */
#define ZIRN_RGB24 0  /* R, G, B */
#define ZIRN_RGBA32 1 /* R, G, B, 255 */

/* What the decoder met in a frame (zirn_frame_problems): the kinds that
 * `zirn check` reports, found by the same code while the frame is decoded.
 * Most belong to the frame whose record holds them. Two others:
 * FILE_ENDS_INSIDE_HEADER (the file ends inside the sound slot or chunk)
 * shows right after open and with frame 0; FILE_ENDS_EARLY (fewer records
 * than frame_count: the last image stays for the missing frames, as the
 * player shows it) and BYTES_AFTER_LAST_RECORD show once zirn_decode_next
 * has returned ZIRN_END. A damaged movie still decodes: a problem is never
 * an error status. */
#define ZIRN_PROBLEM_PAYLOAD_TOO_LARGE (1u << 0)
#define ZIRN_PROBLEM_FILE_ENDS_INSIDE_RECORD (1u << 1)
#define ZIRN_PROBLEM_PALETTE_CUT_SHORT (1u << 2)
#define ZIRN_PROBLEM_FILE_ENDS_EARLY (1u << 3)
#define ZIRN_PROBLEM_UNKNOWN_FRAME_TYPE (1u << 4)
#define ZIRN_PROBLEM_ZLIB_FAILED (1u << 5)
#define ZIRN_PROBLEM_ZLIB_WRONG_SIZE (1u << 6)
#define ZIRN_PROBLEM_UNKNOWN_BLOCK_CODE (1u << 7)
#define ZIRN_PROBLEM_STREAM_PAST_PAYLOAD (1u << 8)
#define ZIRN_PROBLEM_STREAM_RAN_OUT (1u << 9)
#define ZIRN_PROBLEM_MOTION_OUTSIDE_IMAGE (1u << 10)
#define ZIRN_PROBLEM_SLOT3_BEFORE_FOUR_COLORS (1u << 11)
#define ZIRN_PROBLEM_BLOCK_SIZE_NOT_MULTIPLE_OF_4 (1u << 12)
#define ZIRN_PROBLEM_NO_WORK_IMAGE (1u << 13)
#define ZIRN_PROBLEM_FILE_ENDS_INSIDE_HEADER (1u << 14)
#define ZIRN_PROBLEM_BYTES_AFTER_LAST_RECORD (1u << 15)

typedef struct zirn_decoder zirn_decoder;

/* Limits on what a movie may cost. zirn_options_init fills in the
 * defaults; a NULL options pointer means the defaults. A movie over a
 * limit is refused when it is opened, before its images are allocated. */
typedef struct zirn_options {
	size_t size;               /* sizeof(zirn_options) */
	uint64_t max_pixels;       /* largest width x height accepted (default 4096 x 4096);
	                              more: ZIRN_E_TOO_LARGE */
	uint64_t max_memory;       /* bytes the decoder may allocate in all (default 512 MiB):
	                              about 7 bytes a pixel for its images and the saved
	                              state of the movie's start, the rest for the seek index;
	                              less than the images need: ZIRN_E_NO_MEMORY */
	uint64_t seek_index_bytes; /* bytes of saved states kept for zirn_seek beyond the
	                              start's (default 128 MiB): one state every K frames,
	                              K as small as the budget allows, at least 50; the
	                              table of keyframes takes its share first (at most
	                              24 bytes a frame) */
	int find_problems;         /* 1 (the default): each frame's problems are found, as
	                              zirn check finds them (zirn_frame_problems); this costs
	                              up to half again the decoding time. 0: not looked for,
	                              zirn_frame_problems gives 0 */
} zirn_options;

/* A source of movie bytes. read returns the bytes it read, at most count
 * (fewer is fine: it is called again), 0 at the end, or -1 on an error;
 * seek moves to an offset from the start and returns 0, or -1 when it
 * cannot, without moving. seek may be NULL: the movie then plays from the
 * start, and zirn_seek can only go forward. The library reads a movie front
 * to back and seeks only in zirn_seek (or to skip data forward, where seek
 * is given). A callback that returns -1, or more than count, is an error:
 * ZIRN_E_IO from then on. */
typedef struct zirn_io {
	size_t size; /* sizeof(zirn_io) */
	int64_t (*read)(void *user, void *buffer, size_t count);
	int (*seek)(void *user, uint64_t offset);
} zirn_io;

/* The caller sets size (at least the size of this first version); the
 * library fills the fields that fit. */
typedef struct zirn_info {
	size_t size;           /* set by the caller: sizeof(zirn_info) */
	uint32_t width;        /* of the shown image */
	uint32_t height;       /* of the shown image */
	uint32_t coded_height; /* rows each frame stores: height / 2 when half-height */
	int scale_mode;        /* ZIRN_SCALE_* */
	uint32_t frame_count;  /* as the header gives it */
	uint32_t ticks;        /* the header's frame time, as stored (not used for pacing) */
	uint32_t frame_ms;     /* the pace: one frame every 40 ms */
	int has_sound;         /* the movie holds a sound chunk (it is not decoded) */
} zirn_info;

void zirn_options_init(zirn_options *options);

/* Each returns NULL on failure, with the reason in *status (status may be
 * NULL). open_memory does not copy: the bytes must outlive the decoder.
 * open_file reads a regular file with seeking; a pipe or FIFO plays
 * forward only, as a source without seek. The decoder keeps no other
 * reference to the path or the options. */
zirn_decoder *zirn_open_file(const char *path, const zirn_options *options, int *status);
zirn_decoder *zirn_open_memory(const void *data, size_t size, const zirn_options *options,
                               int *status);
zirn_decoder *zirn_open_callbacks(const zirn_io *io, void *user, const zirn_options *options,
                                  int *status);
void zirn_close(zirn_decoder *decoder);

int zirn_get_info(const zirn_decoder *decoder, zirn_info *info);

/* The next shown image, width x height palette indices, row by row, each
 * row `stride` bytes after the one before (stride >= width; the bytes
 * between rows are left alone), and the 256 colours it is shown in (768
 * bytes of R, G, B; palette may be NULL). *palette_changed (may be NULL) is
 * 1 when the colours differ from those of the frame decoded before (always
 * for the first frame after open or a seek), else 0. Returns ZIRN_OK,
 * ZIRN_END after the last frame (and again on every later call), or an
 * error: ZIRN_E_IO (the source failed), ZIRN_E_NO_MEMORY (the images,
 * allocated at the first frame, could not be had) or ZIRN_E_INTERNAL, all
 * for good.
 * indices may be NULL only for a movie of no pixels. */
int zirn_decode_next(zirn_decoder *decoder, uint8_t *indices, size_t stride, uint8_t *palette,
                     int *palette_changed);

/* Makes `frame` (0 to frame_count; frame_count is the end) the one
 * zirn_decode_next gives next: exact, and fast through an index of saved
 * decoder states, kept as the decoder first passes them: every K frames
 * once zirn_seek has been called, every 4 K before (a program that never
 * seeks pays little for the index). A seek ahead of anything decoded so far
 * walks the records up to it by their sizes, reading only their headers,
 * and starts at the last keyframe at or before it: a frame after which
 * nothing earlier matters (a type-2 frame that inflates to the whole image,
 * or a type 4 or 6 of the whole image; zirn encode writes one every 10 s).
 * In a movie without keyframes it decodes up to the frame. Going back, and
 * keyframes, need a source that can seek: without one a seek decodes
 * forward, and going back is ZIRN_E_NOT_SEEKABLE. Past the end:
 * ZIRN_E_RANGE. A refused seek leaves the decoder where it was. */
int zirn_seek(zirn_decoder *decoder, uint32_t frame);
/* The frame zirn_decode_next gives next: after it has given frame n, n + 1. */
uint32_t zirn_current_frame(const zirn_decoder *decoder);

/* ZIRN_PROBLEM_* bits of what the decoder met in the last frame decoded
 * (0 after a seek). */
uint32_t zirn_frame_problems(const zirn_decoder *decoder);

/* Palette indices (index_stride bytes a row) to RGB24 or RGBA32 pixels
 * (out_stride bytes a row), through a palette of 768 bytes as
 * zirn_decode_next gives it. */
int zirn_to_rgb(const uint8_t *indices, size_t index_stride, const uint8_t *palette,
                uint32_t width, uint32_t height, uint8_t *out, size_t out_stride, int format);

/* A sentence for a status, never NULL. */
const char *zirn_strerror(int status);
/* "MAJOR.MINOR". */
const char *zirn_version_string(void);

#ifdef __cplusplus
}
#endif

#endif
