// SPDX-License-Identifier: MIT
#include "input_sequence.h"

#include "limiterror.h"
#include "png_input.h"

#include <glob.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace zirn {

namespace {

namespace fs = std::filesystem;

// Turns command arguments into a flat list of files, then hands out their pictures one at a time.
// expandInputs resolves directories and patterns up front; next() then pulls from whichever reader
// is active, and openNextFile replaces it when it runs dry. The active source is held in gif,
// rawReader or pending, all empty before the first file. A raw size decides the reader for every
// file; without one, the content of each file does.
bool isPngName(const fs::path &path) {
	std::string ext = path.extension().string();
	// tolower is defined only for unsigned char values and EOF, so a negative char must be
	// converted first.
	std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return tolower(c); });
	return ext == ".png";
}

std::vector<std::string> pngFilesIn(const std::string &dir) {
	std::vector<std::string> found;
	std::error_code error;
	// If the directory cannot be opened, the iterator equals the end and the loop is skipped; the
	// error is reported below.
	for (const auto &entry : fs::directory_iterator(dir, error)) {
		if (entry.is_regular_file() && isPngName(entry.path())) {
			found.push_back(entry.path().string());
		}
	}
	if (error) {
		fail(dir, "cannot be read: " + error.message());
	}
	if (found.empty()) {
		fail(dir, "holds no .png files");
	}
	std::sort(found.begin(), found.end());
	return found;
}

std::vector<std::string> filesMatching(const std::string &pattern) {
	glob_t matches{};
	const int result = glob(pattern.c_str(), 0, nullptr, &matches);
	// The names are copied before globfree releases them. With no match, the zeroed struct gives
	// an empty range.
	std::vector<std::string> found(matches.gl_pathv, matches.gl_pathv + matches.gl_pathc);
	globfree(&matches);
	if (result != 0 || found.empty()) {
		fail(pattern, "matches no file");
	}
	return found; // glob sorts them
}

Bytes readWholeFile(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	if (!in) {
		fail(path, std::string("cannot be read: ") + strerror(errno));
	}
	// The extra parentheses keep this from being parsed as a function declaration.
	Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	if (in.bad()) {
		fail(path, std::string("cannot be read: ") + strerror(errno));
	}
	return bytes;
}

} // namespace

std::vector<std::string> expandInputs(const std::vector<std::string> &arguments) {
	std::vector<std::string> files;
	for (const std::string &argument : arguments) {
		std::error_code error;
		if (argument == "-") {
			files.push_back(argument);
		} else if (fs::is_directory(argument, error)) {
			const auto found = pngFilesIn(argument);
			files.insert(files.end(), found.begin(), found.end());
		} else if (argument.find_first_of("*?[") != std::string::npos &&
		           !fs::exists(argument, error)) {
			const auto found = filesMatching(argument);
			files.insert(files.end(), found.begin(), found.end());
		} else {
			// A path that does not exist and has no pattern character also lands here, and fails
			// only when it is opened.
			files.push_back(argument);
		}
	}
	return files;
}

InputSequence::InputSequence(std::vector<std::string> files, RawSize raw, const Limits &limits)
    : files(std::move(files)), raw(raw), limits(limits) {}

namespace {

// A limit of 0 is none.
size_t pixelLimit(const Limits &limits) {
	return limits.maxPixels == 0 ? SIZE_MAX : size_t(limits.maxPixels);
}

} // namespace

InputSequence::~InputSequence() {
	if (rawFile) {
		fclose(rawFile);
	}
}

uint64_t InputSequence::knownCount() const {
	if (raw.width != 0) {
		return rawFramesInFiles();
	}
	for (const std::string &file : files) {
		if (file == "-" || !isPngName(file)) {
			return 0;
		}
	}
	return files.size();
}

// Whole frames only: a file that ends inside one fails when it is read.
uint64_t InputSequence::rawFramesInFiles() const {
	// Widened before multiplying, so the product is not limited to int. At 640x480 a frame is
	// 921600 bytes, and a file of 2000000 bytes counts as 2 frames.
	const uint64_t frameBytes = uint64_t(raw.width) * uint64_t(raw.height) * 3;
	uint64_t frames = 0;
	for (const std::string &file : files) {
		std::error_code error;
		const uint64_t bytes = file == "-" ? 0 : uint64_t(fs::file_size(file, error));
		if (file == "-" || error) {
			return 0; // a pipe, or a file that cannot be read: it fails when read
		}
		frames += bytes / frameBytes;
	}
	return frames;
}

// Opens the next file as the reader its content asks for; a PNG is read
// whole into `pending`.
bool InputSequence::openNextFile() {
	gif.reset();
	rawReader.reset();
	pending.clear();
	// rawFile stays null for standard input, so that stream is not closed here.
	if (rawFile) {
		fclose(rawFile);
		rawFile = nullptr;
	}
	if (nextFile == files.size()) {
		return false;
	}
	name = files[nextFile++];
	if (raw.width != 0) {
		checkPixels(name, uint64_t(raw.width), uint64_t(raw.height), limits);
		FILE *stream = stdin;
		if (name != "-") {
			rawFile = stream = fopen(name.c_str(), "rb");
			if (!stream) {
				fail(name, std::string("cannot be read: ") + strerror(errno));
			}
		}
		rawReader = std::make_unique<RawReader>(stream, name, raw.width, raw.height);
		return true;
	}
	if (name == "-") {
		fail(name, "standard input holds raw RGB24 frames only: give their size with --raw WxH");
	}
	Bytes bytes = readWholeFile(name);
	if (looksLikeGif(bytes)) {
		// A GIF's bytes stay in pending while its reader is in use; next() tests gif first, so
		// they are not taken for a PNG.
		pending = std::move(bytes);
		gif = std::make_unique<GifReader>(pending, name, pixelLimit(limits));
	} else if (looksLikePng(bytes)) {
		pending = std::move(bytes);
	} else {
		fail(name, "is neither a PNG nor a GIF file (for raw RGB24 frames, give --raw WxH)");
	}
	return true;
}

bool InputSequence::next(Picture &picture) {
	// Only a GIF's frames know what changed.
	picture.changesKnown = false;
	picture.changed.clear();
	// A reader with nothing left falls through to openNextFile and the loop tries again, so a file
	// that yields no frames is skipped.
	for (;;) {
		if (gif) {
			if (gif->next(picture)) {
				return true;
			}
		} else if (rawReader) {
			if (rawReader->next(picture)) {
				return true;
			}
		} else if (!pending.empty()) {
			picture = Picture(); // the one before goes before this one is decoded
			picture = decodePng(pending, name, pixelLimit(limits));
			// Empty pending marks this PNG as delivered, so the following call opens the next
			// file.
			pending.clear();
			return true;
		}
		// nextFile stays at the end, so further calls return false again, and name keeps the last
		// file.
		if (!openNextFile()) {
			return false;
		}
	}
}

} // namespace zirn
