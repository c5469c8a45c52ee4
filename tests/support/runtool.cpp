// SPDX-License-Identifier: MIT
#include "runtool.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

#ifndef ZIRN_PATH
#error "ZIRN_PATH must name the zirn binary"
#endif

namespace zirntest {

namespace {

// Runs a program in a child process with its three standard streams on pipes. runProgram forks,
// the child puts the pipes in place and execs, and the parent passes input and output through
// exchange before it collects the exit status. runZirn is the same call with the built-in path.
void makePipe(int fds[2]) {
	if (pipe2(fds, O_CLOEXEC) != 0) {
		throw std::runtime_error("pipe failed");
	}
}

// Feeds input and drains both outputs at once, so that neither side blocks
// on a full pipe.
void exchange(int in, int out, int err, const std::string &input, ToolRun &run) {
	size_t fed = 0;
	// Closing at once gives a program that reads its input an immediate end of file.
	if (input.empty()) {
		close(in);
		in = -1;
	}
	char buf[65536];
	while (out >= 0 || err >= 0) {
		// poll skips negative descriptors and clears their revents, so a stream set to -1 drops
		// out.
		pollfd fds[3] = {{out, POLLIN, 0}, {err, POLLIN, 0}, {in, POLLOUT, 0}};
		if (poll(fds, 3, -1) < 0) {
			if (errno == EINTR) {
				continue;
			}
			throw std::runtime_error("poll failed");
		}
		for (int i = 0; i < 2; ++i) {
			// A closed writer may report POLLHUP without POLLIN; the read then returns 0 and the
			// stream is closed.
			if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
				const ssize_t n = read(fds[i].fd, buf, sizeof(buf));
				if (n > 0) {
					(i == 0 ? run.out : run.err).append(buf, size_t(n));
				} else if (n == 0 || errno != EINTR) {
					close(fds[i].fd);
					(i == 0 ? out : err) = -1;
				}
			}
		}
		if (in >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
			const ssize_t n = write(in, input.data() + fed, input.size() - fed);
			if (n > 0) {
				fed += size_t(n);
			}
			if ((n < 0 && errno != EINTR && errno != EAGAIN) || fed == input.size()) {
				close(in);
				in = -1;
			}
		}
	}
	if (in >= 0) {
		close(in);
	}
}

} // namespace

ToolRun runProgram(const std::string &program, const std::string &cwd,
                   const std::vector<std::string> &args, const std::string &input) {
	int in[2], out[2], err[2];
	makePipe(in);
	makePipe(out);
	makePipe(err);
	const pid_t pid = fork();
	if (pid < 0) {
		throw std::runtime_error("fork failed");
	}
	if (pid == 0) {
		// dup2 clears close-on-exec on its copies, while the original pipe ends vanish at execv. A
		// leftover write end of the input pipe would keep the program from seeing end of file.
		dup2(in[0], 0);
		dup2(out[1], 1);
		dup2(err[1], 2);
		// This precedes execv, so a relative program path is resolved from cwd.
		if (chdir(cwd.c_str()) != 0) {
			_exit(127);
		}
		std::vector<char *> argv{const_cast<char *>(program.c_str())};
		for (const std::string &a : args) {
			argv.push_back(const_cast<char *>(a.c_str()));
		}
		argv.push_back(nullptr);
		execv(program.c_str(), argv.data());
		_exit(127);
	}
	// The parent must drop its copies of the child's ends, or the output pipes would never report
	// end of file.
	close(in[0]);
	close(out[1]);
	close(err[1]);
	// A program that stops reading its input must not kill the test.
	signal(SIGPIPE, SIG_IGN);
	ToolRun run;
	exchange(in[1], out[0], err[0], input, run);
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	return run;
}

const char *zirnPath() { return ZIRN_PATH; }

ToolRun runZirn(const std::string &cwd, const std::vector<std::string> &args,
                const std::string &input) {
	return runProgram(ZIRN_PATH, cwd, args, input);
}

} // namespace zirntest
