// SPDX-License-Identifier: MIT
#include "play_keys.h"

#include <SDL.h>

namespace zirn::play {

namespace {

// Turns key presses into viewer actions and holds the help text that lists the keys. actionForKey
// asks the table of characters first and the table of key symbols second, so arrows, Home, End and
// Escape are found by symbol. The two tables and the help text are separate lists, and a changed
// key has to be changed in each that names it.
Action actionForCharacter(uint16_t character) {
	switch (character) {
	case ' ': return Action::TOGGLE_PAUSE;
	case '.': return Action::STEP_FORWARD;
	case ',': return Action::STEP_BACK;
	case 'f': case 'F': return Action::TOGGLE_FULLSCREEN;
	case '+': case '=': return Action::SCALE_UP;
	case '-': return Action::SCALE_DOWN;
	case 'l': case 'L': return Action::TOGGLE_LOOP;
	case 'h': case 'H': case '?': return Action::SHOW_KEYS;
	case 'q': case 'Q': return Action::QUIT;
	default: return Action::NONE;
	}
}

// Repeats most of the character keys so that they still work when no character comes with the
// press. Symbols do not tell shift, so '?' has no entry here.
Action actionForSymbol(int key) {
	switch (key) {
	case SDLK_SPACE: return Action::TOGGLE_PAUSE;
	case SDLK_PERIOD: return Action::STEP_FORWARD;
	case SDLK_COMMA: return Action::STEP_BACK;
	case SDLK_LEFT: return Action::SEEK_BACK;
	case SDLK_RIGHT: return Action::SEEK_FORWARD;
	case SDLK_HOME: return Action::FIRST_FRAME;
	case SDLK_END: return Action::LAST_FRAME;
	case SDLK_f: return Action::TOGGLE_FULLSCREEN;
	case SDLK_PLUS: case SDLK_EQUALS: case SDLK_KP_PLUS: return Action::SCALE_UP;
	case SDLK_MINUS: case SDLK_KP_MINUS: return Action::SCALE_DOWN;
	case SDLK_l: return Action::TOGGLE_LOOP;
	case SDLK_h: return Action::SHOW_KEYS;
	case SDLK_q: case SDLK_ESCAPE: return Action::QUIT;
	default: return Action::NONE;
	}
}

} // namespace

Action actionForKey(int sdlKey, uint16_t character) {
	const Action typed = actionForCharacter(character);
	// Where shift and the comma key type '?', the character gives SHOW_KEYS, while the symbol
	// alone would give STEP_BACK.
	return typed != Action::NONE ? typed : actionForSymbol(sdlKey);
}

const char *keysHelp() {
	return "Keys in the window:\n"
	       "  space          pause / resume\n"
	       "  .  ,           one frame forward / back (pauses)\n"
	       "  left  right    5 seconds back / forward\n"
	       "  Home  End      first / last frame\n"
	       "  f              full screen on / off\n"
	       "  +  -           larger / smaller scale\n"
	       "  l              looping on / off\n"
	       "  h              print these keys on standard error\n"
	       "  q  Escape      quit (closing the window quits too)\n";
}

} // namespace zirn::play
