// SPDX-License-Identifier: MIT
#include "unfinished_files.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

namespace zirn::unfinished {

namespace {

struct List {
	std::mutex lock;
	std::vector<std::string> names;
};

// Never destroyed: the signal thread may still use it while the process
// exits.
List &list() {
	static List *const theList = new List;
	return *theList;
}

// The signals that end a run from outside, except those the run was started
// with ignored (nohup, a background job): they stay ignored.
sigset_t endingSignals() {
	sigset_t set;
	sigemptyset(&set);
	for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
		struct sigaction current;
		if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
			sigaddset(&set, sig);
		}
	}
	return set;
}

[[noreturn]] void removeAllAndEndBy(int sig) {
	list().lock.lock(); // kept: nothing is listed or renamed any more
	const std::vector<std::string> &names = list().names;
	for (auto name = names.rbegin(); name != names.rend(); ++name) {
		remove(name->c_str()); // a file, or a directory emptied before
	}
	signal(sig, SIG_DFL);
	sigset_t just;
	sigemptyset(&just);
	sigaddset(&just, sig);
	pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
	raise(sig);
	_exit(128 + sig); // not reached: the default action ends the process
}

void waitForSignal(sigset_t set) {
	int sig = 0;
	while (sigwait(&set, &sig) != 0) {
	}
	removeAllAndEndBy(sig);
}

} // namespace

void removeOnSignals() {
	static std::once_flag once;
	std::call_once(once, [] {
		const sigset_t set = endingSignals();
		pthread_sigmask(SIG_BLOCK, &set, nullptr);
		std::thread(waitForSignal, set).detach();
	});
}

std::unique_lock<std::mutex> hold() { return std::unique_lock<std::mutex>(list().lock); }

void add(const std::string &path) { list().names.push_back(path); }

void drop(const std::string &path) {
	std::vector<std::string> &names = list().names;
	for (auto name = names.rbegin(); name != names.rend(); ++name) {
		if (*name == path) {
			names.erase(std::next(name).base());
			return;
		}
	}
}

} // namespace zirn::unfinished
