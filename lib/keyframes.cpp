// SPDX-License-Identifier: MIT
#include "keyframes.h"

#include <algorithm>

namespace zirn::lib {

namespace {

// The four bytes at b as the big-endian number a tag or a size is stored as.
uint32_t bigEndian32(const uint8_t *b) {
	return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// What the record's header alone says: a replacing frame whose bytes may
// fill the whole chunk buffer. A type-2 stream may inflate short; a type 4
// or 6 of at least frameSize bytes fills it whenever the file holds them.
bool mayFillWholeImage(uint8_t type, uint32_t declaredSize, uint32_t frameSize) {
	return type == FRAME_ZLIB || ((type == FRAME_TYPE4 || type == FRAME_TYPE6) && declaredSize >= frameSize);
}

} // namespace

KeyframeTable::KeyframeTable(const MovieInfo &info, size_t maxEntries)
    : frames(info.framesCount), frameSize(info.frameSize), maxEntries(maxEntries),
      nextOffset(info.firstRecord) {}

void KeyframeTable::add(const Keyframe &k) {
	if (maxEntries == 0) {
		return;
	}
	if (entries.size() >= maxEntries) {
		size_t kept = 0;
		for (size_t i = 0; i < entries.size(); i += 2) {
			entries[kept++] = entries[i];
		}
		entries.resize(kept);
	}
	if (entries.size() == entries.capacity()) {
		// Grown by hand, so that it never holds more than its share.
		entries.reserve(std::min(maxEntries, std::max<size_t>(16, 2 * entries.capacity())));
	}
	entries.push_back(k);
}

void KeyframeTable::learn(uint64_t end, uint64_t paletteHere) {
	if (paletteHere != NO_PALETTE) {
		palette = paletteHere;
	}
	nextOffset = end;
	++known;
}

void KeyframeTable::stepped(const RecordInfo &r) {
	if (r.frameNum == known && r.offset == nextOffset && !ended) {
		if (r.hasFrame && r.wholeImage) {
			add({r.offset, palette, r.frameNum, true});
		}
		learn(r.end, r.hasPalette ? r.offset + 4 : NO_PALETTE);
		ended = r.fileEndedHere || r.fileEndedBefore;
	} else if (r.frameNum < known && r.hasFrame && mayFillWholeImage(r.type, r.declaredSize, frameSize)) {
		verified(r.frameNum, r.wholeImage);
	}
}

// A record's header in one read, or two with a palette between the tags:
// the palette slot's tag, then the frame slot's tag, type and size.
void KeyframeTable::scan(const ReadAt &readAt, uint32_t frame) {
	constexpr uint32_t HEAD = 4 + 4 + 1 + 4;
	while (!ended && known <= frame && known < frames) {
		const uint64_t start = nextOffset;
		uint8_t head[HEAD];
		uint32_t got = readAt(start, head, HEAD);
		const bool hasPalette = got >= 4 && bigEndian32(head) == TAG_CMAP;
		const uint64_t slot = start + 4 + (hasPalette ? PALETTE_BYTES : 0);
		const uint8_t *frameSlot = head + 4;
		if (hasPalette) {
			got = readAt(slot, head, HEAD - 4);
			frameSlot = head;
		} else {
			got = got >= 4 ? got - 4 : 0;
		}
		const bool hasFrame = got >= 4 && bigEndian32(frameSlot) == TAG_FRAM;
		if (got < 4 || (hasFrame && got < HEAD - 4)) {
			ended = true; // the file ends inside this record
			return;
		}
		uint64_t end = slot + 4;
		if (hasFrame) {
			const uint32_t size = bigEndian32(frameSlot + 5);
			if (mayFillWholeImage(frameSlot[4], size, frameSize)) {
				add({start, palette, known, false});
			}
			end += 5 + uint64_t(size);
		}
		learn(end, hasPalette ? start + 4 : NO_PALETTE);
	}
}

const KeyframeTable::Keyframe *KeyframeTable::latest(uint32_t frame) const {
	auto after = std::upper_bound(entries.begin(), entries.end(), frame,
	                              [](uint32_t f, const Keyframe &k) { return f < k.frame; });
	return after == entries.begin() ? nullptr : &*(after - 1);
}

void KeyframeTable::verified(uint32_t frame, bool whole) {
	auto at = std::lower_bound(entries.begin(), entries.end(), frame,
	                           [](const Keyframe &k, uint32_t f) { return k.frame < f; });
	if (at == entries.end() || at->frame != frame) {
		return;
	}
	if (whole) {
		at->verified = true;
	} else {
		entries.erase(at);
	}
}

} // namespace zirn::lib
