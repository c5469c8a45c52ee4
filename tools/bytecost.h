#ifndef ZIRN_BYTECOST_H
#define ZIRN_BYTECOST_H

#include <array>
#include <cstdint>
#include <vector>

namespace zirn {

// log2(n + 0.5) for the counts of ByteCost, from a table for small n.
constexpr uint32_t LOG2_TABLE_SIZE = 1u << 16;
const float *log2HalfTable();
float log2HalfSlow(uint32_t n);
inline float log2Half(uint32_t n) {
	static const float *const table = log2HalfTable();
	return n < LOG2_TABLE_SIZE ? table[n] : log2HalfSlow(n);
}

// What a byte is likely to cost, in bits, once a stream of such bytes has
// been entropy-coded: an adaptive order-0 model of the bytes seen so far,
// each of the 256 values starting at half a count.
class ByteCost {
public:
	float bits(uint8_t b) const { return log2Half(total + 127) - log2Half(count[b]); }
	// What every byte costs before its own count is taken off (bits = base
	// - log2Half(count)): for comparing many bytes under one model.
	float base() const { return log2Half(total + 127); }
	uint32_t countOf(uint8_t b) const { return count[b]; }
	void add(uint8_t b) {
		++count[b];
		++total;
	}
	// Keeps the shape of what was seen with a weight of 1/2^shift of it.
	void scaleDown(int shift) {
		total = 0;
		for (uint32_t &c : count) {
			c >>= shift;
			total += c;
		}
	}

private:
	std::array<uint32_t, 256> count{};
	uint32_t total = 0;
};

// The same with the previous byte of the stream as context: it sees runs
// and alternations, which deflate's matches make cheap.
class ByteCost1 {
public:
	ByteCost1() : models(256) {}
	float bits(uint8_t context, uint8_t b) const { return models[context].bits(b); }
	const ByteCost &in(uint8_t context) const { return models[context]; }
	void add(uint8_t context, uint8_t b) { models[context].add(b); }
	void scaleDown(int shift) {
		for (ByteCost &m : models) {
			m.scaleDown(shift);
		}
	}

private:
	std::vector<ByteCost> models;
};

} // namespace zirn

#endif
