// SPDX-License-Identifier: MIT
// The viewer's schedule and keys, in-process: a virtual clock that moves
// only when the viewer sleeps or a frame costs time to decode, a source of
// numbered frames and a display that records what it was shown and when.

#include "play_viewer.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <ostream>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace zirn::play;

class VirtualClock : public Clock {
public:
	int64_t now() override { return time; }
	void sleepUntil(int64_t t) override { time = std::max(time, t); }
	void advance(int64_t micros) { time += micros; }

private:
	int64_t time = 1000000;
};

// Frame n is one pixel of index n % 256; decoding it costs costs[n]
// microseconds of the virtual clock (1 ms unless given).
class NumberedFrames : public FrameSource {
public:
	NumberedFrames(VirtualClock &clock, uint32_t count, std::map<uint32_t, int64_t> costs = {})
	    : clock(clock), count(count), costs(std::move(costs)) {}
	int width() const override { return 1; }
	int height() const override { return 1; }
	uint32_t frameCount() const override { return count; }
	void seek(uint32_t n) override {
		const auto cost = costs.find(n);
		clock.advance(cost == costs.end() ? 1000 : cost->second);
		frame = n;
		pixel = uint8_t(n);
	}
	Picture picture() const override { return {&pixel, palette.data(), 1, 1}; }
	// Preparation in pieces of pieceCost microseconds, `pieces` of them.
	bool prepare() override {
		if (pieces == 0) {
			return false;
		}
		clock.advance(pieceCost);
		return --pieces > 0;
	}
	uint32_t frame = 0;
	int pieces = 0;
	int64_t pieceCost = 0;

private:
	VirtualClock &clock;
	uint32_t count;
	std::map<uint32_t, int64_t> costs;
	uint8_t pixel = 0;
	std::vector<uint8_t> palette = std::vector<uint8_t>(768, 0);
};

struct Shown {
	uint32_t frame;
	int64_t time;
};

// Records each shown frame (by the source's number) and the title; gives
// the scripted actions one by one, then QUIT once `quitWhen` holds.
class RecordingDisplay : public Display {
public:
	RecordingDisplay(VirtualClock &clock, NumberedFrames &source) : clock(clock), source(source) {}
	void show(const Picture &) override { shown.push_back({source.frame, clock.now()}); }
	void setTitle(const std::string &t) override { title = t; }
	void toggleFullscreen() override {}
	void changeScale(int) override {}
	Action nextAction() override {
		if (!script.empty()) {
			const Action a = script.front();
			script.pop_front();
			return a;
		}
		if (!quitting && quitWhen(*this)) {
			quitting = true;
			return Action::QUIT;
		}
		return Action::NONE;
	}

	std::deque<Action> script;
	std::function<bool(const RecordingDisplay &)> quitWhen = [](const RecordingDisplay &) {
		return true;
	};
	std::vector<Shown> shown;
	std::string title;

private:
	VirtualClock &clock;
	NumberedFrames &source;
	bool quitting = false;
};

bool paused(const RecordingDisplay &d) { return d.title.find("paused") != std::string::npos; }

struct PacingCase {
	double speed;
	int64_t frameTime;
	std::map<uint32_t, int64_t> costs;
	int64_t preparePiece = 0; // the source's preparation in the waits
};

void PrintTo(const PacingCase &c, std::ostream *os) {
	*os << "speed " << c.speed << ", " << c.costs.size() << " slow frames, preparation in pieces of "
	    << c.preparePiece << " us";
}

class Pacing : public ::testing::TestWithParam<PacingCase> {};

// Frame n appears at the first frame's time plus n frame times; a frame
// whose decoding ends late appears the moment it is ready, and none is
// left out, so the frames after it are back on their old times.
TEST_P(Pacing, FrameNAtStartPlusNFrameTimesLateOnesAtOnceNoneSkipped) {
	const PacingCase &c = GetParam();
	constexpr uint32_t FRAMES = 100;
	VirtualClock clock;
	NumberedFrames source(clock, FRAMES, c.costs);
	source.pieces = c.preparePiece ? 100000 : 0;
	source.pieceCost = c.preparePiece;
	RecordingDisplay display(clock, source);
	display.quitWhen = paused; // at the end of the movie
	ViewerOptions options;
	options.name = "m";
	options.speed = c.speed;
	Viewer(source, display, clock, options, nullptr).run();

	ASSERT_EQ(display.shown.size(), FRAMES);
	const int64_t start = display.shown[0].time;
	int late = 0;
	for (uint32_t n = 0; n < FRAMES; ++n) {
		ASSERT_EQ(display.shown[n].frame, n);
		if (n == 0) {
			continue;
		}
		const int64_t due = start + int64_t(n) * c.frameTime;
		const auto cost = c.costs.find(n);
		const int64_t ready = display.shown[n - 1].time + (cost == c.costs.end() ? 1000 : cost->second);
		EXPECT_EQ(display.shown[n].time, std::max(due, ready)) << "frame " << n;
		late += ready > due;
	}
	EXPECT_EQ(display.shown[FRAMES - 1].time, start + int64_t(FRAMES - 1) * c.frameTime) << "drift";
	EXPECT_EQ(late > 0, !c.costs.empty());
	if (c.preparePiece) {
		// Most of every wait went to it.
		const int64_t waits = int64_t(FRAMES - 1) * (c.frameTime - 1000);
		EXPECT_GT((100000 - source.pieces) * c.preparePiece, waits / 2);
	}
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, Pacing,
    ::testing::Values(PacingCase{1.0, 40000, {}}, PacingCase{2.0, 20000, {}},
                      PacingCase{0.5, 80000, {}},
                      // One frame three frame times late, one just in time.
                      PacingCase{1.0, 40000, {{30, 150000}, {60, 40000}}},
                      // Decoding always slower than the pace at speed 4.
                      PacingCase{4.0, 10000, {{10, 200000}, {11, 20000}, {12, 20000}}},
                      // The waits spent on preparation, in pieces of 3 and 7 ms:
                      // no frame late.
                      PacingCase{1.0, 40000, {}, 3000}, PacingCase{1.0, 40000, {}, 7000},
                      PacingCase{2.0, 20000, {}, 7000}));

TEST(Pacing, LoopingStartsAgainOneFrameTimeAfterTheLastFrame) {
	VirtualClock clock;
	NumberedFrames source(clock, 10);
	RecordingDisplay display(clock, source);
	display.quitWhen = [](const RecordingDisplay &d) { return d.shown.size() == 25; };
	ViewerOptions options;
	options.loop = true;
	Viewer(source, display, clock, options, nullptr).run();
	ASSERT_EQ(display.shown.size(), 25u);
	for (size_t i = 0; i < 25; ++i) {
		EXPECT_EQ(display.shown[i].frame, i % 10);
		EXPECT_EQ(display.shown[i].time, display.shown[0].time + int64_t(i) * 40000);
	}
}

struct KeysCase {
	const char *what;
	uint32_t frames;
	uint32_t start;
	std::vector<Action> keys;
	std::vector<uint32_t> shown;
	const char *title;
};

void PrintTo(const KeysCase &c, std::ostream *os) { *os << c.what; }

class Keys : public ::testing::TestWithParam<KeysCase> {};

// The keys pressed at once, before any frame time has passed: what each
// one shows, and the title after them.
TEST_P(Keys, ShowTheFramesAskedFor) {
	const KeysCase &c = GetParam();
	VirtualClock clock;
	NumberedFrames source(clock, c.frames);
	RecordingDisplay display(clock, source);
	display.script.assign(c.keys.begin(), c.keys.end());
	ViewerOptions options;
	options.name = "m.zirn";
	options.start = c.start;
	Viewer(source, display, clock, options, nullptr).run();
	std::vector<uint32_t> frames;
	for (const Shown &s : display.shown) {
		frames.push_back(s.frame);
	}
	EXPECT_EQ(frames, c.shown);
	EXPECT_EQ(display.title, c.title);
}

using A = Action;
INSTANTIATE_TEST_SUITE_P(
    Sequences, Keys,
    ::testing::Values(
        KeysCase{"pause, two steps forward, one back", 50, 0,
                 {A::TOGGLE_PAUSE, A::STEP_FORWARD, A::STEP_FORWARD, A::STEP_BACK},
                 {0, 1, 2, 1}, "m.zirn - frame 1 of 50 - paused"},
        KeysCase{"a step pauses; no step before the first frame", 50, 0,
                 {A::STEP_FORWARD, A::STEP_BACK, A::STEP_BACK}, {0, 1, 0}, "m.zirn - frame 0 of 50 - paused"},
        KeysCase{"seeks of 5 s, stopped by the ends", 300, 10,
                 {A::TOGGLE_PAUSE, A::SEEK_FORWARD, A::SEEK_FORWARD, A::SEEK_FORWARD, A::SEEK_BACK,
                  A::SEEK_BACK, A::SEEK_BACK, A::SEEK_BACK},
                 {10, 135, 260, 299, 174, 49, 0, 0}, "m.zirn - frame 0 of 300 - paused"},
        KeysCase{"End and Home; no step past the end", 50, 0,
                 {A::TOGGLE_PAUSE, A::LAST_FRAME, A::STEP_FORWARD, A::FIRST_FRAME},
                 {0, 49, 0}, "m.zirn - frame 0 of 50 - paused"},
        KeysCase{"with looping, steps go round", 50, 0,
                 {A::TOGGLE_PAUSE, A::TOGGLE_LOOP, A::STEP_BACK, A::STEP_FORWARD},
                 {0, 49, 0}, "m.zirn - frame 0 of 50 - loop - paused"},
        KeysCase{"--start, limited to the last frame", 50, 70, {A::TOGGLE_PAUSE}, {49},
                 "m.zirn - frame 49 of 50 - paused"},
        KeysCase{"no frames: nothing to go to", 0, 0,
                 {A::TOGGLE_PAUSE, A::STEP_FORWARD, A::STEP_BACK, A::SEEK_BACK, A::SEEK_FORWARD,
                  A::LAST_FRAME, A::FIRST_FRAME, A::TOGGLE_LOOP, A::SCALE_UP},
                 {}, "m.zirn - no frames"},
        KeysCase{"space at the end plays again from the start", 5, 0,
                 {A::LAST_FRAME, A::TOGGLE_PAUSE, A::TOGGLE_PAUSE, A::TOGGLE_PAUSE},
                 {0, 4, 0}, "m.zirn - frame 0 of 5 - paused"}),
    [](const ::testing::TestParamInfo<KeysCase> &info) { return "case" + std::to_string(info.index); });

} // namespace
