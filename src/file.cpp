// SPDX-License-Identifier: MIT
#include "file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A directory opens for reading, but no read of it ever succeeds.
bool isDirectory(FILE *fp) {
	struct stat st;
	return fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode);
}

// Pipes, FIFOs and terminals cannot move their position.
bool canSeek(FILE *fp) { return lseek(fileno(fp), 0, SEEK_CUR) != -1; }

// Moves a stream that cannot seek forward by reading. Like a seek past the
// end, running out of bytes on the way is no read error.
void discard(FILE *fp, uint32_t count) {
	char sink[4096];
	while (count > 0) {
		const size_t want = count < sizeof(sink) ? count : sizeof(sink);
		const size_t got = fread(sink, 1, want, fp);
		if (got == 0) {
			return;
		}
		count -= static_cast<uint32_t>(got);
	}
}

} // namespace

bool stdFile::open(const char *path, const char *mode) {
	ioErr = false;
	fp = fopen(path, mode);
	if (fp && isDirectory(fp)) {
		fclose(fp);
		fp = nullptr;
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

uint32_t stdFile::size() {
	if (!fp) {
		return 0;
	}
	const long pos = ftell(fp);
	fseek(fp, 0, SEEK_END);
	const long end = ftell(fp);
	fseek(fp, pos, SEEK_SET);
	return static_cast<uint32_t>(end);
}

void stdFile::seek(int32_t offset) {
	if (!fp) {
		return;
	}
	if (offset > 0 && !canSeek(fp)) {
		discard(fp, static_cast<uint32_t>(offset));
		return;
	}
	fseek(fp, offset, SEEK_CUR);
}

uint32_t stdFile::read(void *ptr, uint32_t len) {
	const size_t got = fp ? fread(ptr, 1, len, fp) : 0;
	if (fp && got != len) {
		ioErr = true;
	}
	return static_cast<uint32_t>(got);
}

void stdFile::write(const void *ptr, uint32_t len) {
	if (fp && fwrite(ptr, 1, len, fp) != len) {
		ioErr = true;
	}
}

File::File() : impl(new stdFile) {}

File::~File() {
	impl->close();
	delete impl;
}

bool File::open(const char *path, const char *mode) {
	impl->close();
	return impl->open(path, mode);
}

void File::close() { impl->close(); }

bool File::ioErr() const { return impl->ioErr; }

uint32_t File::size() { return impl->size(); }

void File::seek(int32_t offset) { impl->seek(offset); }

uint32_t File::read(void *ptr, uint32_t len) { return impl->read(ptr, len); }

uint8_t File::readByte() {
	uint8_t b = 0;
	read(&b, 1);
	return b;
}

uint16_t File::readUint16LE() {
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
