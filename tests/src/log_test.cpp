// SPDX-License-Identifier: MIT
// The log of a run that does not end by itself: killed while it plays, or
// while it waits for a FIFO that no one writes. Every line written before
// the kill is in "player.txt", whole.

#include "testsupport.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <string>
#include <thread>

namespace {

using zirntest::TempDir;

// The player, started in dir on `movie`, killed with `signal` once its log
// holds `awaited`. Returns the log after its end.
struct KilledRun {
	bool sawAwaited = false;
	int signal = 0;
	std::string log;
};

KilledRun killOnceLogged(const TempDir &dir, const std::string &movie, const std::string &awaited,
                         int signal) {
	const pid_t pid = fork();
	if (pid == 0) {
		zirntest::execPlayer(dir.path(), {movie});
	}
	KilledRun run;
	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
	while (!run.sawAwaited && std::chrono::steady_clock::now() < end) {
		run.sawAwaited = zirntest::readFile(dir.file("player.txt")).find(awaited) != std::string::npos;
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	kill(pid, signal);
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
	run.log = zirntest::readFile(dir.file("player.txt"));
	return run;
}

TEST(LogTest, AKilledRunKeepsEveryLineItWrote) {
	constexpr int FRAMES = 1500; // a minute
	std::string fullLog = "opening 'long.zirn'\nframes_count 1500 width 8 height 8 ticks 0\n"
	                      "scaleMode: none\n";
	for (int i = 0; i < FRAMES; ++i) {
		fullLog += "frame " + std::to_string(i) + " type 7 size 3\n";
	}
	// SIGTERM and SIGINT are no kill here: SDL turns them into a quit request.
	for (const int signal : {SIGHUP, SIGKILL}) {
		SCOPED_TRACE(strsignal(signal));
		TempDir dir;
		zirn::MovieWriter w;
		ASSERT_TRUE(w.open(dir.file("long.zirn")));
		w.header(zirntest::header(8, 8, FRAMES));
		w.noSound();
		for (int i = 0; i < FRAMES; ++i) {
			w.noPalette();
			w.frame(7, {1, 2, 3});
		}
		ASSERT_TRUE(w.close());

		const KilledRun run = killOnceLogged(dir, "long.zirn", "\nframe 5 type 7 size 3\n", signal);
		EXPECT_TRUE(run.sawAwaited) << "the log showed no frame line while playing:\n" << run.log;
		EXPECT_EQ(run.signal, signal);
		ASSERT_FALSE(run.log.empty());
		EXPECT_EQ(run.log.back(), '\n') << "a line was cut";
		EXPECT_EQ(run.log, fullLog.substr(0, run.log.size()));
	}
}

TEST(LogTest, ARunWaitingForAFifoWriterHasLoggedItsOpening) {
	TempDir dir;
	ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
	const KilledRun run = killOnceLogged(dir, "fifo", "opening 'fifo'\n", SIGHUP);
	EXPECT_TRUE(run.sawAwaited);
	EXPECT_EQ(run.signal, SIGHUP);
	EXPECT_EQ(run.log, "opening 'fifo'\n");
}

} // namespace
