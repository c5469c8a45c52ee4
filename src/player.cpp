#include "player.h"

#include "systemstub.h"

#include <cstdio>
#include <cstdlib>

bool Player::open(const char *path) {
	if (!Movie::open(path)) {
		return false;
	}
	if (!SystemStub::init(width, height, path)) {
		fprintf(log(), "error opening display: %s\n", SystemStub::errorText());
		setFailure("cannot open a window for '" + std::string(path) + "': " + SystemStub::errorText());
		close();
		return false;
	}
	return true;
}

void Player::close() {
	SystemStub::destroy();
	Movie::close();
}

void Player::play() {
	while (frameNum < frames_count) {
		decodeNextFrame();
		++frameNum;
	}
}

void Player::decodeNextFrame() {
	showNextFrame();
	if (SystemStub::processEvents(30)) {
		exit(0);
	}
}

// The colours are set after the frame is decoded rather than before: the
// display shows nothing until copyRect, so nothing can tell.
void Player::showNextFrame() {
	readNextFrame();
	if (record().hasPalette) {
		SystemStub::setPalette(palette(), 256);
	}
	SystemStub::copyRect(screen(), width, 0, 0, width, height);
}
