#ifndef ZIRN_XVFB_H
#define ZIRN_XVFB_H

// What the window tests need around an X server of their own: child
// processes that are always reaped, a private Xvfb, waiting for a condition.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace xvfb {

void sleepMs(int ms);

// Calls `done` every 10 ms until it returns true or `seconds` have passed.
bool waitUntil(double seconds, const std::function<bool()> &done);

// True when the program is found on $PATH.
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
// reports it on a pipe, so tests running in parallel never share one. It
// does not reset when its last client leaves (-noreset), so one test's
// programs coming and going see the same server throughout.
class Server {
public:
	~Server() { server.stop(); }
	// The display name, e.g. ":7", or "" when the server did not come up.
	std::string start(int width, int height);

private:
	Child server;
};

} // namespace xvfb

#endif
