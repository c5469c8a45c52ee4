// SPDX-License-Identifier: MIT
#include "file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// A directory opens for reading, but no read of it ever succeeds.
bool isDirectory(FILE *fp) {
	struct stat st;
	return fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode);
}

// Pipes, FIFOs and terminals cannot move their position.
bool canSeek(FILE *fp) { return lseek(fileno(fp), 0, SEEK_CUR) != -1; }

// Moves a stream that cannot seek forward by reading. Like a seek past the
// end, running out of bytes on the way is no read error. Returns the bytes
// dropped.
uint32_t discard(FILE *fp, uint32_t count) {
	char sink[4096];
	uint32_t dropped = 0;
	while (dropped < count) {
		// Capped at the sink's size: a count of 5000 is read as 4096 and then 904.
		const size_t want = count - dropped < sizeof(sink) ? count - dropped : sizeof(sink);
		const size_t got = fread(sink, 1, want, fp);
		// A short but non-zero read goes round again; only a read that yields nothing, at the end
		// or on an error, stops the loop.
		if (got == 0) {
			break;
		}
		dropped += static_cast<uint32_t>(got);
	}
	return dropped;
}

} // namespace

bool stdFile::open(const char *path, const char *mode) {
	ioErr = false;
	consumed = 0;
	ended = false;
	fp = fopen(path, mode);
	if (fp && isDirectory(fp)) {
		fclose(fp);
		fp = nullptr;
		// Set after fclose, which may itself change errno; Movie::open's failure message is built
		// from this value.
		errno = EISDIR;
	}
	return fp != nullptr;
}

void stdFile::close() {
	if (fp) {
		fclose(fp);
		fp = nullptr;
	}
}

uint64_t stdFile::size() {
	if (!fp) {
		return 0;
	}
	if (!canSeek(fp)) {
		return ended ? consumed : File::UNKNOWN_SIZE;
	}
	// Measuring moves the stream to its end, so the position is kept and put back for the next
	// read.
	const off_t pos = ftello(fp);
	fseeko(fp, 0, SEEK_END);
	const off_t end = ftello(fp);
	fseeko(fp, pos, SEEK_SET);
	return end < 0 ? 0 : static_cast<uint64_t>(end);
}

void stdFile::seek(int32_t offset) {
	if (!fp) {
		return;
	}
	// A backward move on a pipe falls through to fseek, which fails there and leaves the position
	// alone.
	if (offset > 0 && !canSeek(fp)) {
		const uint32_t dropped = discard(fp, static_cast<uint32_t>(offset));
		consumed += dropped;
		// With 60 bytes left, a move of 100 drops 60, and the shortfall marks the end. ioErr stays
		// as it was, as it does after a seek past the end of a regular file.
		ended = ended || dropped < static_cast<uint32_t>(offset);
		return;
	}
	fseek(fp, offset, SEEK_CUR);
}

uint32_t stdFile::read(void *ptr, uint32_t len) {
	const size_t got = fp ? fread(ptr, 1, len, fp) : 0;
	if (fp && got != len) {
		ioErr = true;
		ended = true;
	}
	// Counted on every stream, but size() uses it only for one that cannot seek.
	consumed += got;
	return static_cast<uint32_t>(got);
}

void stdFile::write(const void *ptr, uint32_t len) {
	if (fp && fwrite(ptr, 1, len, fp) != len) {
		ioErr = true;
	}
}

MemoryFile::MemoryFile(const void *bytes, size_t size)
    : data(static_cast<const uint8_t *>(bytes)), length(bytes ? size : 0) {}

void MemoryFile::close() {
	data = nullptr;
	length = 0;
	pos = 0;
}

uint64_t MemoryFile::size() { return length; }

// As fseek: a move to before the start fails and moves nothing.
void MemoryFile::seek(int32_t offset) {
	// Widened before negating, because -INT32_MIN does not fit in 32 bits. From position 10, an
	// offset of -12 fails the test and the position stays 10.
	if (offset >= 0 || pos >= uint64_t(-int64_t(offset))) {
		// A negative offset converts to a huge unsigned value and the sum wraps to the right
		// place: 10 with -4 gives 6.
		pos += offset;
	}
}

uint32_t MemoryFile::read(void *ptr, uint32_t len) {
	// The position may lie past the end, where the plain subtraction would wrap to a huge count.
	const uint64_t left = pos < length ? length - pos : 0;
	const uint32_t got = static_cast<uint32_t>(std::min<uint64_t>(len, left));
	if (got > 0) {
		memcpy(ptr, data + pos, got);
	}
	pos += got;
	if (got != len) {
		ioErr = true;
	}
	return got;
}

void MemoryFile::write(const void *, uint32_t len) {
	if (len > 0) {
		ioErr = true;
	}
}

bool MemoryFile::seekTo(uint64_t offset) {
	pos = offset;
	return true;
}

CallbackFile::CallbackFile(const ByteSource &source) : source(source) {}

void CallbackFile::close() { source = ByteSource(); }

uint64_t CallbackFile::size() {
	if (source.length >= 0) {
		return uint64_t(source.length);
	}
	return ended ? pos : File::UNKNOWN_SIZE;
}

void CallbackFile::seek(int32_t offset) {
	if (offset >= 0) {
		// The callback takes an offset from the start, so the relative move is added to pos first.
		if (!(source.seek && source.seek(source.user, pos + uint64_t(offset)) == 0)) {
			discard(uint64_t(offset));
			// The position has already moved inside readSome, by the bytes really dropped, so
			// nothing is added here.
			return;
		}
		pos += uint64_t(offset);
	} else if (pos >= uint64_t(-int64_t(offset)) && source.seek &&
	           source.seek(source.user, pos - uint64_t(-int64_t(offset))) == 0) {
		pos -= uint64_t(-int64_t(offset));
	} else {
		return;
	}
	ended = false; // wherever the end is, it is found again
}

// Like a seek past the end, running out of bytes on the way is no error.
void CallbackFile::discard(uint64_t count) {
	uint8_t sink[4096];
	while (count > 0 && !ended && !sourceFailed) {
		count -= readSome(sink, static_cast<uint32_t>(std::min<uint64_t>(count, sizeof(sink))));
	}
	if (sourceFailed) {
		ioErr = true;
	}
}

uint32_t CallbackFile::readSome(uint8_t *out, uint32_t len) {
	uint32_t got = 0;
	// A callback may return fewer bytes than asked, so it is called until the request is full: for
	// 10 bytes, answers of 4 and 6 take two calls.
	while (got < len && !ended && !sourceFailed && source.read) {
		const int64_t n = source.read(source.user, out + got, len - got);
		if (n < 0 || uint64_t(n) > len - got) {
			sourceFailed = true; // also a callback that claims more than it had room for
		} else if (n == 0) {
			ended = true;
		} else {
			got += static_cast<uint32_t>(n);
			pos += uint64_t(n);
		}
	}
	return got;
}

uint32_t CallbackFile::read(void *ptr, uint32_t len) {
	const uint32_t got = readSome(static_cast<uint8_t *>(ptr), len);
	if (got != len) {
		ioErr = true;
	}
	return got;
}

void CallbackFile::write(const void *, uint32_t len) {
	if (len > 0) {
		ioErr = true;
	}
}

bool CallbackFile::seekTo(uint64_t offset) {
	// A failed source is not asked to move, and its failure outlasts every seek until another open
	// makes a new backend.
	if (sourceFailed || !source.seek || source.seek(source.user, offset) != 0) {
		return false;
	}
	pos = offset;
	ended = false;
	return true;
}

// There is a backend from the start, a stdFile with no stream, so the other methods call through
// impl without a null check.
File::File() : impl(new stdFile) {}

// The backends define no destructor that closes their stream; deleting a stdFile alone would leave
// its FILE open.
File::~File() { impl->close(); }

bool File::open(const char *path, const char *mode) {
	impl->close();
	auto file = std::make_unique<stdFile>();
	const bool opened = file->open(path, mode);
	// The new backend takes over even when the open failed, so no state of the earlier file
	// remains.
	impl = std::move(file);
	return opened;
}

void File::openMemory(const void *data, size_t size) {
	impl->close();
	impl = std::make_unique<MemoryFile>(data, size);
}

void File::openSource(const ByteSource &source) {
	impl->close();
	impl = std::make_unique<CallbackFile>(source);
}

void File::close() { impl->close(); }

bool File::ioErr() const { return impl->ioErr; }

bool File::seekTo(uint64_t offset, bool ended) {
	if (!impl->seekTo(offset)) {
		return false;
	}
	impl->ioErr = ended;
	return true;
}

bool File::sourceFailed() const { return impl->failed(); }

uint64_t File::size() { return impl->size(); }

void File::seek(int32_t offset) { impl->seek(offset); }

uint32_t File::read(void *ptr, uint32_t len) { return impl->read(ptr, len); }

uint8_t File::readByte() {
	uint8_t b = 0;
	read(&b, 1);
	return b;
}

uint16_t File::readUint16LE() {
	// Two statements, because the order of two calls within one expression is not fixed. The bytes
	// 0x34, 0x12 give 0x1234.
	const uint16_t b0 = readByte();
	const uint16_t b1 = readByte();
	return static_cast<uint16_t>((b1 << 8) | b0);
}

uint32_t File::readUint32LE() {
	const uint32_t lo = readUint16LE();
	const uint32_t hi = readUint16LE();
	return (hi << 16) | lo;
}

uint16_t File::readUint16BE() {
	const uint16_t b0 = readByte();
	const uint16_t b1 = readByte();
	return static_cast<uint16_t>((b0 << 8) | b1);
}

uint32_t File::readUint32BE() {
	const uint32_t hi = readUint16BE();
	const uint32_t lo = readUint16BE();
	return (hi << 16) | lo;
}

void File::write(const void *ptr, uint32_t len) { impl->write(ptr, len); }

void File::writeByte(uint8_t value) { write(&value, 1); }

void File::writeUint16BE(uint16_t value) {
	writeByte(static_cast<uint8_t>(value >> 8));
	writeByte(static_cast<uint8_t>(value & 0xFF));
}

void File::writeUint32BE(uint32_t value) {
	writeUint16BE(static_cast<uint16_t>(value >> 16));
	writeUint16BE(static_cast<uint16_t>(value & 0xFFFF));
}
