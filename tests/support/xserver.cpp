// SPDX-License-Identifier: MIT
#include "xserver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace zirntest {

bool waitUntil(double seconds, const std::function<bool()> &done) {
	using Clock = std::chrono::steady_clock;
	const auto end = Clock::now() + std::chrono::duration<double>(seconds);
	while (!done()) {
		// The condition is tested before the clock, so it runs at least once even when seconds is
		// 0.
		if (Clock::now() > end) {
			return false;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return true;
}

bool onPath(const std::string &program) {
	const char *path = getenv("PATH");
	std::string dirs = path ? path : "/usr/bin:/bin";
	size_t start = 0;
	while (start <= dirs.size()) {
		// With no colon left, find gives npos and min cuts it to the string's end; start then
		// passes dirs.size() and the loop ends.
		const size_t end = std::min(dirs.find(':', start), dirs.size());
		if (access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) {
			return true;
		}
		start = end + 1;
	}
	return false;
}

Child::~Child() {
	if (pid > 0) {
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
	}
}

void Child::run(const std::function<void()> &body) {
	pid = fork();
	if (pid == 0) {
		body();
		// Reached only when the body returns, as after a failed exec. _exit skips the exit
		// handlers and stdio buffers that fork copied from the test process.
		_exit(127);
	}
}

void Child::start(const std::vector<std::string> &argv, const std::function<void()> &setup) {
	run([&] {
		setup();
		std::vector<char *> args;
		for (const std::string &a : argv) {
			args.push_back(const_cast<char *>(a.c_str()));
		}
		args.push_back(nullptr);
		execvp(args[0], args.data());
	});
}

bool Child::waitForExit(double seconds) {
	return waitUntil(seconds, [&] {
		if (pid <= 0) {
			return true;
		}
		if (waitpid(pid, &status, WNOHANG) == pid) {
			// Once the child is reaped its number may go to another process; -1 keeps stop() and
			// the destructor from signalling that one.
			pid = -1;
			return true;
		}
		return false;
	});
}

void Child::stop() {
	if (pid > 0) {
		kill(pid, SIGTERM);
		// A child that outlasts the 5 s keeps its pid here, so the destructor still kills it.
		waitForExit(5);
	}
}

// status is 0 until a child is reaped, which reads as exit 0, so ask only after waitForExit has
// returned true.
int Child::exitStatus() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

int Child::signal() const { return WIFSIGNALED(status) ? WTERMSIG(status) : 0; }

std::string Xvfb::start(int width, int height) {
	int fds[2];
	if (pipe(fds) != 0) {
		return "";
	}
	const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
	// -noreset: a server resets when its last client leaves and refuses
	// connections meanwhile; SDL connects, leaves and connects again, so a
	// player that is the only client would now and then find no server.
	server.start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten",
	              "tcp", "-noreset"},
	             [&] {
		             close(fds[0]);
		             const int null = open("/dev/null", O_WRONLY);
		             dup2(null, 1);
		             dup2(null, 2);
	             });
	// The parent must drop its write end: if the server dies early, read then sees end of file
	// instead of poll waiting out its 20 s.
	close(fds[1]);
	std::string number;
	pollfd pfd{fds[0], POLLIN, 0};
	char c;
	while (poll(&pfd, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') {
		number += c;
	}
	close(fds[0]);
	return number.empty() ? "" : ":" + number;
}

} // namespace zirntest
