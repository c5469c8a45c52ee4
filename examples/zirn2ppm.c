/* SPDX-License-Identifier: MIT */
/* zirn2ppm MOVIE PREFIX: writes every frame of MOVIE as PREFIX-00000.ppm,
 * PREFIX-00001.ppm, ... (binary PPM, RGB). */
#include <zirn.h>

#include <stdio.h>
#include <stdlib.h>

static int write_ppm(const char *path, const uint8_t *rgb, uint32_t width, uint32_t height) {
	FILE *out = fopen(path, "wb");
	if (!out) {
		return 0;
	}
	fprintf(out, "P6\n%u %u\n255\n", (unsigned)width, (unsigned)height);
	fwrite(rgb, 3, (size_t)width * height, out);
	/* Closing writes out what is still buffered, so a full disk may show only here. */
	return fclose(out) == 0;
}

/* One status carries the outcome of decoding and writing to the end, where only ZIRN_END gives
   exit status 0. */
int main(int argc, char **argv) {
	if (argc != 3) {
		fprintf(stderr, "usage: zirn2ppm MOVIE PREFIX\n");
		return 2;
	}
	int status;
	zirn_decoder *movie = zirn_open_file(argv[1], NULL, &status);
	if (!movie) {
		fprintf(stderr, "zirn2ppm: %s: %s\n", argv[1], zirn_strerror(status));
		return 1;
	}
	zirn_info info = {0};
	info.size = sizeof info;
	zirn_get_info(movie, &info);
	/* The extra byte keeps the request above zero for a picture without pixels, where malloc may
	   return null and pass for lack of memory. */
	uint8_t *indices = malloc((size_t)info.width * info.height + 1);
	uint8_t *rgb = malloc((size_t)info.width * info.height * 3 + 1);
	uint8_t palette[768];
	char path[4096];
	while (indices && rgb && (status = zirn_decode_next(movie, indices, info.width, palette, NULL)) == ZIRN_OK) {
		/* The rows are packed at width x 3 bytes, as write_ppm writes them in one run. */
		zirn_to_rgb(indices, info.width, palette, info.width, info.height, rgb, (size_t)info.width * 3, ZIRN_RGB24);
		/* The decoder already stands at the following frame: after the first decode it gives 1,
		   and 1 - 1 names PREFIX-00000.ppm. */
		snprintf(path, sizeof path, "%s-%05u.ppm", argv[2], (unsigned)zirn_current_frame(movie) - 1);
		if (!write_ppm(path, rgb, info.width, info.height)) {
			fprintf(stderr, "zirn2ppm: cannot write %s\n", path);
			status = ZIRN_E_IO;
			break;
		}
	}
	if (status != ZIRN_END) {
		fprintf(stderr, "zirn2ppm: %s: %s\n", argv[1], indices && rgb ? zirn_strerror(status) : "out of memory");
	}
	free(indices);
	free(rgb);
	zirn_close(movie);
	return status == ZIRN_END ? 0 : 1;
}
