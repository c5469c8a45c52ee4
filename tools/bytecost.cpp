#include "bytecost.h"

#include <cmath>

namespace zirn {

namespace {

constexpr uint32_t TABLE_SIZE = 1u << 16;

struct Log2Table {
	float value[TABLE_SIZE];
	Log2Table() {
		for (uint32_t n = 0; n < TABLE_SIZE; ++n) {
			value[n] = float(std::log2(double(n) + 0.5));
		}
	}
};

} // namespace

float log2Half(uint32_t n) {
	static const Log2Table table;
	return n < TABLE_SIZE ? table.value[n] : float(std::log2(double(n) + 0.5));
}

} // namespace zirn
