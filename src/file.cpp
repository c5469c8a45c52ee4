#include "file.h"

bool stdFile::open(const char *path, const char *mode) {
	ioErr = false;
	fp = fopen(path, mode);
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
	if (fp) {
		fseek(fp, offset, SEEK_CUR);
	}
}

void stdFile::read(void *ptr, uint32_t len) {
	if (fp && fread(ptr, 1, len, fp) != len) {
		ioErr = true;
	}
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

void File::read(void *ptr, uint32_t len) { impl->read(ptr, len); }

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
