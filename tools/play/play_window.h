// SPDX-License-Identifier: MIT
#ifndef ZIRN_PLAY_WINDOW_H
#define ZIRN_PLAY_WINDOW_H

#include "play_layout.h"
#include "play_viewer.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct SDL_Surface;

namespace zirn::play {

// The viewer's SDL 1.2 window: the movie with each pixel enlarged to
// scale x scale screen pixels, nearest neighbour, in a window of just that
// size or centred on black on the whole screen. It reads the keys.
class ScaledWindow : public Display {
public:
	ScaledWindow() = default;
	~ScaledWindow() override;
	ScaledWindow(const ScaledWindow &) = delete;
	ScaledWindow &operator=(const ScaledWindow &) = delete;

	// scale 0: the largest that fits the screen. False, with error()
	// saying why, when there is no window to be had.
	bool open(Size movie, int scale, bool fullscreen);
	const std::string &error() const { return failure; }
	int scale() const { return layout.scale; }

	void show(const Picture &picture) override;
	void setTitle(const std::string &title) override;
	void toggleFullscreen() override;
	void changeScale(int steps) override;
	Action nextAction() override;

private:
	bool setMode();
	void mapPalette();
	void redraw();
	void drawRows();

	Size movie;
	Size screenSize; // of the desktop, before any window was opened
	int wantedScale = 1;
	bool fullscreen = false;
	bool sdlStarted = false;
	Layout layout;
	SDL_Surface *surface = nullptr;
	std::string failure;
	// The picture on screen, kept for redrawing.
	std::vector<uint8_t> pixels;
	std::array<uint8_t, 768> palette{};
	std::array<uint32_t, 256> colours{}; // the palette in the surface's format
	std::vector<uint32_t> scaledRow;
};

} // namespace zirn::play

#endif
