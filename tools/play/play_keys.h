// SPDX-License-Identifier: MIT
#ifndef ZIRN_PLAY_KEYS_H
#define ZIRN_PLAY_KEYS_H

#include <cstdint>

namespace zirn::play {

// What a user can ask of the viewer.
enum class Action {
	NONE,
	TOGGLE_PAUSE,
	STEP_FORWARD,
	STEP_BACK,
	SEEK_BACK,    // 5 s
	SEEK_FORWARD, // 5 s
	FIRST_FRAME,
	LAST_FRAME,
	TOGGLE_FULLSCREEN,
	SCALE_UP,
	SCALE_DOWN,
	TOGGLE_LOOP,
	SHOW_KEYS,
	QUIT,
};

// The action of a key press: SDL 1.2's key symbol and, with Unicode
// translation on, the character it typed (0 if none). The character wins
// where it names a key of its own ('+' is shift and '=' on many layouts).
Action actionForKey(int sdlKey, uint16_t character);

// The keys, one per line, for --help and for the key that shows them.
const char *keysHelp();

} // namespace zirn::play

#endif
