// SPDX-License-Identifier: MIT
#include "play_window.h"

#include "videodriver.h"
#include "xconnection.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

namespace zirn::play {

ScaledWindow::~ScaledWindow() {
	if (sdlStarted) {
		SDL_Quit();
	}
}

bool ScaledWindow::open(Size movieSize, int scale, bool full) {
	movie = movieSize;
	const bool userChose = VideoDriver::choose();
	if (SDL_Init(SDL_INIT_VIDEO) != 0) {
		failure = VideoDriver::explainFailure(userChose, SDL_GetError());
		return false;
	}
	sdlStarted = true;
	// Before the first mode is set, the video info holds the desktop's size.
	const SDL_VideoInfo *info = SDL_GetVideoInfo();
	screenSize = {info ? info->current_w : 0, info ? info->current_h : 0};
	if (screenSize.width <= 0 || screenSize.height <= 0) {
		screenSize = {movie.width, movie.height};
	}
	wantedScale = scale > 0 ? scale : fitScale(movie, screenSize);
	fullscreen = full;
	// SDL 1.2 leaves keysym.unicode at 0 unless this is on, and nextAction hands that field to
	// actionForKey.
	SDL_EnableUNICODE(1);
	SDL_EnableKeyRepeat(SDL_DEFAULT_REPEAT_DELAY, SDL_DEFAULT_REPEAT_INTERVAL);
	// A negative size counts as 0, as it would become a huge number as size_t. A 320x200 movie
	// gets 64000 bytes of colour 0, so setMode can draw before the first show().
	pixels.assign(size_t(std::max(movie.width, 0)) * size_t(std::max(movie.height, 0)), 0);
	return setMode();
}

// Rebuilds what depends on the surface, in a fixed order: the colours need its pixel format, and
// redraw needs the colours. Changes of scale or mode come through here too and draw from the kept
// pixels.
bool ScaledWindow::setMode() {
	layout = fullscreen ? fullscreenLayout(movie, wantedScale, screenSize)
	                    : windowLayout(movie, wantedScale);
	surface = SDL_SetVideoMode(layout.surface.width, layout.surface.height, 32,
	                           SDL_SWSURFACE | (fullscreen ? SDL_FULLSCREEN : 0));
	if (!surface && fullscreen) {
		fullscreen = false; // no full-screen mode to be had: stay in a window
		// This recurses once at most, since fullscreen is now false.
		return setMode();
	}
	if (!surface) {
		failure = SDL_GetError();
		return false;
	}
	// A connection that fails ends the run as XConnection::install says.
	XConnection::watchWindow();
	SDL_ShowCursor(fullscreen ? SDL_DISABLE : SDL_ENABLE);
	mapPalette();
	// redraw touches only the picture's own area, so the border has to be blackened here.
	SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
	redraw();
	SDL_UpdateRect(surface, 0, 0, 0, 0); // the black around the picture too
	return true;
}

void ScaledWindow::mapPalette() {
	for (int i = 0; i < 256; ++i) {
		const uint8_t *rgb = palette.data() + 3 * i;
		colours[size_t(i)] = SDL_MapRGB(surface->format, rgb[0], rgb[1], rgb[2]);
	}
}

void ScaledWindow::show(const Picture &picture) {
	// The copy takes pixels.size() bytes, so a picture of another size is passed over and the old
	// pixels stay. The palette is handled apart, as it can change alone.
	if (picture.width == movie.width && picture.height == movie.height && picture.pixels) {
		std::memcpy(pixels.data(), picture.pixels, pixels.size());
	}
	if (picture.palette && std::memcmp(palette.data(), picture.palette, palette.size()) != 0) {
		std::memcpy(palette.data(), picture.palette, palette.size());
		if (surface) {
			mapPalette();
		}
	}
	redraw();
}

void ScaledWindow::redraw() {
	if (!surface) {
		return;
	}
	// drawRows has early returns, so lock and unlock both sit here. The update comes after the
	// unlock, because SDL must not update a locked surface.
	SDL_LockSurface(surface);
	drawRows();
	SDL_UnlockSurface(surface);
	// Only the picture's part of the surface changes.
	const int w = std::min(movie.width * layout.scale, surface->w - layout.x);
	// SDL_UpdateRect does no clipping, so the rectangle is cut to the surface first.
	const int h = std::min(movie.height * layout.scale, surface->h - layout.y);
	if (w > 0 && h > 0) {
		SDL_UpdateRect(surface, layout.x, layout.y, Uint32(w), Uint32(h));
	}
}

// Each movie row is enlarged once into scaledRow, then copied to its
// `scale` screen rows; whatever falls off the surface is left out.
void ScaledWindow::drawRows() {
	if (surface->format->BytesPerPixel != 4) {
		return; // asked for 32 bits a pixel, SDL converts to the screen's depth
	}
	const int s = layout.scale;
	// The pixels of a row that fit: a 320-pixel row at scale 3 is 960 wide, and a surface of 800
	// with layout.x 0 takes 800 of them.
	const int cols = std::clamp(surface->w - layout.x, 0, movie.width * s);
	scaledRow.resize(size_t(movie.width) * size_t(s));
	uint8_t *base = static_cast<uint8_t *>(surface->pixels);
	for (int r = 0; r < movie.height; ++r) {
		const uint8_t *src = pixels.data() + size_t(r) * size_t(movie.width);
		uint32_t *out = scaledRow.data();
		for (int c = 0; c < movie.width; ++c) {
			std::fill_n(out, s, colours[src[c]]);
			out += s;
		}
		for (int k = 0; k < s; ++k) {
			const int y = layout.y + r * s + k;
			if (y >= surface->h) {
				return;
			}
			uint8_t *row = base + size_t(y) * surface->pitch + size_t(layout.x) * 4;
			std::memcpy(row, scaledRow.data(), size_t(cols) * 4);
		}
	}
}

void ScaledWindow::setTitle(const std::string &title) { SDL_WM_SetCaption(title.c_str(), nullptr); }

void ScaledWindow::toggleFullscreen() {
	fullscreen = !fullscreen;
	if (!setMode() && fullscreen) {
		fullscreen = false;
		setMode();
	}
}

void ScaledWindow::changeScale(int steps) {
	const int limit = fullscreen ? fitScale(movie, screenSize) : largestScale(movie);
	// Steps count from the scale in use. The inner max keeps the upper bound at 1 or more, as
	// std::clamp is undefined when its bounds cross.
	const int scale = std::clamp(layout.scale + steps, 1, std::max(limit, 1));
	if (scale != layout.scale) {
		wantedScale = scale;
		setMode();
	}
}

Action ScaledWindow::nextAction() {
	SDL_Event ev;
	// Events that mean nothing here are dropped until one gives an action; the rest stay queued
	// for the next call.
	while (SDL_PollEvent(&ev)) {
		if (ev.type == SDL_QUIT) {
			return Action::QUIT;
		}
		if (ev.type == SDL_VIDEOEXPOSE) {
			redraw();
		}
		if (ev.type == SDL_KEYDOWN) {
			const Action a = actionForKey(ev.key.keysym.sym, ev.key.keysym.unicode);
			if (a != Action::NONE) {
				return a;
			}
		}
	}
	return Action::NONE;
}

} // namespace zirn::play
