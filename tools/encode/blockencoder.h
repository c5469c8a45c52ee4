// SPDX-License-Identifier: MIT
#ifndef ZIRN_BLOCKENCODER_H
#define ZIRN_BLOCKENCODER_H

#include "blockanalysis.h"
#include "bytecost.h"
#include "moviewriter.h"

#include <array>
#include <cstdint>
#include <vector>

namespace zirn {

// How many blocks of each code a frame used, indexed by code byte.
using CodeCounts = std::array<uint32_t, 256>;

// What each stream's bytes have cost so far: the coder's estimate of the
// size after compression.
struct StreamModels {
	StreamModels();
	ByteCost1 code; // context: the previous code
	ByteCost data;
	MotionCost motion;
	ByteCost mask;
};

// How the coder chooses among the exact codes of each block.
struct BlockPolicy {
	// The previous image may not be used (the first frame): only codes that
	// write every pixel from the streams.
	bool intra = false;
	// An index of blockanalysis.h's displacements, or -1. Wherever it moves
	// a block exactly it is taken, also over keeping the block: where a
	// whole image moves, the code and motion streams then stay uniform.
	int preferredMotion = -1;
	// Start the cost models from another pass over the same frame, so that
	// early blocks are priced by what the whole frame holds.
	const StreamModels *prior = nullptr;
};

struct BlockCoding {
	BlockStreams streams;
	CodeCounts counts{};
	StreamModels models;
};

// Codes the analysed blocks (analyseBlocks) as the four streams of a
// type-13 frame: each block takes the exact code of the lowest estimated
// cost among keep, motion, fill, masked, two, three and four colours,
// quarters (each keep, fill, motion or raw) and raw. A three-colour block
// only ever selects the three slots it loads.
// `previous` and `image` are the images analysed (previous null for intra).
BlockCoding codeBlocks(const uint8_t *previous, const uint8_t *image, int width, int codedHeight,
                       const std::vector<BlockMatches> &blocks, const BlockPolicy &policy);

// The same for a frame that changed only in `areas` (analyseChangedBlocks):
// every other block is kept.
BlockCoding codeChangedBlocks(const std::vector<ChangedArea> &areas, const AnalysedBlocks &blocks,
                              const BlockPolicy &policy);

// Encodes `image` against `previous` (width x codedHeight bytes each,
// multiples of 4) in one pass with the default policy. The result decodes to
// `image` exactly, provided that its layout and payload fit the frame's
// width x height bytes: the caller checks.
BlockStreams encodeBlocks(const Bytes &previous, const Bytes &image, int width, int codedHeight,
                          CodeCounts *counts = nullptr);

} // namespace zirn

#endif
