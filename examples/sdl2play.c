/* SPDX-License-Identifier: MIT */
/* sdl2play MOVIE [FRAMES [SNAPSHOT.bmp]]: plays MOVIE in an SDL2 window, a
 * frame every 40 ms as zirnplay does, until its end, FRAMES frames (0: all),
 * Escape, q or the window's close button. SNAPSHOT.bmp receives the window
 * as the last frame left it.
 *
 * What an engine does with the library: the frames are decoded straight
 * into an 8-bit surface (its pitch is the stride), the surface's palette is
 * set only when zirn_decode_next says the colours changed, and SDL converts
 * the indices to the window's pixels when it blits. Frame n is due at the
 * start time plus n x frame_ms: a late frame is shown as soon as it is
 * ready and the ones after it are on time again. */
#include <zirn.h>

#include <SDL.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct player {
	zirn_decoder *movie;
	zirn_info info;
	SDL_Window *window;
	SDL_Surface *frame; /* 8-bit, with the movie's palette */
} player;

static int fail(const char *what, const char *why) {
	fprintf(stderr, "sdl2play: %s: %s\n", what, why);
	return 1;
}

/* False once the window was closed or Escape or q pressed. */
static int handle_events(void) {
	SDL_Event event;
	while (SDL_PollEvent(&event)) {
		if (event.type == SDL_QUIT) {
			return 0;
		}
		if (event.type == SDL_KEYDOWN &&
		    (event.key.keysym.sym == SDLK_ESCAPE || event.key.keysym.sym == SDLK_q)) {
			return 0;
		}
	}
	return 1;
}

/* Waits, handling events, until `due` (in SDL ticks); false on quit. */
static int wait_until(Uint32 due) {
	for (;;) {
		if (!handle_events()) {
			return 0;
		}
		const Sint32 left = (Sint32)(due - SDL_GetTicks());
		if (left <= 0) {
			return 1;
		}
		SDL_Delay(left < 10 ? (Uint32)left : 10);
	}
}

static void set_palette(SDL_Surface *frame, const uint8_t *rgb) {
	SDL_Color colors[256];
	for (int i = 0; i < 256; ++i) {
		colors[i].r = rgb[3 * i];
		colors[i].g = rgb[3 * i + 1];
		colors[i].b = rgb[3 * i + 2];
		colors[i].a = 255;
	}
	SDL_SetPaletteColors(frame->format->palette, colors, 0, 256);
}

/* Decodes the next frame into the surface and shows it: ZIRN_OK, ZIRN_END
 * or an error. */
static int show_next(player *p) {
	uint8_t palette[768];
	int changed = 0;
	const int status = zirn_decode_next(p->movie, p->frame->pixels, (size_t)p->frame->pitch,
	                                    palette, &changed);
	if (status != ZIRN_OK) {
		return status;
	}
	if (changed) {
		set_palette(p->frame, palette);
	}
	SDL_Surface *screen = SDL_GetWindowSurface(p->window);
	if (screen) {
		SDL_BlitSurface(p->frame, NULL, screen, NULL);
		SDL_UpdateWindowSurface(p->window);
	}
	return ZIRN_OK;
}

static int play(player *p, unsigned limit, const char *snapshot) {
	const Uint32 start = SDL_GetTicks();
	unsigned shown = 0;
	int status = ZIRN_OK;
	while ((limit == 0 || shown < limit) &&
	       wait_until(start + (Uint32)(shown * p->info.frame_ms)) &&
	       (status = show_next(p)) == ZIRN_OK) {
		++shown;
	}
	if (status < 0) {
		return fail("decoding", zirn_strerror(status));
	}
	if (snapshot && SDL_SaveBMP(SDL_GetWindowSurface(p->window), snapshot) != 0) {
		return fail(snapshot, SDL_GetError());
	}
	printf("sdl2play: %u frames shown\n", shown);
	return 0;
}

int main(int argc, char **argv) {
	if (argc < 2 || argc > 4) {
		fprintf(stderr, "usage: sdl2play MOVIE [FRAMES [SNAPSHOT.bmp]]\n");
		return 2;
	}
	player p;
	memset(&p, 0, sizeof p);
	p.info.size = sizeof p.info;
	int status;
	p.movie = zirn_open_file(argv[1], NULL, &status);
	if (!p.movie) {
		return fail(argv[1], zirn_strerror(status));
	}
	zirn_get_info(p.movie, &p.info);
	int result = 1;
	if (SDL_Init(SDL_INIT_VIDEO) != 0) {
		fail("SDL_Init", SDL_GetError());
	} else if (!(p.window = SDL_CreateWindow(argv[1], SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
	                                         (int)p.info.width, (int)p.info.height, 0))) {
		fail("SDL_CreateWindow", SDL_GetError());
	} else if (!(p.frame = SDL_CreateRGBSurfaceWithFormat(0, (int)p.info.width, (int)p.info.height, 8,
	                                                      SDL_PIXELFORMAT_INDEX8))) {
		fail("SDL_CreateRGBSurfaceWithFormat", SDL_GetError());
	} else {
		result = play(&p, argc > 2 ? (unsigned)strtoul(argv[2], NULL, 10) : 0, argc > 3 ? argv[3] : NULL);
	}
	SDL_FreeSurface(p.frame);
	if (p.window) {
		SDL_DestroyWindow(p.window);
	}
	SDL_Quit();
	zirn_close(p.movie);
	return result;
}
