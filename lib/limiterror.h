// SPDX-License-Identifier: MIT
#ifndef ZIRN_LIMITERROR_H
#define ZIRN_LIMITERROR_H

#include "error.h"
#include "movie.h"
#include "resourcelimits.h"

#include <cstdint>
#include <string>

namespace zirn {

// A file refused by a limit its reader was given, which the caller may
// raise: the command line says which option does.
class LimitError : public Error {
public:
	enum Kind { PIXELS, MEMORY };
	LimitError(const std::string &what, Kind kind) : Error(what), kind(kind) {}
	Kind kind;
};

// Throws LimitError ("'path' is WxH, more than the limit of N pixels")
// unless limits allow an image of width x height.
inline void checkPixels(const std::string &path, uint64_t width, uint64_t height,
                        const Limits &limits) {
	if (!limits.allowsPixels(width * height)) {
		throw LimitError(quoted(path) + " is " + std::to_string(width) + "x" +
		                     std::to_string(height) + ", more than the limit of " +
		                     std::to_string(limits.maxPixels) + " pixels",
		                 LimitError::PIXELS);
	}
}

// Why the movie could not be opened or read on, thrown: a LimitError for a
// refusal by a limit, else an Error.
[[noreturn]] inline void failMovie(const Movie &movie) {
	switch (movie.failureKind()) {
	case MovieFailure::TOO_LARGE:
		throw LimitError(movie.error(), LimitError::PIXELS);
	case MovieFailure::OVER_MEMORY_LIMIT:
		throw LimitError(movie.error(), LimitError::MEMORY);
	default:
		throw Error(movie.error());
	}
}

} // namespace zirn

#endif
