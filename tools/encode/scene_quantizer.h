// SPDX-License-Identifier: MIT
#ifndef ZIRN_SCENE_QUANTIZER_H
#define ZIRN_SCENE_QUANTIZER_H

#include "moviewriter.h"

#include <array>
#include <deque>
#include <functional>

struct liq_attr;
struct liq_result;

namespace zirn {

// Reduces RGB frames to 256 colours with libimagequant, one palette for a
// whole scene, so that within a scene a pixel that keeps its colour keeps
// its index (without dithering) and the palette changes only at a scene
// change.
//
// The scene rule: a frame's colours are counted in 512 cells (the top 3 bits
// of red, green and blue). A frame starts a new scene when less than half of
// its pixels fall in cells that the scene's first frames fill as much (the
// overlap of the two cell histograms, as fractions of the pixels, is below
// 0.5): a cut, or a fade or pan that has brought in other colours. The
// palette is made from the first frames of the scene together: up to 16,
// or 64 MiB of them, or fewer when the scene ends sooner.
class SceneQuantizer {
public:
	// Receives each frame's indices and the palette they are shown in, in
	// frame order.
	using Emit = std::function<void(Bytes indices, const Palette &palette)>;
	// speed: libimagequant's 1 (slowest, best) to 10.
	SceneQuantizer(int width, int height, bool dither, int speed, Emit emit);
	~SceneQuantizer();
	SceneQuantizer(const SceneQuantizer &) = delete;
	SceneQuantizer &operator=(const SceneQuantizer &) = delete;

	// One frame of width x height x 3 bytes; may emit earlier frames.
	void add(const Bytes &rgb);
	// Emits the frames still held.
	void finish();
	// Scenes begun so far.
	unsigned scenes() const { return sceneCount; }

private:
	using Histogram = std::array<uint32_t, 512>;
	struct Held {
		Bytes rgba;
		Histogram histogram;
	};

	Histogram histogramOf(const Bytes &rgba) const;
	bool sameScene(const Histogram &frame) const;
	void makePalette();
	void remap(const Bytes &rgba);
	void endScene();

	int width, height;
	size_t pixels;
	bool dither;
	Emit emit;
	liq_attr *attr = nullptr;
	liq_result *sceneColours = nullptr; // null while the scene's first frames are held
	std::deque<Held> held;
	Histogram sceneHistogram{}; // the sum over the frames the palette is made from
	uint32_t sceneFrames = 0;
	unsigned sceneCount = 0;
};

} // namespace zirn

#endif
