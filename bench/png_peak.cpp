// SPDX-License-Identifier: MIT
// What zirn encode's PNG reader takes at its peak, apart from the encoder
// that follows it: each PNG named is read into memory, then decoded, and the
// growth of the peak resident size during the decode is printed beside the
// bytes of the picture it makes.
//   zirn-bench-png-peak FILE.png...
// Run once per file for a clean peak: the first decode sets it.
#include "png_input.h"

#include "error.h"

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

double peakMiB() {
	struct rusage usage{};
	getrusage(RUSAGE_SELF, &usage);
	return double(usage.ru_maxrss) / 1024;
}

} // namespace

int main(int argc, char **argv) {
	if (argc < 2) {
		fprintf(stderr, "usage: zirn-bench-png-peak FILE.png...\n");
		return 2;
	}
	for (int i = 1; i < argc; ++i) {
		std::ifstream in(argv[i], std::ios::binary);
		const zirn::Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		const double before = peakMiB();
		try {
			const zirn::Picture p = zirn::decodePng(file, argv[i]);
			printf("%-16s %dx%d, picture %.1f MiB, peak grew by %.1f MiB in the decode\n", argv[i],
			       p.width, p.height, double(p.pixels.size()) / (1 << 20), peakMiB() - before);
		} catch (const zirn::Error &e) {
			fprintf(stderr, "zirn-bench-png-peak: %s\n", e.what());
			return 1;
		}
	}
	return 0;
}
