// SPDX-License-Identifier: MIT
#include "signals.h"

#include "unfinished_files.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <mutex>
#include <thread>

namespace zirn::cli {

namespace {

sigset_t endingSignals() {
	sigset_t set;
	sigemptyset(&set);
	for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
		struct sigaction current;
		// With a null new action sigaction only reads the current one. An ignored signal stays out
		// of the set, so it is neither blocked nor waited for.
		if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
			sigaddset(&set, sig);
		}
	}
	return set;
}

[[noreturn]] void endBy(int sig) {
	unfinished::removeAllForGood();
	// The default action is back before the signal is unblocked, so that raise ends the process
	// instead of leaving the signal pending.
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
	endBy(sig);
}

} // namespace

void removeUnfinishedFilesOnSignals() {
	static std::once_flag once;
	std::call_once(once, [] {
		const sigset_t set = endingSignals();
		// The new thread inherits this mask, and sigwait needs its signals blocked.
		pthread_sigmask(SIG_BLOCK, &set, nullptr);
		std::thread(waitForSignal, set).detach();
	});
}

} // namespace zirn::cli
