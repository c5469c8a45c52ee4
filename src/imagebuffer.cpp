// SPDX-License-Identifier: MIT
#include "imagebuffer.h"

#include "invariant.h"

#include <cstdlib>
#include <cstring>

namespace zirn {

namespace {

constexpr uintptr_t PAGE = 4096;
constexpr uintptr_t SLOT_STEP = PAGE / IMAGE_SLOTS;

} // namespace

uint8_t *allocateImage(size_t bytes, int slot) {
	ZIRN_INVARIANT(slot >= 0 && slot < IMAGE_SLOTS);
	// Room to move the start to the slot's place in a page, after the
	// block's own address, kept just before the image for freeImage.
	const size_t extra = sizeof(void *) + 2 * PAGE;
	if (bytes > SIZE_MAX - extra) {
		return nullptr;
	}
	// calloc, so that pages the image never touches stay unbacked.
	void *block = calloc(bytes + extra, 1);
	if (!block) {
		return nullptr;
	}
	const uintptr_t after = reinterpret_cast<uintptr_t>(block) + sizeof(void *);
	const uintptr_t page = (after + PAGE - 1) & ~(PAGE - 1);
	uint8_t *image = reinterpret_cast<uint8_t *>(page + uintptr_t(slot) * SLOT_STEP);
	memcpy(image - sizeof(void *), &block, sizeof(void *));
	return image;
}

void freeImage(uint8_t *image) {
	if (!image) {
		return;
	}
	void *block;
	memcpy(&block, image - sizeof(void *), sizeof(void *));
	free(block);
}

} // namespace zirn
