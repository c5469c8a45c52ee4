// SPDX-License-Identifier: MIT
#ifndef ZIRN_MOVIE_ARGUMENT_H
#define ZIRN_MOVIE_ARGUMENT_H

#include "error.h"
#include "limiterror.h"

#include <string>

namespace zirn::cli {

// A movie named on the command line, where "-" is standard input. path() is
// what to open. A command that reads the movie more than once asks for a
// rereadable one: a pipe or FIFO (standard input among them) is then first
// copied to a temporary file, removed at once so that nothing is left of it,
// and opened again through its descriptor whenever the command needs.
class MovieArgument {
public:
	enum Reading { ONCE, MORE_THAN_ONCE };
	// Fails naming the movie when it cannot be kept.
	MovieArgument(const std::string &given, Reading reading);
	~MovieArgument();
	MovieArgument(const MovieArgument &) = delete;
	MovieArgument &operator=(const MovieArgument &) = delete;

	const std::string &path() const { return openPath; }

	// Runs work; an Error it throws that names path() names the movie as
	// given instead (a LimitError stays one).
	template <class Work> auto named(Work work) const -> decltype(work()) {
		try {
			return work();
		} catch (const LimitError &e) {
			throw LimitError(renamed(e.what()), e.kind);
		} catch (const Error &e) {
			throw Error(renamed(e.what()));
		}
	}

private:
	std::string renamed(const std::string &message) const;
	void keep(int from);

	std::string given;
	std::string openPath;
	int kept = -1; // the temporary copy, when there is one
};

} // namespace zirn::cli

#endif
