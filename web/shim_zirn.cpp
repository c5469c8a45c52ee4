// SPDX-License-Identifier: MIT
// Temporary: the C API over Movie until the library's own sources land.
#include "zirn.h"

#include "movie.h"

#include <cstdio>
#include <cstring>
#include <string>

// Implements the C calls by driving one Movie per handle. An open call checks the file's first
// four bytes and attaches the report to the movie; each decode then steps the movie, turns the
// record and report into problem bits, and copies out the screen and palette. The path is kept
// because seeking backwards reopens the file, so that file must outlast the open call.
struct zirn_decoder {
	zirn::Movie movie{nullptr};
	zirn::DecodeReport report;
	std::string path;
	uint32_t problems = 0;
	bool endReported = false;
};

extern "C" {

void zirn_options_init(zirn_options *o) { memset(o, 0, sizeof *o); o->size = sizeof *o; }

zirn_decoder *zirn_open_file(const char *path, const zirn_options *, int *status) {
	auto *d = new zirn_decoder;
	d->path = path;
	FILE *f = fopen(path, "rb");
	char magic[4] = {};
	size_t got = f ? fread(magic, 1, 4, f) : 0;
	if (f) fclose(f);
	if (!f) { *status = ZIRN_E_IO; delete d; return nullptr; }
	// A file shorter than four bytes counts as not a movie, while one that can't be opened is an
	// I/O error.
	if (got < 4 || memcmp(magic, "ZIRN", 4) != 0) { *status = ZIRN_E_NOT_A_MOVIE; delete d; return nullptr; }
	if (!d->movie.open(path)) { *status = ZIRN_E_IO; delete d; return nullptr; }
	d->movie.setReport(&d->report);
	*status = ZIRN_OK;
	return d;
}

zirn_decoder *zirn_open_memory(const void *data, size_t size, const zirn_options *o, int *status) {
	static int n = 0;
	// The counter gives each call in this process its own file name, so decoders open at the same
	// time don't share a file.
	std::string path = "/tmp/shim-" + std::to_string(n++);
	FILE *f = fopen(path.c_str(), "wb");
	fwrite(data, 1, size, f);
	fclose(f);
	return zirn_open_file(path.c_str(), o, status);
}

zirn_decoder *zirn_open_callbacks(const zirn_io *, void *, const zirn_options *, int *status) {
	*status = ZIRN_E_ARGUMENT;
	return nullptr;
}

void zirn_close(zirn_decoder *d) { if (d) { remove(d->path.c_str()); delete d; } }

int zirn_get_info(const zirn_decoder *d, zirn_info *i) {
	const zirn::MovieInfo &m = d->movie.info();
	i->width = m.width; i->height = m.height; i->coded_height = m.codedHeight;
	i->scale_mode = m.scaleMode; i->frame_count = m.framesCount; i->ticks = m.ticksStored;
	// The pace is fixed at 40 ms a frame, which is 25 frames a second, and isn't read from the
	// movie.
	i->frame_ms = 40; i->has_sound = m.hasSound;
	return ZIRN_OK;
}

int zirn_decode_next(zirn_decoder *d, uint8_t *px, size_t stride, uint8_t *pal, int *changed) {
	zirn::Movie &m = d->movie;
	// Cleared before the step so that the checks below see only what this step reported.
	d->report = {};
	if (!m.step()) return ZIRN_END;
	d->problems = 0;
	const zirn::RecordInfo &r = m.record();
	if (r.fileEndedHere) d->problems |= ZIRN_PROBLEM_FILE_ENDS_INSIDE_RECORD;
	if (r.hasFrame && r.declaredSize > m.frameSize) d->problems |= ZIRN_PROBLEM_PAYLOAD_TOO_LARGE;
	// An unfinished stream counts as a failure only if it left the output short; one that filled
	// its capacity passes.
	if (d->report.zlib.outcome == zirn::InflateOutcome::ERROR ||
	    (d->report.zlib.outcome == zirn::InflateOutcome::UNFINISHED && d->report.zlib.produced < d->report.zlib.capacity))
		d->problems |= ZIRN_PROBLEM_ZLIB_FAILED;
	if (r.hasFrame && !((r.type >= 2 && r.type <= 7) || r.type == 13)) d->problems |= ZIRN_PROBLEM_UNKNOWN_FRAME_TYPE;
	// Set at most once per decoder, and a seek doesn't rearm it.
	if (r.fileEndedBefore && !d->endReported) { d->problems |= ZIRN_PROBLEM_FILE_ENDS_EARLY; d->endReported = true; }
	if (d->report.blocks.unknownCode.count) d->problems |= ZIRN_PROBLEM_UNKNOWN_BLOCK_CODE;
	if (d->report.blocks.streamRanOut.count) d->problems |= ZIRN_PROBLEM_STREAM_RAN_OUT;
	// Screen rows are packed at the movie's width, but the caller's rows are stride bytes apart:
	// with width 320 and stride 512, row 2 goes from offset 640 to 1024.
	for (uint32_t y = 0; y < m.height; ++y) memcpy(px + y * stride, m.screen() + y * m.width, m.width);
	if (pal) memcpy(pal, m.palette(), 768);
	if (changed) *changed = 1;
	return ZIRN_OK;
}

int zirn_seek(zirn_decoder *d, uint32_t frame) {
	if (frame > d->movie.frames_count) return ZIRN_E_RANGE;
	// Movie only steps forward, so going back means reopening and decoding from the start; the
	// report is attached again as after the first open.
	if (frame < d->movie.frameNum) { d->movie.open(d->path.c_str()); d->movie.setReport(&d->report); }
	while (d->movie.frameNum < frame && d->movie.step()) {}
	return ZIRN_OK;
}

uint32_t zirn_current_frame(const zirn_decoder *d) { return d->movie.frameNum; }
uint32_t zirn_frame_problems(const zirn_decoder *d) { return d->problems; }

int zirn_to_rgb(const uint8_t *in, size_t is, const uint8_t *pal, uint32_t w, uint32_t h, uint8_t *out,
                size_t os, int format) {
	const int n = format == ZIRN_RGBA32 ? 4 : 3;
	for (uint32_t y = 0; y < h; ++y)
		for (uint32_t x = 0; x < w; ++x) {
			uint8_t *o = out + y * os + x * n;
			// Three bytes per palette entry, so index 5 reads bytes 15 to 17.
			const uint8_t *c = pal + 3 * in[y * is + x];
			o[0] = c[0]; o[1] = c[1]; o[2] = c[2];
			if (n == 4) o[3] = 255;
		}
	return ZIRN_OK;
}

const char *zirn_strerror(int s) {
	switch (s) {
	case ZIRN_E_NOT_A_MOVIE: return "not a movie";
	default: return "error";
	}
}
const char *zirn_version_string(void) { return "shim"; }
}
