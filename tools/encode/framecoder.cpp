// SPDX-License-Identifier: MIT
#include "framecoder.h"

#include "blockencoder.h"
#include "deflate.h"

#include <algorithm>
#include <cassert>
#include <functional>

namespace zirn {

namespace {

constexpr uint8_t TYPE_ZLIB = 2, TYPE_ZLIB_XOR = 3, TYPE_RAW = 4, TYPE_BLOCKS = 13;

// A change's XOR image, the whole frame of mostly zeros, is tried only
// where the frame is at most this many times the pixels the change covers,
// or is small anyway: elsewhere the block layout, a byte a block, is far
// smaller and far cheaper.
constexpr uint64_t XOR_REACH = 16;
constexpr size_t SMALL_FRAME = size_t(1) << 18;
// The strongest compression of a bulky layout or XOR image (mostly what the
// frame keeps, large): libdeflate's level 12 takes ten times as long on
// runs of one byte as level 2 and saves next to nothing (1 MiB of zeros:
// 40 ms against 4 ms, 1086 bytes against 1088; 16 MiB: 409 ms against 43,
// 16974 bytes against 16978); zopfli is not tried on it at all.
constexpr int BULKY_LEVEL = 2;
constexpr size_t BULKY_BYTES = size_t(1) << 16;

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
	Bytes made;    // what is deflated: the XOR or the block layout
	Bytes payload; // as screened, then as finally compressed
	const Bytes *image = nullptr; // instead of `made`, for type 2: the image itself
	const Bytes &raw() const { return image ? *image : made; }
};

// A layout that some earlier candidate already has compresses to the same
// bytes: it is not tried twice (ties keep the earlier anyway).
void addUnlessTried(std::vector<Candidate> &out, uint8_t type, Bytes raw) {
	for (const Candidate &c : out) {
		if (c.type == type && c.raw() == raw) {
			return;
		}
	}
	out.push_back({type, std::move(raw), {}});
}

// The type-13 layouts worth trying: the cost-model pass, the same again
// with its own whole-frame statistics as prior, and one that keeps the
// frame's dominant motion wherever it is exact. `code(policy)` codes the
// frame's blocks, `blocks` being what was analysed of them.
template <class Code>
void addBlockLayouts(const std::vector<BlockMatches> &blocks, bool intra, bool morePolicies,
                     const Code &code, std::vector<Candidate> &out) {
	BlockPolicy base;
	base.intra = intra;
	const BlockCoding first = code(base);
	addUnlessTried(out, TYPE_BLOCKS, blockLayout(first.streams));
	if (!morePolicies) {
		return;
	}
	BlockPolicy primed = base;
	primed.prior = &first.models;
	addUnlessTried(out, TYPE_BLOCKS, blockLayout(code(primed).streams));
	const int dominant = intra ? -1 : mostCommonMotion(blocks);
	if (dominant >= 0) {
		BlockPolicy moving = primed;
		moving.preferredMotion = dominant;
		addUnlessTried(out, TYPE_BLOCKS, blockLayout(code(moving).streams));
	}
}

void addBlockCandidates(const Bytes *previous, const Bytes &image, int width, int codedHeight,
                        bool morePolicies, std::vector<Candidate> &out) {
	const uint8_t *prev = previous ? previous->data() : nullptr;
	const AnalysedBlocks blocks = analyseBlocks(prev, image.data(), width, codedHeight);
	addBlockLayouts(blocks.matches, prev == nullptr, morePolicies,
	                [&](const BlockPolicy &policy) {
		                return codeBlocks(prev, image.data(), width, codedHeight, blocks.matches, policy);
	                },
	                out);
}

// How the candidates are compressed; `wholeImage` null when the frame is
// not at hand whole (a change), and `bulky` when the raw bytes are mostly
// what the frame keeps: the slowest compressors gain next to nothing on
// long runs of kept blocks, and would cost far more than the change itself.
CodedFrame smallestRecord(std::vector<Candidate> &candidates, const EffortPlan &plan,
                          size_t capacity, const Bytes *wholeImage,
                          const std::function<bool(const Bytes &)> &bulky) {
	// A layout larger than the chunk buffer would not inflate whole.
	candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
	                                [&](const Candidate &c) { return c.raw().size() > capacity; }),
	                 candidates.end());
	size_t smallest = capacity;
	for (Candidate &c : candidates) {
		c.payload = deflateZlib(c.raw(), plan.screenLevel);
		smallest = std::min(smallest, c.payload.size());
	}
	// Type 4, the whole image as it is, unless something is smaller.
	const Candidate *best = nullptr;
	size_t bestSize = capacity;
	for (Candidate &c : candidates) {
		const int level = bulky(c.raw()) ? std::min(plan.finalLevel, BULKY_LEVEL) : plan.finalLevel;
		if (double(c.payload.size()) <= double(smallest) * plan.finalMargin &&
		    level > plan.screenLevel) {
			Bytes again = deflateZlib(c.raw(), level);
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
		// A change leaves most of the frame as it was: its block layout or
		// XOR image always compresses below the frame's size.
		assert(wholeImage);
		return {false, TYPE_RAW, *wholeImage};
	}
	if (plan.zopfliIterations > 0 && !bulky(best->raw())) {
		Bytes again = zopfliZlib(best->raw(), plan.zopfliIterations);
		if (again.size() < best->payload.size()) {
			return {false, best->type, std::move(again)};
		}
	}
	return {false, best->type, best->payload};
}

// The pixels of `area` (inside `held`) of a part's images, row by row.
template <class F> void forEachRow(const Rect &held, const Rect &area, F f) {
	for (uint32_t y = area.y; y < area.bottom(); ++y) {
		f(size_t(y - held.y) * held.width + (area.x - held.x), y);
	}
}

// The whole 4x4 blocks that `changed` touches.
Rect blocksTouched(const Rect &changed) {
	const uint32_t left = changed.x / 4 * 4, top = changed.y / 4 * 4;
	const uint32_t right = (changed.right() + 3) / 4 * 4, bottom = (changed.bottom() + 3) / 4 * 4;
	return Rect{left, top, right - left, bottom - top};
}

bool partUnchanged(const FrameChange::Part &p) { return p.previous == p.image; }

Bytes xorOfChange(const FrameChange &change, int width, size_t capacity) {
	Bytes x(capacity, 0);
	for (const FrameChange::Part &p : change.parts) {
		forEachRow(p.held, p.changed, [&](size_t from, uint32_t y) {
			uint8_t *to = &x[size_t(y) * size_t(width) + p.changed.x];
			for (uint32_t i = 0; i < p.changed.width; ++i) {
				to[i] = p.previous[from + i] ^ p.image[from + i];
			}
		});
	}
	return x;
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
	candidates.push_back({TYPE_ZLIB, {}, {}, &image});
	if (previous) {
		candidates.push_back({TYPE_ZLIB_XOR, xorImages(*previous, image), {}});
	}
	if (width % 4 == 0 && codedHeight % 4 == 0) {
		addBlockCandidates(previous, image, width, codedHeight, plan.morePolicies, candidates);
	}
	return smallestRecord(candidates, plan, capacity, &image, [](const Bytes &) { return false; });
}

uint64_t FrameChange::changedPixels() const {
	uint64_t n = 0;
	for (const Part &p : parts) {
		n += p.changed.area();
	}
	return n;
}

Rect heldArea(const Rect &changed, int width, int codedHeight) {
	if (width % 4 != 0 || codedHeight % 4 != 0) {
		return changed; // no blocks: only the XOR image, of the change alone
	}
	const uint32_t margin = ANALYSIS_MARGIN;
	const Rect blocks = blocksTouched(changed);
	const uint32_t heldLeft = blocks.x - std::min(blocks.x, margin);
	const uint32_t heldTop = blocks.y - std::min(blocks.y, margin);
	return clipped(Rect{heldLeft, heldTop, blocks.right() + margin - heldLeft,
	                    blocks.bottom() + margin - heldTop},
	               uint32_t(width), uint32_t(codedHeight));
}

CodedFrame codeChangedFrame(const FrameChange &change, int width, int codedHeight, Effort effort) {
	const size_t capacity = size_t(width) * size_t(codedHeight);
	if (std::all_of(change.parts.begin(), change.parts.end(), partUnchanged)) {
		return {true, 0, {}};
	}
	const EffortPlan plan = planFor(effort);
	const bool blocks = width % 4 == 0 && codedHeight % 4 == 0;
	std::vector<Candidate> candidates;
	uint64_t reach = 0; // the pixels the coding looks at
	if (blocks) {
		std::vector<ChangedArea> areas;
		for (const FrameChange::Part &p : change.parts) {
			const Rect cover = blocksTouched(p.changed);
			BlockImages images;
			images.previous = {p.previous.data(), int(p.held.x), int(p.held.y), p.held.width};
			images.image = {p.image.data(), int(p.held.x), int(p.held.y), p.held.width};
			images.width = width;
			images.height = codedHeight;
			areas.push_back({images, cover});
			reach += cover.area();
		}
		const AnalysedBlocks analysed = analyseChangedBlocks(areas);
		addBlockLayouts(analysed.matches, false, plan.morePolicies,
		                [&](const BlockPolicy &policy) {
			                return codeChangedBlocks(areas, analysed, policy);
		                },
		                candidates);
	} else {
		reach = change.changedPixels();
	}
	if (!blocks || capacity <= XOR_REACH * reach || capacity <= SMALL_FRAME) {
		candidates.push_back({TYPE_ZLIB_XOR, xorOfChange(change, width, capacity), {}});
	}
	const auto bulky = [&](const Bytes &raw) {
		return raw.size() > BULKY_BYTES && raw.size() > XOR_REACH * reach;
	};
	return smallestRecord(candidates, plan, capacity, nullptr, bulky);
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
