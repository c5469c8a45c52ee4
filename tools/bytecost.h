#ifndef ZIRN_BYTECOST_H
#define ZIRN_BYTECOST_H

#include <array>
#include <cstdint>
#include <vector>

namespace zirn {

// log2(n + 0.5) for the counts of ByteCost, from a table for small n.
float log2Half(uint32_t n);

// What a byte is likely to cost, in bits, once a stream of such bytes has
// been entropy-coded: an adaptive order-0 model of the bytes seen so far,
// each of the 256 values starting at half a count.
class ByteCost {
public:
	float bits(uint8_t b) const { return log2Half(total + 127) - log2Half(count[b]); }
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
