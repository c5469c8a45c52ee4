// SPDX-License-Identifier: MIT
#ifndef ZIRN_SEEKINDEX_H
#define ZIRN_SEEKINDEX_H

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zirn {

// Exact seeking in a stream that can only be decoded forward: the whole
// decoder state is saved every `interval` frames, and a seek restores the
// nearest saved state at or before the frame and decodes forward from it,
// or simply decodes forward when the frame is close ahead. The index is
// built by a decoder of its own, a frame at a time (extend), so that it
// can be done while the viewer waits; a seek past what is built builds up
// to it first.
//
// Decoder has: a type State; uint32_t position() const, the number of the
// frame its next step decodes; void step(); void save(State &) const;
// void restore(const State &).
template <class Decoder>
class SeekIndex {
public:
	using State = typename Decoder::State;

	SeekIndex(Decoder &indexer, uint32_t frames, uint32_t interval)
	    : indexer(indexer), frames(frames), every(std::max<uint32_t>(interval, 1)) {}

	// One piece of the index: one state saved or one frame decoded. False
	// once the index is complete.
	bool extend() {
		if (complete()) {
			return false;
		}
		if (indexer.position() == snapshots.size() * uint64_t(every)) {
			snapshots.emplace_back();
			indexer.save(snapshots.back());
		} else {
			indexer.step();
		}
		return !complete();
	}

	// Leaves `d` just after decoding frame n (below frames): frame n is its
	// picture.
	void seek(Decoder &d, uint32_t n) {
		const uint64_t target = uint64_t(n) + 1;
		const uint64_t at = d.position();
		if (at > target || target - at > every) {
			const size_t slot = n / every;
			while (snapshots.size() <= slot && extend()) {
			}
			const uint64_t saved = uint64_t(slot) * every;
			if (at > target || at < saved) {
				d.restore(snapshots[slot]);
			}
		}
		while (d.position() < target) {
			d.step();
		}
	}

	bool complete() const { return snapshots.size() >= (uint64_t(frames) + every - 1) / every; }
	uint32_t interval() const { return every; }
	size_t saved() const { return snapshots.size(); }

private:
	Decoder &indexer;
	uint32_t frames;
	uint32_t every;
	std::vector<State> snapshots; // snapshots[i]: the state before frame i x every
};

// The interval that keeps the saved states of a movie within `budget`
// bytes: the fewer frames between two states, the less a seek decodes.
inline uint32_t snapshotInterval(uint32_t frames, uint64_t stateBytes, uint64_t budget) {
	const uint64_t fit = std::max<uint64_t>(budget / std::max<uint64_t>(stateBytes, 1), 1);
	return uint32_t(std::max<uint64_t>((uint64_t(frames) + fit - 1) / fit, 1));
}

} // namespace zirn

#endif
