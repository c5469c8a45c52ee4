// SPDX-License-Identifier: MIT
#include "framecoder.h"

#include "blockencoder.h"
#include "deflate.h"

#include <algorithm>
#include <cassert>

namespace zirn {

namespace {

constexpr uint8_t TYPE_ZLIB = 2, TYPE_ZLIB_XOR = 3, TYPE_RAW = 4, TYPE_BLOCKS = 13;

// How hard each effort compresses: every candidate is first deflated at
// `screenLevel`, those within `finalMargin` of the smallest again at
// `finalLevel`, and with `zopfliIterations` the smallest once more by zopfli.
// A quick screen picks nearly the same winners as a thorough one.
struct EffortPlan {
	int screenLevel;
	int finalLevel;
	double finalMargin;
	int zopfliIterations; // 0: none
	bool morePolicies;
};

EffortPlan planFor(Effort effort) {
	switch (effort) {
	case Effort::FAST:
		return {1, 6, 1.0, 0, false};
	case Effort::DEFAULT:
		return {2, 12, 1.01, 0, true};
	case Effort::MAX:
		break;
	}
	return {6, 12, 1.02, 5, true};
}

struct Candidate {
	uint8_t type;
	Bytes raw;     // what is deflated: the image, the XOR or the block layout
	Bytes payload; // as screened, then as finally compressed
};

// The type-13 layouts worth trying: the cost-model pass, the same again
// with its own whole-frame statistics as prior, and one that keeps the
// frame's dominant motion wherever it is exact.
void addBlockCandidates(const Bytes *previous, const Bytes &image, int width, int codedHeight,
                        bool morePolicies, std::vector<Candidate> &out) {
	const uint8_t *prev = previous ? previous->data() : nullptr;
	const auto blocks = analyseBlocks(prev, image.data(), width, codedHeight);
	BlockPolicy base;
	base.intra = prev == nullptr;
	const BlockCoding first = codeBlocks(prev, image.data(), width, codedHeight, blocks, base);
	out.push_back({TYPE_BLOCKS, blockLayout(first.streams), {}});
	if (!morePolicies) {
		return;
	}
	BlockPolicy primed = base;
	primed.prior = &first.models;
	out.push_back({TYPE_BLOCKS,
	               blockLayout(codeBlocks(prev, image.data(), width, codedHeight, blocks, primed).streams),
	               {}});
	const int dominant = prev ? mostCommonMotion(blocks) : -1;
	if (dominant >= 0) {
		BlockPolicy moving = primed;
		moving.preferredMotion = dominant;
		out.push_back({TYPE_BLOCKS,
		               blockLayout(codeBlocks(prev, image.data(), width, codedHeight, blocks, moving).streams),
		               {}});
	}
}

} // namespace

CodedFrame codeFrame(const Bytes *previous, const Bytes &image, int width, int codedHeight,
                     Effort effort) {
	const size_t capacity = size_t(width) * size_t(codedHeight);
	assert(image.size() == capacity && (!previous || previous->size() == capacity));
	if (previous && *previous == image) {
		return {true, 0, {}};
	}
	const EffortPlan plan = planFor(effort);
	std::vector<Candidate> candidates;
	candidates.push_back({TYPE_ZLIB, image, {}});
	if (previous) {
		candidates.push_back({TYPE_ZLIB_XOR, xorImages(*previous, image), {}});
	}
	if (width % 4 == 0 && codedHeight % 4 == 0) {
		addBlockCandidates(previous, image, width, codedHeight, plan.morePolicies, candidates);
	}
	// A layout larger than the chunk buffer would not inflate whole.
	candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
	                                [&](const Candidate &c) { return c.raw.size() > capacity; }),
	                 candidates.end());
	size_t smallest = capacity;
	for (Candidate &c : candidates) {
		c.payload = deflateZlib(c.raw, plan.screenLevel);
		smallest = std::min(smallest, c.payload.size());
	}
	// Type 4, the whole image as it is, unless something is smaller.
	const Candidate *best = nullptr;
	size_t bestSize = capacity;
	for (Candidate &c : candidates) {
		if (double(c.payload.size()) <= double(smallest) * plan.finalMargin) {
			Bytes again = deflateZlib(c.raw, plan.finalLevel);
			if (again.size() < c.payload.size()) {
				c.payload = std::move(again);
			}
		}
		// Strictly smaller, so never beyond the chunk buffer; ties keep the
		// earlier, simpler type.
		if (c.payload.size() < bestSize) {
			best = &c;
			bestSize = c.payload.size();
		}
	}
	if (!best) {
		return {false, TYPE_RAW, image};
	}
	if (plan.zopfliIterations > 0) {
		Bytes again = zopfliZlib(best->raw, plan.zopfliIterations);
		if (again.size() < best->payload.size()) {
			return {false, best->type, std::move(again)};
		}
	}
	return {false, best->type, best->payload};
}

CodedFrame codeKeyframe(const Bytes &image, uint64_t bufferBytes, Effort effort) {
	assert(bufferBytes >= image.size());
	Bytes whole = image;
	whole.resize(size_t(bufferBytes), 0);
	const EffortPlan plan = planFor(effort);
	Bytes payload = plan.zopfliIterations > 0 ? zopfliZlib(whole, plan.zopfliIterations)
	                                          : deflateZlib(whole, plan.finalLevel);
	if (payload.size() >= whole.size()) {
		return {false, TYPE_RAW, std::move(whole)};
	}
	return {false, TYPE_ZLIB, std::move(payload)};
}

} // namespace zirn
