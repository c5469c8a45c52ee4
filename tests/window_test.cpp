// The real window, on an X server of the test's own (Xvfb): its title and
// size, the colours it shows, and closing it as a user does.

#include "testsupport.h"
#include "xwin.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using zirn::Bytes;
using zirn::Palette;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Calls `done` every 10 ms until it returns true or `seconds` have passed.
bool waitUntil(double seconds, const std::function<bool()> &done) {
	const auto end = Clock::now() + std::chrono::duration<double>(seconds);
	while (!done()) {
		if (Clock::now() > end) {
			return false;
		}
		sleepMs(10);
	}
	return true;
}

bool onPath(const std::string &program) {
	const char *path = getenv("PATH");
	std::string dirs = path ? path : "/usr/bin:/bin";
	size_t start = 0;
	while (start <= dirs.size()) {
		const size_t end = std::min(dirs.find(':', start), dirs.size());
		if (access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) {
			return true;
		}
		start = end + 1;
	}
	return false;
}

// A child process, killed and reaped when the test is done with it.
class Child {
public:
	Child() = default;
	Child(const Child &) = delete;
	Child &operator=(const Child &) = delete;
	~Child() {
		if (pid > 0) {
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
		}
	}

	// Forks; the child runs `body`, which is to exec another program.
	void run(const std::function<void()> &body) {
		pid = fork();
		if (pid == 0) {
			body();
			_exit(127);
		}
	}

	// Forks; the child runs `setup` and then execs argv.
	void start(const std::vector<std::string> &argv, const std::function<void()> &setup) {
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

	// Waits up to `seconds` for the child to end; true when it did.
	bool waitForExit(double seconds) {
		return waitUntil(seconds, [&] {
			if (pid <= 0) {
				return true;
			}
			if (waitpid(pid, &status, WNOHANG) == pid) {
				pid = -1;
				return true;
			}
			return false;
		});
	}
	void stop() {
		if (pid > 0) {
			kill(pid, SIGTERM);
			waitForExit(5);
		}
	}

	bool running() const { return pid > 0; }
	int exitStatus() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
	int signal() const { return WIFSIGNALED(status) ? WTERMSIG(status) : 0; }

private:
	pid_t pid = -1;
	int status = 0;
};

// An X server for this test alone: Xvfb picks a free display number and
// reports it on a pipe, so tests running in parallel never share one.
class Xvfb {
public:
	~Xvfb() { server.stop(); }

	// The display name, e.g. ":7", or "" when the server did not come up.
	std::string start(int width, int height) {
		int fds[2];
		if (pipe(fds) != 0) {
			return "";
		}
		const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
		server.start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
		              "-nolisten", "tcp"},
		             [&] {
			             close(fds[0]);
			             const int null = open("/dev/null", O_WRONLY);
			             dup2(null, 1);
			             dup2(null, 2);
		             });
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

private:
	Child server;
};

// zirnplay on `display`, in `dir`, with the movie path as its argument.
void startPlayer(Child &player, const std::string &dir, const std::string &movie,
                 const std::string &display) {
	player.run([&] {
		zirntest::execPlayer(dir, {movie}, {{"SDL_VIDEODRIVER", ""}, {"DISPLAY", display}});
	});
}

const Palette PALETTE = zirntest::distinctPalette();

// The palette index whose colour is nearest to the pixel, and how far off
// it is (the largest channel difference).
int nearestIndex(const uint8_t *rgb, int *distance = nullptr) {
	int best = 0, bestDistance = 1000;
	for (int i = 0; i < 256; ++i) {
		int d = 0;
		for (int k = 0; k < 3; ++k) {
			d = std::max(d, std::abs(int(rgb[k]) - int(PALETTE[3 * i + k])));
		}
		if (d < bestDistance) {
			best = i;
			bestDistance = d;
		}
	}
	if (distance) {
		*distance = bestDistance;
	}
	return best;
}

// A 16-bit screen keeps 5 or 6 bits of each channel.
constexpr int ROUNDING = 8;

class Window : public ::testing::Test {
protected:
	void SetUp() override {
		if (!onPath("Xvfb")) {
			GTEST_SKIP() << "Xvfb is not installed (make test installs it)";
		}
		display = xvfb.start(320, 240);
		ASSERT_NE(display, "") << "Xvfb did not start";
		x = std::make_unique<xwin::Connection>(display);
		ASSERT_TRUE(x->ok());
	}

	xwin::WindowId waitForWindow(const std::string &title) {
		xwin::WindowId win = 0;
		waitUntil(20, [&] { return (win = x->findByTitle(title)) != 0; });
		return win;
	}

	zirntest::TempDir dir;
	Xvfb xvfb;
	std::string display;
	std::unique_ptr<xwin::Connection> x;
};

// Four quadrants of colours far apart, shown for 50 frames (about 2 s):
// one image, then frame slots without "FRAM" that show it again.
struct Quadrant {
	int x, y;
	uint8_t index;
};
constexpr int W = 96, H = 64;
const Quadrant QUADRANTS[] = {{0, 0, 0xE0}, {W / 2, 0, 0x1C}, {0, H / 2, 0x03}, {W / 2, H / 2, 0xFF}};

Bytes quadrantImage() {
	Bytes img(size_t(W) * H);
	for (int y = 0; y < H; ++y) {
		for (int x = 0; x < W; ++x) {
			img[size_t(y) * W + x] = QUADRANTS[(y >= H / 2) * 2 + (x >= W / 2)].index;
		}
	}
	return img;
}

// "" when every pixel of every quadrant shows its colour, else the first
// pixel that does not.
std::string quadrantDifference(const xwin::Image &img) {
	for (const Quadrant &q : QUADRANTS) {
		for (int y = q.y; y < q.y + H / 2; ++y) {
			for (int x = q.x; x < q.x + W / 2; ++x) {
				int distance;
				const int index = nearestIndex(img.at(x, y), &distance);
				if (index != q.index || distance > ROUNDING) {
					const uint8_t *p = img.at(x, y);
					return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
					       std::to_string(p[0]) + "," + std::to_string(p[1]) + "," +
					       std::to_string(p[2]) + " instead of index " + std::to_string(q.index);
				}
			}
		}
	}
	return "";
}

TEST_F(Window, ShowsTheMovieAtItsSizeUnderItsPath) {
	const std::string movie = dir.file("still.zirn");
	constexpr int FRAMES = 50;
	zirn::MovieWriter w;
	ASSERT_TRUE(w.open(movie));
	w.header(zirntest::header(W, H, FRAMES));
	w.noSound();
	w.palette(PALETTE);
	w.frame(4, quadrantImage());
	for (int i = 1; i < FRAMES; ++i) {
		w.noPalette();
		w.noFrame();
	}
	ASSERT_TRUE(w.close());

	Child player;
	startPlayer(player, dir.path(), movie, display);
	const xwin::WindowId win = waitForWindow(movie);
	ASSERT_NE(win, 0u) << "no window titled " << movie;
	int width = 0, height = 0;
	ASSERT_TRUE(x->size(win, width, height));
	EXPECT_EQ(width, W);
	EXPECT_EQ(height, H);

	// The window may be mapped before the first frame is drawn.
	xwin::Image img;
	std::string difference = "not grabbed";
	waitUntil(10, [&] {
		difference = x->grab(win, img) ? quadrantDifference(img) : "not grabbed";
		return difference.empty();
	});
	EXPECT_EQ(difference, "");

	ASSERT_TRUE(player.waitForExit(60)) << "still playing after a minute";
	EXPECT_EQ(player.signal(), 0);
	EXPECT_EQ(player.exitStatus(), 0) << zirntest::readFile(dir.file(".stderr"));
	EXPECT_EQ(zirntest::readFile(dir.file("player.txt")),
	          zirntest::headerLog(movie, FRAMES, W, H) + zirntest::frameLine(0, 4, W * H));
}

TEST_F(Window, ClosingTheWindowEndsPlaybackAtOnce) {
	// A minute of frames, each one filled with its own colour: the window
	// shows which frame is playing.
	const std::string movie = dir.file("long.zirn");
	constexpr int FRAMES = 1500;
	constexpr int SIDE = 32;
	zirn::MovieWriter w;
	ASSERT_TRUE(w.open(movie));
	w.header(zirntest::header(SIDE, SIDE, FRAMES));
	w.noSound();
	std::string allLines = zirntest::headerLog(movie, FRAMES, SIDE, SIDE);
	std::vector<size_t> endOfFrameLine;
	for (int i = 0; i < FRAMES; ++i) {
		if (i == 0) {
			w.palette(PALETTE);
		} else {
			w.noPalette();
		}
		const Bytes payload = zirn::zlibCompress(Bytes(SIDE * SIDE, uint8_t(i)));
		w.frame(2, payload);
		allLines += zirntest::frameLine(i, 2, uint32_t(payload.size()));
		endOfFrameLine.push_back(allLines.size());
	}
	ASSERT_TRUE(w.close());

	Child player;
	startPlayer(player, dir.path(), movie, display);
	const xwin::WindowId win = waitForWindow(movie);
	ASSERT_NE(win, 0u) << "no window titled " << movie;

	// Let a few frames pass, then close while frame `shown` is on screen.
	int shown = -1;
	xwin::Image img;
	ASSERT_TRUE(waitUntil(20, [&] {
		if (!x->grab(win, img)) {
			return false;
		}
		int distance;
		shown = nearestIndex(img.at(SIDE / 2, SIDE / 2), &distance);
		return distance <= ROUNDING && shown >= 5 && shown < 200;
	})) << "the window never showed frame 5; last seen: " << shown;
	ASSERT_TRUE(x->sendDelete(win));

	ASSERT_TRUE(player.waitForExit(10)) << "still playing 10 s after the window was closed";
	EXPECT_EQ(player.signal(), 0);
	EXPECT_EQ(player.exitStatus(), 0) << zirntest::readFile(dir.file(".stderr"));

	// The log is the movie's, cut after the line of the frame that was
	// playing when the close arrived: the one on screen, or the next if its
	// wait had just ended.
	const std::string log = zirntest::readFile(dir.file("player.txt"));
	int last = -1;
	for (int i = 0; i < FRAMES; ++i) {
		if (endOfFrameLine[i] == log.size()) {
			last = i;
		}
	}
	ASSERT_NE(last, -1) << "the log is no prefix of the movie's ending with a frame line:\n" << log;
	EXPECT_EQ(log, allLines.substr(0, log.size()));
	EXPECT_GE(last, shown);
	EXPECT_LE(last, shown + 3) << "frames went on after the close";
}

} // namespace
