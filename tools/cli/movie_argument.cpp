// SPDX-License-Identifier: MIT
#include "movie_argument.h"

#include "outputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zirn::cli {

namespace {

// Pipes, FIFOs, sockets and terminals are read once, front to back.
bool readOnceOnly(const std::string &path) {
	struct stat st;
	return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode) &&
	       !S_ISDIR(st.st_mode);
}

} // namespace

MovieArgument::MovieArgument(const std::string &given, Reading reading)
    : given(given), openPath(given == "-" ? "/dev/stdin" : given) {
	if (reading == MORE_THAN_ONCE && readOnceOnly(openPath)) {
		// Standard input is already open, so it is read through its own descriptor and left open;
		// only a descriptor opened here is closed again.
		const int from = given == "-" ? STDIN_FILENO : open(openPath.c_str(), O_RDONLY);
		if (from < 0) {
			return; // opening it says why
		}
		keep(from);
		if (from != STDIN_FILENO) {
			close(from);
		}
	}
}

MovieArgument::~MovieArgument() {
	if (kept >= 0) {
		close(kept);
	}
}

void MovieArgument::keep(int from) {
	kept = namelessTemporaryFile(given, "is read more than once");
	// From here on path() names this descriptor, so kept has to stay open until the destructor
	// closes it.
	openPath = "/dev/fd/" + std::to_string(kept);
	char buffer[1 << 16];
	for (;;) {
		const ssize_t got = read(from, buffer, sizeof(buffer));
		if (got == 0) {
			return;
		}
		if (got < 0 && errno == EINTR) {
			continue;
		}
		if (got < 0) {
			fail(given, std::string("cannot be read: ") + strerror(errno));
		}
		// write may take only part of the data: if 40960 of 65536 bytes go out, the next call
		// starts at buffer + 40960 with 24576 left. After EINTR done stays as it was and the same
		// bytes are tried again.
		for (ssize_t done = 0; done < got;) {
			const ssize_t put = write(kept, buffer + done, size_t(got - done));
			if (put < 0 && errno != EINTR) {
				fail(given, std::string("is read more than once, and its temporary copy "
				                        "cannot be written: ") +
				                strerror(errno));
			}
			done += put > 0 ? put : 0;
		}
	}
}

std::string MovieArgument::renamed(const std::string &message) const {
	const std::string from = quoted(openPath), to = quoted(given);
	std::string out = message;
	// The search goes on behind the inserted name, so it ends even when that name itself contains
	// the text looked for.
	for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size())) {
		out.replace(at, from.size(), to);
	}
	return out;
}

} // namespace zirn::cli
