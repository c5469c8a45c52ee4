// SPDX-License-Identifier: MIT
#ifndef ZIRN_BYTECOST_H
#define ZIRN_BYTECOST_H

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zirn {

// log2(n + 0.5) for the counts of ByteCost: exact from a table for small n,
// beyond it from the float's exponent and a table of its leading mantissa
// bits (within 0.0004). Both tables stay in the cache, which a table of every
// count a large frame reaches would not.
constexpr uint32_t LOG2_EXACT = 1u << 12;
constexpr int LOG2_MANTISSA_BITS = 12;
struct Log2Tables {
	float exact[LOG2_EXACT];
	float mantissa[1u << LOG2_MANTISSA_BITS]; // log2(1 + i / 2^bits)
};
const Log2Tables &log2Tables();
inline float log2Half(uint32_t n) {
	static const Log2Tables &t = log2Tables();
	if (n < LOG2_EXACT) {
		return t.exact[n];
	}
	const float f = float(n);
	uint32_t bits;
	memcpy(&bits, &f, 4);
	const int exponent = int(bits >> 23) - 127;
	return float(exponent) + t.mantissa[(bits >> (23 - LOG2_MANTISSA_BITS)) & ((1u << LOG2_MANTISSA_BITS) - 1)];
}

// What a byte is likely to cost, in bits, once a stream of such bytes has
// been entropy-coded: an adaptive order-0 model of the bytes seen so far,
// each of the 256 values starting at half a count.
class ByteCost {
public:
	float bits(uint8_t b) const { return baseBits - log2Half(count[b]); }
	// What every byte costs before its own count is taken off (bits = base
	// - log2Half(count)): for comparing many bytes under one model.
	float base() const { return baseBits; }
	uint32_t countOf(uint8_t b) const { return count[b]; }
	void add(uint8_t b, uint32_t times = 1) {
		count[b] += times;
		total += times;
		baseBits = log2Half(total + 127);
	}
private:
	std::array<uint32_t, 256> count{};
	uint32_t total = 0;
	float baseBits = log2Half(127); // log2 of the total count with the halves
};

// The same with the previous byte of the stream as context: it sees runs
// and alternations, which deflate's matches make cheap. The contexts are
// the few values `contextOf` tells apart: a small model stays in the cache.
class ByteCost1 {
public:
	// Context k stands for every byte b with contextOf[b] == k.
	explicit ByteCost1(const std::array<uint8_t, 256> &contextOf, size_t contexts)
	    : contextOf(&contextOf), models(contexts) {}
	float bits(uint8_t previous, uint8_t b) const { return in(previous).bits(b); }
	const ByteCost &in(uint8_t previous) const { return models[(*contextOf)[previous]]; }
	// The byte `times` times over: after the first, b is its own context.
	void add(uint8_t previous, uint8_t b, uint32_t times) {
		models[(*contextOf)[previous]].add(b);
		if (times > 1) {
			models[(*contextOf)[b]].add(b, times - 1);
		}
	}
	void add(uint8_t previous, uint8_t b) { models[(*contextOf)[previous]].add(b); }

private:
	const std::array<uint8_t, 256> *contextOf;
	std::vector<ByteCost> models;
};

// A motion byte is either the previous one again, which deflate's matches
// make nearly free, or another: a two-way choice, then an order-0 model of
// the others.
class MotionCost {
public:
	float bits(uint8_t previous, uint8_t b) const {
		return b == previous ? repeat.bits(1) : repeat.bits(0) + others.bits(b);
	}
	float repeatBits() const { return repeat.bits(1); }
	const ByteCost &otherBytes() const { return others; }
	float otherBits() const { return repeat.bits(0); }
	void add(uint8_t previous, uint8_t b) {
		repeat.add(b == previous ? 1 : 0);
		if (b != previous) {
			others.add(b);
		}
	}

private:
	ByteCost repeat; // bytes 0 and 1 only
	ByteCost others;
};

} // namespace zirn

#endif
