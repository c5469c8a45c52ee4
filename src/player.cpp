// SPDX-License-Identifier: MIT
#include "player.h"

#include "systemstub.h"

#include <cstdio>
#include <cstdlib>

bool Player::open(const char *path) {
	moviePath = path;
	if (!Movie::open(path)) {
		return false;
	}
	if (!SystemStub::init(width, height, path)) {
		if (FILE *out = log()) {
			fprintf(out, "error opening display: %s\n", SystemStub::errorText());
		}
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
	reportEarlyEnd();
	if (SystemStub::processEvents(30)) {
		exit(0);
	}
}

// A movie that ends before its frame count is played on to that count all
// the same, showing its last image; the person watching is told once, on
// standard error, when the end of the file is first met: in this record, or
// already in the header or the sound chunk.
void Player::reportEarlyEnd() {
	const zirn::RecordInfo &r = record();
	if (r.fileEndedHere || (r.fileEndedBefore && r.frameNum == 0)) {
		fprintf(stderr,
		        "zirnplay: '%s' ends after frame %d of %d: the last image stays until the count "
		        "runs out\n",
		        moviePath.c_str(), r.frameNum, frames_count);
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
