// SPDX-License-Identifier: MIT
#include "blockencoder.h"

#include "blockcodes.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>

namespace zirn {

namespace {

// Turns analysed blocks into code, data, motion and mask streams, taking for each block the form
// that running cost models price lowest, unless a preferred displacement fits. In Coder, choose
// builds and prices candidates without changing any state, then emit appends the winner and
// updates the models, the last code and the last motion byte. Each choice thus depends on the
// blocks before it, and blocks must arrive in row-major order. codeBlocks feeds in every block,
// codeChangedBlocks fills the gaps between changed blocks with keeps, and encodeBlocks runs
// analysis and coding together.
constexpr uint8_t KEEP = BLOCK_KEEP, MASKED = BLOCK_MASKED, FILL = BLOCK_FILL, RAW = BLOCK_RAW,
                  MOTION = BLOCK_MOTION, QUARTERS_CODE = BLOCK_QUARTERS, TWO_COLORS = BLOCK_TWO_COLORS,
                  THREE_COLORS = BLOCK_THREE_COLORS, FOUR_COLORS = BLOCK_FOUR_COLORS;

// The codes the encoder writes, each a context of its own for the next.
constexpr uint8_t CODES[] = {KEEP, MASKED, FILL, RAW, MOTION, QUARTERS_CODE, TWO_COLORS, THREE_COLORS, FOUR_COLORS};
constexpr size_t CODE_CONTEXTS = sizeof CODES + 1; // the last for any other byte

// ByteCost1 stores a pointer to this table, so it has to outlive every StreamModels and its
// copies; the static ensures that.
const std::array<uint8_t, 256> &codeContexts() {
	static const std::array<uint8_t, 256> table = [] {
		std::array<uint8_t, 256> t;
		t.fill(uint8_t(CODE_CONTEXTS - 1));
		for (size_t i = 0; i < sizeof CODES; ++i) {
			t[CODES[i]] = uint8_t(i);
		}
		return t;
	}();
	return table;
}

// The bytes one block puts into each stream.
struct Emission {
	// An Emission left at its defaults is a complete keep block: the code and no other bytes.
	uint8_t code = KEEP;
	uint8_t nData = 0, nMotion = 0, nMask = 0;
	uint8_t data[16] = {};
	uint8_t motion[4] = {};
	uint8_t mask[4] = {};

	// The add functions don't check bounds. The arrays fit the largest forms: 16 raw pixels, one
	// motion byte per quarter, and 32 bits of colour slots.
	void addData(uint8_t b) { data[nData++] = b; }
	void addMotion(uint8_t b) { motion[nMotion++] = b; }
	void addMask(uint8_t b) { mask[nMask++] = b; }
};

// Returns n if the colour is missing, which would spill into the next pixel's bits; the palette
// must hold every colour of the block.
int slotOf(const uint8_t *colors, int n, uint8_t c) {
	return int(std::find(colors, colors + n, c) - colors);
}

// Codes 32 to 34: the colours in ascending order, then the pixels' slots,
// one bit each for two colours, two bits for three or four.
Emission colorBlock(const BlockMatches &b) {
	Emission e;
	const int n = b.colorCount;
	assert(n >= 2 && n <= 4);
	e.code = n == 2 ? TWO_COLORS : n == 3 ? THREE_COLORS : FOUR_COLORS;
	for (int i = 0; i < n; ++i) {
		e.addData(b.colors[i]);
	}
	uint32_t m = 0;
	const int bitsPerPixel = n == 2 ? 1 : 2;
	for (int i = 0; i < 16; ++i) {
		// With colours 10, 20, 30 and pixel 2 being 30, slot 2 is shifted by 4 and adds 0x20.
		m |= uint32_t(slotOf(b.colors, n, b.px[i])) << (bitsPerPixel * i);
	}
	// Two colours make 2 mask bytes, three or four make 4, lowest byte first.
	for (int k = 0; k < 2 * bitsPerPixel; ++k) {
		e.addMask(uint8_t(m >> (8 * k)));
	}
	return e;
}

// Code 1: the changed pixels in pixel order; mask bit 15 - i is pixel i.
Emission maskedBlock(const BlockMatches &b) {
	Emission e;
	e.code = MASKED;
	uint32_t m = 0;
	for (int i = 0; i < 16; ++i) {
		if (b.changed & (1u << i)) {
			m |= 1u << (15 - i);
			e.addData(b.px[i]);
		}
	}
	// The low byte goes first, so the first mask byte covers pixels 8 to 15 and the second pixels
	// 0 to 7.
	e.addMask(uint8_t(m));
	e.addMask(uint8_t(m >> 8));
	return e;
}

Emission rawBlock(const BlockMatches &b) {
	Emission e;
	e.code = RAW;
	for (uint8_t p : b.px) {
		e.addData(p);
	}
	return e;
}

// The pixels of quarter q in its own pixel order.
void quarterPixels(const BlockMatches &b, int q, uint8_t out[4]) {
	// Quarter 3 starts at pixel 10 and takes 10, 11, 14 and 15.
	const int first = (q >> 1) * 8 + (q & 1) * 2;
	out[0] = b.px[first];
	out[1] = b.px[first + 1];
	out[2] = b.px[first + 4];
	out[3] = b.px[first + 5];
}

class Coder {
public:
	// The prior is copied, so this pass adds to its own models and leaves the earlier ones
	// unchanged. Last code and last motion still start afresh.
	explicit Coder(const BlockPolicy &p) : policy(p) {
		if (p.prior) {
			models = *p.prior;
		}
	}

	void code(const BlockMatches &b, const BlockImages &images, int x, int y) {
		emit(choose(b, images, x, y));
	}

	// `count` blocks that stay as they are, as code() would have kept them.
	void keep(size_t count) {
		// The model's add counts at least one byte even for times = 0, so an empty run must stop
		// here.
		if (count == 0) {
			return;
		}
		streams.code.insert(streams.code.end(), count, KEEP);
		models.code.add(lastCode, KEEP, uint32_t(count));
		lastCode = KEEP;
		counts[KEEP] += uint32_t(count);
	}

	BlockCoding result() {
		// Moves the streams and models out, so it is to be called once, after the last block.
		BlockCoding r;
		r.streams = std::move(streams);
		r.counts = counts;
		r.models = std::move(models);
		return r;
	}

private:
	BlockPolicy policy;
	StreamModels models;
	BlockStreams streams;
	CodeCounts counts{};
	uint8_t lastCode = KEEP, lastMotion = 0;

	// Prices an emission as emit would write it, each motion byte having the one before it as
	// context. The models aren't updated between its bytes, so the sum is an estimate.
	float bitsOf(const Emission &e) const {
		float bits = models.code.bits(lastCode, e.code);
		for (int i = 0; i < e.nData; ++i) {
			bits += models.data.bits(e.data[i]);
		}
		uint8_t context = lastMotion;
		for (int i = 0; i < e.nMotion; ++i) {
			bits += models.motion.bits(context, e.motion[i]);
			context = e.motion[i];
		}
		for (int i = 0; i < e.nMask; ++i) {
			bits += models.mask.bits(e.mask[i]);
		}
		return bits;
	}

	// The cheapest displacement of a set after the motion byte `context`:
	// `context` itself, the previous vector, when the set has it and a
	// repeat costs no more than the most frequent other byte; else that
	// byte, the shortest among equally frequent ones.
	int cheapestMotion(const Displacements &d, uint8_t context, float &bits) const {
		const ByteCost &others = models.motion.otherBytes();
		int best = -1, repeat = -1;
		uint32_t bestKey = 0;
		d.forEach([&](int index) {
			const uint8_t mb = motionByte(index);
			if (mb == context) {
				repeat = index;
				return;
			}
			const uint32_t nearness = uint32_t(2 * MAX_SHIFT - std::abs(displacementX(index)) -
			                                   std::abs(displacementY(index)));
			// Nearness is 0 to 14 and fits the low four bits, so frequency decides first and
			// length only between equal counts. With count 3, (1, 0) gives 48 + 13 = 61 and beats
			// (2, -1) with 48 + 11 = 59.
			const uint32_t key = others.countOf(mb) << 4 | nearness;
			if (best < 0 || key > bestKey) {
				bestKey = key;
				best = index;
			}
		});
		const float otherBits = best < 0 ? 0 : models.motion.bits(context, motionByte(best));
		// The set must not be empty, or the result is -1 with bits 0. A repeat wins a tie, and
		// also wins when it is the sole member.
		if (repeat >= 0 && (best < 0 || models.motion.repeatBits() <= otherBits)) {
			bits = models.motion.repeatBits();
			return repeat;
		}
		bits = otherBits;
		return best;
	}

	Emission motionBlock(int index) const {
		Emission e;
		e.code = MOTION;
		e.addMotion(motionByte(index));
		return e;
	}

	// Code 8: each quarter's cheapest exact action.
	Emission quartersBlock(const BlockMatches &b) const {
		Emission e;
		e.code = QUARTERS_CODE;
		uint8_t selector = 0;
		// A local copy follows the motion bytes chosen within this block; lastMotion itself
		// changes only if the block is emitted.
		uint8_t context = lastMotion;
		for (int q = 0; q < 4; ++q) {
			const QuarterMatches &m = b.quarter(q);
			uint8_t px[4];
			quarterPixels(b, q, px);
			// Raw is possible for every quarter, so its price is the starting mark that fill and
			// motion must beat.
			QuarterAction action = QUARTER_RAW;
			float best = 0;
			for (uint8_t p : px) {
				best += models.data.bits(p);
			}
			int motion = -1;
			if (m.uniform && models.data.bits(px[0]) < best) {
				action = QUARTER_FILL;
				best = models.data.bits(px[0]);
			}
			if (m.motion.any()) {
				float bits;
				const int index = cheapestMotion(m.motion, context, bits);
				if (bits < best) {
					action = QUARTER_MOTION;
					best = bits;
					motion = index;
				}
			}
			// Keep overrides the choice without a price comparison: it adds no data or motion
			// byte, and the selector byte is written whatever the actions are.
			if (m.same && !policy.intra) {
				action = QUARTER_KEEP;
			}
			selector = withQuarterAction(selector, q, action);
			if (action == QUARTER_FILL) {
				e.addData(px[0]);
			} else if (action == QUARTER_MOTION) {
				e.addMotion(motionByte(motion));
				context = motionByte(motion);
			} else if (action == QUARTER_RAW) {
				for (uint8_t p : px) {
					e.addData(p);
				}
			}
		}
		e.addMask(selector);
		return e;
	}

	void consider(const Emission &e, Emission &best, float &bestBits) const {
		const float bits = bitsOf(e);
		// Strictly less, so on equal cost the candidate considered earlier stays.
		if (bits < bestBits) {
			best = e;
			bestBits = bits;
		}
	}

	Emission choose(const BlockMatches &b, const BlockImages &images, int x, int y) const {
		const bool inter = !policy.intra;
		// The preferred displacement is taken without pricing. Unchanged blocks carry no motion
		// set, so they are tested against the pixels instead.
		if (inter && policy.preferredMotion >= 0 &&
		    (b.motion().has(policy.preferredMotion) ||
		     (b.same && movesExactly(images, x, y, policy.preferredMotion)))) {
			return motionBlock(policy.preferredMotion);
		}
		// Raw fits every block, so there is always a valid result even if no other form applies.
		Emission best = rawBlock(b);
		float bestBits = bitsOf(best);
		if (inter && b.same) {
			consider(Emission{}, best, bestBits);
		}
		if (inter && b.found) {
			float bits;
			consider(motionBlock(cheapestMotion(*b.found, lastMotion, bits)), best, bestBits);
		}
		if (b.colorCount == 1) {
			Emission fill;
			fill.code = FILL;
			fill.addData(b.colors[0]);
			consider(fill, best, bestBits);
		} else if (b.colorCount <= 4) {
			// A count of 5 must not get here, as colors then lacks some of the block's colours.
			consider(colorBlock(b), best, bestBits);
		}
		// Twelve changed pixels make 12 data and 2 mask bytes, against 16 data bytes for raw.
		if (inter && !b.same && __builtin_popcount(b.changed) <= 12) {
			consider(maskedBlock(b), best, bestBits);
		}
		if (b.quartersSearched()) {
			consider(quartersBlock(b), best, bestBits);
		}
		return best;
	}

	void emit(const Emission &e) {
		streams.code.push_back(e.code);
		// The model is updated under the old context before lastCode moves on; the motion bytes
		// below follow the same order.
		models.code.add(lastCode, e.code);
		lastCode = e.code;
		++counts[e.code];
		for (int i = 0; i < e.nData; ++i) {
			streams.data.push_back(e.data[i]);
			models.data.add(e.data[i]);
		}
		for (int i = 0; i < e.nMotion; ++i) {
			streams.motion.push_back(e.motion[i]);
			models.motion.add(lastMotion, e.motion[i]);
			lastMotion = e.motion[i];
		}
		for (int i = 0; i < e.nMask; ++i) {
			streams.mask.push_back(e.mask[i]);
			models.mask.add(e.mask[i]);
		}
	}
};

} // namespace

StreamModels::StreamModels() : code(codeContexts(), CODE_CONTEXTS) {}

BlockCoding codeBlocks(const uint8_t *previous, const uint8_t *image, int width, int codedHeight,
                       const std::vector<BlockMatches> &blocks, const BlockPolicy &policy) {
	assert(width % 4 == 0 && codedHeight % 4 == 0);
	assert(blocks.size() == size_t(width / 4) * size_t(codedHeight / 4));
	assert(policy.intra || previous);
	const BlockImages images{ImageView::whole(previous, width), ImageView::whole(image, width),
	                         width, codedHeight};
	Coder coder(policy);
	size_t i = 0;
	for (int y = 0; y < codedHeight; y += 4) {
		for (int x = 0; x < width; x += 4) {
			coder.code(blocks[i++], images, x, y);
		}
	}
	return coder.result();
}

BlockCoding codeChangedBlocks(const std::vector<ChangedArea> &areas, const AnalysedBlocks &blocks,
                              const BlockPolicy &policy) {
	// The frame size is read from the first area, so there must be one. The blocks have to come
	// from an analysis of these same areas, as their area numbers index this list.
	assert(!areas.empty() && !policy.intra);
	const int width = areas[0].images.width, height = areas[0].images.height;
	assert(width % 4 == 0 && height % 4 == 0);
	const uint32_t columns = uint32_t(width / 4);
	const size_t total = size_t(columns) * size_t(height / 4);
	Coder coder(policy);
	size_t next = 0; // the first block not yet coded
	for (size_t i = 0; i < blocks.matches.size(); ++i) {
		const uint32_t n = blocks.numbers[i];
		assert(n >= next && n < total);
		// With next = 4 and n = 7, blocks 4, 5 and 6 are kept. Numbers must ascend, or the
		// unsigned difference would wrap to a huge count.
		coder.keep(n - next);
		coder.code(blocks.matches[i], areas[blocks.areas[i]].images, int(n % columns * 4),
		           int(n / columns * 4));
		next = n + 1;
	}
	// Keeps the blocks after the last match, or the whole frame if there were no matches.
	coder.keep(total - next);
	return coder.result();
}

BlockStreams encodeBlocks(const Bytes &previous, const Bytes &image, int width, int codedHeight,
                          CodeCounts *counts) {
	assert(previous.size() >= size_t(width) * codedHeight);
	assert(image.size() >= size_t(width) * codedHeight);
	const AnalysedBlocks blocks = analyseBlocks(previous.data(), image.data(), width, codedHeight);
	// The default policy allows the previous image, prefers no displacement and starts with fresh
	// models.
	BlockCoding c = codeBlocks(previous.data(), image.data(), width, codedHeight, blocks.matches, {});
	if (counts) {
		*counts = c.counts;
	}
	// Returning a member would copy it; the move hands over the stream buffers.
	return std::move(c.streams);
}

} // namespace zirn
