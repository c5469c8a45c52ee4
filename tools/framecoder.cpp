#include "framecoder.h"

#include "blockencoder.h"
#include "deflate.h"

#include <algorithm>
#include <cassert>

namespace zirn {

namespace {

constexpr uint8_t TYPE_ZLIB = 2, TYPE_ZLIB_XOR = 3, TYPE_RAW = 4, TYPE_BLOCKS = 13;

// How hard each effort compresses: every candidate is first deflated at
// `screenLevel`; those within `finalMargin` of the smallest are compressed
// again by the final compressor, and the smallest result is kept.
struct EffortPlan {
	int screenLevel;
	int finalLevel;       // libdeflate level; 0 for zopfli
	int zopfliIterations; // with finalLevel 0
	double finalMargin;
	bool morePolicies;
};

EffortPlan planFor(Effort effort) {
	switch (effort) {
	case Effort::FAST:
		return {6, 6, 0, 0.0, false};
	case Effort::DEFAULT:
		return {6, 12, 0, 1.04, true};
	case Effort::MAX:
		break;
	}
	return {12, 0, 5, 1.0, true};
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
	if (prev && first.dominantMotion >= 0) {
		BlockPolicy moving = primed;
		moving.preferredMotion = first.dominantMotion;
		out.push_back({TYPE_BLOCKS,
		               blockLayout(codeBlocks(prev, image.data(), width, codedHeight, blocks, moving).streams),
		               {}});
	}
}

Bytes compressFinal(const Bytes &raw, const EffortPlan &plan) {
	return plan.finalLevel > 0 ? deflateZlib(raw, plan.finalLevel)
	                           : zopfliZlib(raw, plan.zopfliIterations);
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
	const bool recompress = plan.finalLevel != plan.screenLevel;
	CodedFrame best{false, TYPE_RAW, image}; // type 4: the whole image as it is
	for (Candidate &c : candidates) {
		if (recompress && double(c.payload.size()) <= double(smallest) * plan.finalMargin) {
			Bytes again = compressFinal(c.raw, plan);
			if (again.size() < c.payload.size()) {
				c.payload = std::move(again);
			}
		}
		// Strictly smaller, so never beyond the chunk buffer; ties keep the
		// earlier, simpler type.
		if (c.payload.size() < best.payload.size()) {
			best = {false, c.type, std::move(c.payload)};
		}
	}
	return best;
}

} // namespace zirn
