// SPDX-License-Identifier: MIT
#ifndef ZIRN_FILE_H
#define ZIRN_FILE_H

#include <cstdint>
#include <cstdio>

// Backend interface of the file facade. Only stdFile implements it.
struct File_impl {
	bool ioErr = false;

	virtual ~File_impl() = default;
	virtual bool open(const char *path, const char *mode) = 0;
	virtual void close() = 0;
	virtual uint32_t size() = 0;
	virtual void seek(int32_t offset) = 0;
	// Returns the bytes read; only they are written.
	virtual uint32_t read(void *ptr, uint32_t len) = 0;
	virtual void write(const void *ptr, uint32_t len) = 0;
};

// Backend on the standard I/O streams.
struct stdFile : File_impl {
	FILE *fp = nullptr;

	bool open(const char *path, const char *mode) override;
	void close() override;
	uint32_t size() override;
	void seek(int32_t offset) override;
	uint32_t read(void *ptr, uint32_t len) override;
	void write(const void *ptr, uint32_t len) override;
};

// Facade: relative seeking, byte access and typed integers built from
// one-byte transfers in stream order. A short read or write sets a sticky
// error flag that only the next open clears.
class File {
public:
	File();
	~File();
	File(const File &) = delete;
	File &operator=(const File &) = delete;

	// A directory is refused (errno EISDIR): it opens, but cannot be read.
	bool open(const char *path, const char *mode);
	void close();
	bool ioErr() const;
	uint32_t size();
	// Moves by offset from the current position. A pipe or FIFO moves
	// forward by reading and dropping the bytes, and not back at all.
	void seek(int32_t offset);
	// Returns the bytes read (len unless the read fell short); only they
	// are written.
	uint32_t read(void *ptr, uint32_t len);
	// A byte that could not be read is 0.
	uint8_t readByte();
	uint16_t readUint16LE();
	uint32_t readUint32LE();
	uint16_t readUint16BE();
	uint32_t readUint32BE();
	void write(const void *ptr, uint32_t len);
	void writeByte(uint8_t value);
	void writeUint16BE(uint16_t value);
	void writeUint32BE(uint32_t value);

private:
	File_impl *impl;
};

#endif
