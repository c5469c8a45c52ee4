// SPDX-License-Identifier: MIT
#include "streamsource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

namespace zirntest {

StreamSource::StreamSource(Kind kind, const std::string &dir, std::vector<uint8_t> content)
    : bytes(std::move(content)) {
	// A reader may stop before the end; the write then fails instead.
	signal(SIGPIPE, SIG_IGN);
	if (kind == FIFO) {
		const std::string path = dir + "/fifo";
		if (mkfifo(path.c_str(), 0600) != 0) {
			return;
		}
		where = path;
		writer = std::thread([this] { writeAll(open(where.c_str(), O_WRONLY | O_CLOEXEC)); });
		return;
	}
	int fds[2];
	if (pipe2(fds, O_CLOEXEC) != 0) {
		return;
	}
	readEnd = fds[0];
	where = "/dev/fd/" + std::to_string(readEnd);
	writer = std::thread([this, fd = fds[1]] { writeAll(fd); });
}

StreamSource::~StreamSource() {
	if (readEnd >= 0) {
		close(readEnd);
	} else if (!where.empty()) {
		// Lets a writer still waiting for a reader through its open.
		close(open(where.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
	}
	if (writer.joinable()) {
		writer.join();
	}
}

void StreamSource::writeAll(int fd) {
	if (fd < 0) {
		return;
	}
	for (size_t done = 0; done < bytes.size();) {
		const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
		if (n <= 0) {
			break;
		}
		done += size_t(n);
	}
	close(fd);
}

} // namespace zirntest
