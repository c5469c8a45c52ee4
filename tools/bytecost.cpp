/*
 * Builds the table of log2(n + 0.5) once, on first use, and computes it directly for larger n.
 */
#include "bytecost.h"

#include <cmath>

namespace zirn {

float log2HalfSlow(uint32_t n) { return float(std::log2(double(n) + 0.5)); }

const float *log2HalfTable() {
	static const std::vector<float> table = [] {
		std::vector<float> t(LOG2_TABLE_SIZE);
		for (uint32_t n = 0; n < LOG2_TABLE_SIZE; ++n) {
			t[n] = log2HalfSlow(n);
		}
		return t;
	}();
	return table.data();
}

} // namespace zirn
