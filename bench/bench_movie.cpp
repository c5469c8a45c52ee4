// SPDX-License-Identifier: MIT
// Writes the movie that bench/memory.sh plays: the benchmarks' scrolling
// scene at 1920x1080, 100 type-13 frames, the first coded against the
// all-black image the player starts from.

#include "cli.h"
#include "content.h"

#include <cstdio>
#include <string>

int main(int argc, char *argv[]) {
	CLI::App app{"Writes the movie that bench/memory.sh plays: 100 type-13 frames of 1920x1080.",
	             "zirn-bench-movie"};
	std::string output;
	app.add_option("OUTPUT", output, "the movie file to write")->required();
	if (const auto status = zirn::cli::parseCommandLine(app, argc, argv)) {
		return *status;
	}
	constexpr int FRAMES = 100;
	const zirnbench::Geometry g{"1920x1080", 1920, 1080, 0};
	const zirnbench::Scene scene(g, FRAMES);
	zirn::MovieWriter w;
	if (!w.open(output)) {
		perror(output.c_str());
		return 1;
	}
	zirnbench::startMovie(w, g.width, g.height, FRAMES);
	zirn::Bytes prev(g.frameSize(), 0);
	for (int t = 0; t < FRAMES; ++t) {
		zirnbench::writePaletteSlot(w, t);
		const zirn::Bytes img = scene.image(t);
		w.frame(13, zirn::blockPayload(zirn::encodeBlocks(prev, img, g.width, g.height)));
		prev = img;
	}
	if (!w.close()) {
		fprintf(stderr, "zirn-bench-movie: could not write '%s'\n", output.c_str());
		return 1;
	}
	return 0;
}
