/* SPDX-License-Identifier: MIT */
/* Decodes movies through libzirn, built both for WebAssembly under Node and
 * natively, so that the two can be compared on the same movies:
 *
 *   zirn-web-decode crc MOVIE...    each shown frame's CRC-32 of its RGB24 bytes
 *   zirn-web-decode time MOVIE...   decode time per frame (the best of at
 *                                   least 5 runs and 1 s, without a seek index)
 *   zirn-web-decode any FILE...     the frames of any bytes, a seek back and
 *                                   forward: whatever the bytes, no trap
 *
 * Each movie is read into memory first and opened with zirn_open_memory, as
 * the page does. Prints one line per file on standard output; exit status 2
 * when a file cannot be read, or a movie cannot be opened (crc, time). */
#include "zirn.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <zlib.h>

typedef struct {
	uint8_t *bytes;
	size_t size;
} file_bytes;

static int read_file(const char *path, file_bytes *out) {
	FILE *f = fopen(path, "rb");
	if (!f) {
		fprintf(stderr, "zirn-web-decode: cannot open '%s'\n", path);
		return 0;
	}
	size_t cap = 1 << 16, size = 0;
	uint8_t *bytes = malloc(cap);
	size_t got;
	while (bytes && (got = fread(bytes + size, 1, cap - size, f)) > 0) {
		size += got;
		if (size == cap) {
			uint8_t *grown = realloc(bytes, cap *= 2);
			if (!grown) {
				free(bytes);
				bytes = NULL;
			}
			bytes = grown;
		}
	}
	const int failed = !bytes || ferror(f);
	fclose(f);
	if (failed) {
		free(bytes);
		fprintf(stderr, "zirn-web-decode: cannot read '%s'\n", path);
		return 0;
	}
	out->bytes = bytes;
	out->size = size;
	return 1;
}

typedef struct {
	zirn_decoder *decoder;
	zirn_info info;
	uint8_t *indices, *rgb;
	uint8_t palette[768];
} movie;

/* seek_index: whether the decoder keeps states for seeking as it goes (the
 * default), or only the start's. */
static int open_movie(const file_bytes *file, movie *m, int seek_index) {
	int status;
	memset(m, 0, sizeof *m);
	zirn_options options;
	zirn_options_init(&options);
	if (!seek_index) {
		options.seek_index_bytes = 0;
	}
	m->decoder = zirn_open_memory(file->bytes, file->size, &options, &status);
	if (!m->decoder) {
		return status;
	}
	m->info.size = sizeof m->info;
	zirn_get_info(m->decoder, &m->info);
	const size_t pixels = (size_t)m->info.width * m->info.height;
	m->indices = malloc(pixels ? pixels : 1);
	m->rgb = malloc(pixels ? 3 * pixels : 1);
	if (!m->indices || !m->rgb) {
		return ZIRN_E_NO_MEMORY;
	}
	return ZIRN_OK;
}

static void close_movie(movie *m) {
	zirn_close(m->decoder);
	free(m->indices);
	free(m->rgb);
}

static int next_frame(movie *m) {
	return zirn_decode_next(m->decoder, m->indices, m->info.width, m->palette, NULL);
}

static uint32_t frame_crc(movie *m) {
	zirn_to_rgb(m->indices, m->info.width, m->palette, m->info.width, m->info.height, m->rgb,
	            (size_t)m->info.width * 3, ZIRN_RGB24);
	return (uint32_t)crc32(0L, m->rgb, (uInt)((size_t)m->info.width * m->info.height * 3));
}

static double seconds(void) {
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/* {"frames":N,"crc32":[...]} as the page's self-check writes it. */
static int print_crcs(const char *path, const file_bytes *file) {
	movie m;
	int status = open_movie(file, &m, 1);
	if (status != ZIRN_OK) {
		fprintf(stderr, "zirn-web-decode: '%s': %s\n", path, zirn_strerror(status));
		close_movie(&m);
		return 0;
	}
	unsigned frames = 0;
	printf("{\"frames\":");
	char *list = NULL;
	size_t length = 0;
	FILE *out = open_memstream(&list, &length);
	while ((status = next_frame(&m)) == ZIRN_OK) {
		fprintf(out, "%s\"%08x\"", frames++ ? "," : "", (unsigned)frame_crc(&m));
	}
	fclose(out);
	printf("%u,\"crc32\":[%s]}\n", frames, list ? list : "");
	free(list);
	close_movie(&m);
	return status == ZIRN_END;
}

/* The fastest of the whole decodes, per frame: the decoding alone, without
 * the states a seek index would save on the way (their copies and memory
 * would be measured along with it). */
static int print_time(const char *path, const file_bytes *file) {
	double best = 0;
	unsigned frames = 0, width = 0, height = 0;
	/* At least 5 runs and a second in all: WebAssembly engines compile the
	 * module fast first and optimised a moment later. */
	const double begin = seconds();
	for (int run = 0; run < 5 || (run < 100 && seconds() - begin < 1.0); ++run) {
		movie m;
		const int status = open_movie(file, &m, 0);
		if (status != ZIRN_OK) {
			fprintf(stderr, "zirn-web-decode: '%s': %s\n", path, zirn_strerror(status));
			close_movie(&m);
			return 0;
		}
		frames = 0;
		width = m.info.width;
		height = m.info.height;
		const double start = seconds();
		while (next_frame(&m) == ZIRN_OK) {
			++frames;
		}
		const double spent = seconds() - start;
		if (run == 0 || spent < best) {
			best = spent;
		}
		close_movie(&m);
	}
	printf("%s %ux%u %u frames %.1f us/frame\n", path, width, height, frames,
	       frames ? best * 1e6 / frames : 0.0);
	return 1;
}

/* Frames that `any` decodes at most in a row: a few bytes can claim 65535
 * frames of a megapixel, every one of them shown. */
#define ANY_FRAMES 500

/* Any bytes: decode the frames (up to ANY_FRAMES), go back to the start and
 * to the middle of what the header claims, decode on; only a trap or a crash
 * can fail. */
static int decode_any(const char *path, const file_bytes *file) {
	movie m;
	int status = open_movie(file, &m, 1);
	unsigned frames = 0;
	if (status == ZIRN_OK) {
		while (frames < ANY_FRAMES && next_frame(&m) == ZIRN_OK) {
			frame_crc(&m);
			++frames;
		}
		zirn_seek(m.decoder, 0);
		zirn_seek(m.decoder, m.info.frame_count / 2);
		for (unsigned more = 0; more < ANY_FRAMES && next_frame(&m) == ZIRN_OK; ++more) {
		}
	}
	printf("%s: %s, %u frames\n", path, status == ZIRN_OK ? "opened" : zirn_strerror(status),
	       frames);
	close_movie(&m);
	return 1;
}

int main(int argc, char **argv) {
	if (argc < 3 || (strcmp(argv[1], "crc") && strcmp(argv[1], "time") && strcmp(argv[1], "any"))) {
		fprintf(stderr, "usage: zirn-web-decode crc|time|any FILE...\n");
		return 2;
	}
	int ok = 1;
	for (int i = 2; i < argc; ++i) {
		file_bytes file;
		if (!read_file(argv[i], &file)) {
			ok = 0;
			continue;
		}
		const char *mode = argv[1];
		const int done = !strcmp(mode, "crc")    ? print_crcs(argv[i], &file)
		                 : !strcmp(mode, "time") ? print_time(argv[i], &file)
		                                         : decode_any(argv[i], &file);
		ok = ok && done;
		free(file.bytes);
	}
	return ok ? 0 : 2;
}
