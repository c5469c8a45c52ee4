// SPDX-License-Identifier: MIT
#include "bytecost.h"

#include <cmath>

namespace zirn {

// Fills log2Half's two tables once, on first use: exact values for counts below 4096, and
// logarithms of 4096 mantissa steps for larger ones.
const Log2Tables &log2Tables() {
	static const Log2Tables tables = [] {
		Log2Tables t;
		for (uint32_t n = 0; n < LOG2_EXACT; ++n) {
			t.exact[n] = float(std::log2(double(n) + 0.5));
		}
		for (uint32_t i = 0; i < (1u << LOG2_MANTISSA_BITS); ++i) {
			t.mantissa[i] = float(std::log2(1.0 + double(i) / double(1u << LOG2_MANTISSA_BITS)));
		}
		return t;
	}();
	return tables;
}

} // namespace zirn
