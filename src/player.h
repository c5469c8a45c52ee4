// SPDX-License-Identifier: MIT
#ifndef ZIRN_PLAYER_H
#define ZIRN_PLAYER_H

#include "movie.h"

#include <string>

// Plays one movie in the window: open, play, close. The decoding is the
// Movie's; the player adds the window, the palette, the upload of every
// screen image and the wait that paces playback. Its log goes to standard
// output, the run log.
class Player : public zirn::Movie {
public:
	Player() : Movie(stdout) {}

	bool open(const char *path);
	void close();
	void play();
	// One frame, then the wait that paces playback.
	void decodeNextFrame();
	// Reads, decodes, combines and shows one frame, without the wait: what
	// the benchmarks run.
	void showNextFrame();

private:
	void reportEarlyEnd();

	std::string moviePath;
};

#endif
