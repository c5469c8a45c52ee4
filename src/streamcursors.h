#ifndef ZIRN_STREAMCURSORS_H
#define ZIRN_STREAMCURSORS_H

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>

// Cursors over N streams of one buffer that all run to its end, none of
// which can move past it: a read that does not fit returns false, leaves its
// cursor where it was and remembers which stream ran out. One end for all of
// them keeps a loop that reads them in fewer registers.
template <size_t N> class FittedCursors;

template <size_t N> class StreamCursors {
public:
	static constexpr size_t COUNT = N;

	StreamCursors(const std::array<const uint8_t *, N> &starts, const uint8_t *end)
	    : pos(starts), end(end) {
		for (const uint8_t *p : pos) {
			assert(p <= end);
		}
	}

	size_t available(size_t i) const { return static_cast<size_t>(end - pos[i]); }

	// Points bytes at the next n bytes of stream i.
	bool take(size_t i, size_t n, const uint8_t *&bytes) {
		if (n > available(i)) {
			ranOut = i;
			return false;
		}
		bytes = pos[i];
		pos[i] += n;
		return true;
	}

	bool readByte(size_t i, uint8_t &value) {
		const uint8_t *p;
		if (!take(i, 1, p)) {
			return false;
		}
		value = *p;
		return true;
	}

	bool readUint16LE(size_t i, uint16_t &value) {
		const uint8_t *p;
		if (!take(i, 2, p)) {
			return false;
		}
		value = static_cast<uint16_t>(p[0] | (p[1] << 8));
		return true;
	}

	// The stream of the last read that did not fit; N when none failed.
	size_t lastRanOut() const { return ranOut; }

	// Whether every stream i has at least least[i] bytes left.
	bool allHave(const std::array<size_t, N> &least) const {
		bool have = true;
		for (size_t i = 0; i < N; ++i) {
			have &= least[i] <= available(i);
		}
		return have;
	}

	// Takes up where reads through fitted, made from these cursors, ended.
	void resume(const FittedCursors<N> &fitted);

private:
	friend class FittedCursors<N>;
	std::array<const uint8_t *, N> pos;
	const uint8_t *end;
	size_t ranOut = N;
};

// The same cursors for a run of reads that takes at most budget[i] bytes
// of stream i, which the caller has found left (StreamCursors::allHave):
// no read tests the end, and resuming the checked cursors asserts that the
// run kept to its budget.
template <size_t N> class FittedCursors {
public:
	FittedCursors(const StreamCursors<N> &from, const std::array<size_t, N> &budget)
	    : pos(from.pos), end(from.end) {
		assert(from.allHave(budget));
		for (size_t i = 0; i < N; ++i) {
			limit[i] = pos[i] + budget[i];
		}
	}

	size_t available(size_t i) const { return static_cast<size_t>(end - pos[i]); }

	bool take(size_t i, size_t n, const uint8_t *&bytes) {
		bytes = pos[i];
		pos[i] += n;
		return true;
	}

	bool readByte(size_t i, uint8_t &value) {
		value = *pos[i]++;
		return true;
	}

	bool readUint16LE(size_t i, uint16_t &value) {
		value = static_cast<uint16_t>(pos[i][0] | (pos[i][1] << 8));
		pos[i] += 2;
		return true;
	}

	size_t lastRanOut() const { return N; }

private:
	friend class StreamCursors<N>;
	std::array<const uint8_t *, N> pos;
	const uint8_t *end;
	std::array<const uint8_t *, N> limit;
};

template <size_t N> void StreamCursors<N>::resume(const FittedCursors<N> &fitted) {
	for (size_t i = 0; i < N; ++i) {
		assert(fitted.pos[i] <= fitted.limit[i]);
	}
	pos = fitted.pos;
}

#endif
