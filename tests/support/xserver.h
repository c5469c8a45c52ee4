// SPDX-License-Identifier: MIT
#ifndef ZIRN_XSERVER_H
#define ZIRN_XSERVER_H

// Child processes for the tests that need an X server of their own: the
// server itself (Xvfb), the player on it, and X clients such as xdotool.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace zirntest {

// Calls `done` every 10 ms until it returns true or `seconds` have passed.
bool waitUntil(double seconds, const std::function<bool()> &done);

// True when an executable of that name is on $PATH.
bool onPath(const std::string &program);

// A child process, killed and reaped when the test is done with it.
class Child {
public:
	Child() = default;
	Child(const Child &) = delete;
	Child &operator=(const Child &) = delete;
	~Child();

	// Forks; the child runs `body`, which is to exec another program.
	void run(const std::function<void()> &body);
	// Forks; the child runs `setup` and then execs argv.
	void start(const std::vector<std::string> &argv, const std::function<void()> &setup);
	// Waits up to `seconds` for the child to end; true when it did.
	bool waitForExit(double seconds);
	void stop();

	bool running() const { return pid > 0; }
	int exitStatus() const;
	int signal() const;

private:
	pid_t pid = -1;
	int status = 0;
};

// An X server for one test alone: Xvfb picks a free display number and
// reports it on a pipe, so tests running in parallel never share one.
class Xvfb {
public:
	~Xvfb() { server.stop(); }

	// The display name, e.g. ":7", or "" when the server did not come up.
	std::string start(int width, int height);

private:
	Child server;
};

} // namespace zirntest

#endif
