// SPDX-License-Identifier: MIT
// Fuzzes zirn info and zirn check on any bytes: one input is one movie file,
// written to a memory file and described and checked in-process, as text and
// as JSON. Every JSON document must parse, and check must find the same
// problems either way.
#include "commands.h"
#include "movie_input.h"

#include <nlohmann/json.hpp>

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	// The same caps as the player's target.
	static const zirnfuzz::MemoryMovieFile file("zirn-fuzz-infocheck");
	file.write(zirnfuzz::cappedMovie(data, size, {16, 64, 64}));
	const std::string &moviePath = file.path();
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
	} catch (const zirn::Error &) {
		// Not a movie: the commands say so and stop.
	}
	return 0;
}
