// Fuzzes zirn info and zirn check on any bytes: one input is one movie file,
// written to a memory file and described and checked in-process, as text and
// as JSON. Every JSON document must parse, and check must find the same
// problems either way.
#include "commands.h"

#include <nlohmann/json.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// As in fuzz_player: frames_count, width and height are capped so that an
// input runs in milliseconds, taking each big-endian value modulo cap + 1.
constexpr size_t FRAMES_COUNT_OFFSET = 5;
constexpr size_t WIDTH_OFFSET = 11;
constexpr size_t HEIGHT_OFFSET = 13;

void capField(std::vector<uint8_t> &movie, size_t offset, uint16_t cap) {
	if (movie.size() <= offset) {
		return;
	}
	if (movie.size() == offset + 1) {
		movie[offset] = 0;
		return;
	}
	const uint16_t value = uint16_t((movie[offset] << 8) | movie[offset + 1]) % (cap + 1);
	movie[offset] = uint8_t(value >> 8);
	movie[offset + 1] = uint8_t(value);
}

int movieFd = -1;
std::string moviePath;

// What one command writes, in memory.
class Output {
public:
	Output() : stream(open_memstream(&bytes, &size)) { assert(stream); }
	~Output() {
		if (stream) {
			fclose(stream);
		}
		free(bytes);
	}
	FILE *file() const { return stream; }
	std::string text() {
		fflush(stream);
		return std::string(bytes, size);
	}

private:
	char *bytes = nullptr;
	size_t size = 0;
	FILE *stream;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
	movieFd = memfd_create("zirn-fuzz-inspect", 0);
	if (movieFd < 0) {
		perror("fuzz_inspect: memfd_create");
		abort();
	}
	moviePath = "/proc/self/fd/" + std::to_string(movieFd);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	std::vector<uint8_t> movie(data, data + size);
	capField(movie, FRAMES_COUNT_OFFSET, 16);
	capField(movie, WIDTH_OFFSET, 64);
	capField(movie, HEIGHT_OFFSET, 64);
	if (ftruncate(movieFd, 0) != 0 ||
	    pwrite(movieFd, movie.data(), movie.size(), 0) != ssize_t(movie.size())) {
		perror("fuzz_inspect: writing the movie file");
		abort();
	}
	try {
		Output text, json, checkText, checkJson;
		zirn::commands::describeMovie(moviePath, text.file(), false);
		zirn::commands::describeMovie(moviePath, json.file(), true);
		const nlohmann::json info = nlohmann::json::parse(json.text());
		assert(info["records"].is_array());

		const size_t found = zirn::commands::checkMovie(moviePath, checkText.file(), false);
		assert(zirn::commands::checkMovie(moviePath, checkJson.file(), true) == found);
		const nlohmann::json problems = nlohmann::json::parse(checkJson.text());
		assert(problems["problems"].size() == found);
		const std::string lines = checkText.text();
		assert(size_t(std::count(lines.begin(), lines.end(), '\n')) == found);
	} catch (const zirn::cli::Error &) {
		// Not a movie: the commands say so and stop.
	}
	return 0;
}
