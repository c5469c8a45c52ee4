// SPDX-License-Identifier: MIT
// The seek index on a decoder whose every frame depends on all before it:
// any frame reached by a seek, in any order, equals the frame reached by
// decoding from the start.

#include "seekindex.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using zirn::SeekIndex;
using zirn::snapshotInterval;

// Its picture is a running hash of every frame decoded so far.
class ChainDecoder {
public:
	struct State {
		uint32_t position = 0;
		uint64_t hash = 0;
	};
	uint32_t position() const { return state.position; }
	void step() {
		state.hash = state.hash * 6364136223846793005ull + state.position + 1442695040888963407ull;
		++state.position;
		++steps;
	}
	void save(State &s) const { s = state; }
	void restore(const State &s) {
		state = s;
		++restores;
	}
	uint64_t picture() const { return state.hash; }

	State state;
	uint64_t steps = 0, restores = 0;
};

std::vector<uint64_t> decodedInOrder(uint32_t frames) {
	ChainDecoder d;
	std::vector<uint64_t> pictures;
	for (uint32_t n = 0; n < frames; ++n) {
		d.step();
		pictures.push_back(d.picture());
	}
	return pictures;
}

class SeekIndexTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SeekIndexTest, AnySeekGivesTheFrameDecodedFromTheStart) {
	constexpr uint32_t FRAMES = 500;
	const uint32_t interval = GetParam();
	const std::vector<uint64_t> expected = decodedInOrder(FRAMES);
	ChainDecoder indexer, shown;
	SeekIndex<ChainDecoder> index(indexer, FRAMES, interval);
	// Half built, as when the viewer seeks before it has had the time.
	for (int i = 0; i < 250; ++i) {
		index.extend();
	}
	std::mt19937 random(7);
	std::vector<uint32_t> targets = {0, FRAMES - 1, 0, 1, 0, std::min(interval, FRAMES - 1), interval - 1,
	                                 FRAMES - 1};
	for (int i = 0; i < 200; ++i) {
		targets.push_back(random() % FRAMES);
	}
	for (const uint32_t n : targets) {
		shown.steps = 0;
		index.seek(shown, n);
		ASSERT_EQ(shown.picture(), expected[n]) << "frame " << n;
		EXPECT_LE(shown.steps, interval) << "a seek decodes at most one interval";
	}
	while (index.extend()) {
	}
	EXPECT_TRUE(index.complete());
	EXPECT_EQ(index.saved(), (FRAMES + interval - 1) / interval);
}

INSTANTIATE_TEST_SUITE_P(Intervals, SeekIndexTest, ::testing::Values(1u, 7u, 50u, 499u, 500u));

TEST(SeekIndexTest, StepsForwardWithoutRestoringWhenTheFrameIsNear) {
	ChainDecoder indexer, shown;
	SeekIndex<ChainDecoder> index(indexer, 100, 10);
	index.seek(shown, 3);
	index.seek(shown, 4);
	index.seek(shown, 12);
	EXPECT_EQ(shown.restores, 0u);
	EXPECT_EQ(shown.steps, 13u);
	index.seek(shown, 11); // back: from the state before frame 10
	EXPECT_EQ(shown.restores, 1u);
	EXPECT_EQ(shown.steps, 15u);
}

TEST(SnapshotInterval, KeepsTheStatesWithinTheBudget) {
	EXPECT_EQ(snapshotInterval(15000, 615168, 128u << 20), 69u);
	EXPECT_EQ(snapshotInterval(50, 1000, 1u << 20), 1u);
	EXPECT_EQ(snapshotInterval(0, 1000, 1u << 20), 1u);
	EXPECT_EQ(snapshotInterval(100, 1u << 30, 1u << 20), 100u); // one state, the first
}

} // namespace
