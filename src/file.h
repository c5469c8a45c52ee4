// SPDX-License-Identifier: MIT
#ifndef ZIRN_FILE_H
#define ZIRN_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

// Backend interface of the file facade: stdFile (a path), MemoryFile (bytes
// the caller keeps) and CallbackFile (a caller's read and seek).
struct File_impl {
	bool ioErr = false;

	virtual ~File_impl() = default;
	virtual void close() = 0;
	virtual uint64_t size() = 0;
	virtual void seek(int32_t offset) = 0;
	// Returns the bytes read; only they are written.
	virtual uint32_t read(void *ptr, uint32_t len) = 0;
	virtual void write(const void *ptr, uint32_t len) = 0;
	// Moves to an offset from the start; false, moving nothing, where the
	// backend cannot.
	virtual bool seekTo(uint64_t) { return false; }
	// The source itself failed (not merely ended): only callbacks can.
	virtual bool failed() const { return false; }
};

// Backend on the standard I/O streams.
struct stdFile : File_impl {
	FILE *fp = nullptr;
	// Of a pipe or FIFO: the bytes read and dropped, its size once a read
	// or a seek has met its end.
	uint64_t consumed = 0;
	bool ended = false;

	bool open(const char *path, const char *mode);
	void close() override;
	uint64_t size() override;
	void seek(int32_t offset) override;
	uint32_t read(void *ptr, uint32_t len) override;
	void write(const void *ptr, uint32_t len) override;
};

// Reads bytes that the caller keeps alive; writes nothing. A position past
// the end reads nothing, as a file does.
struct MemoryFile : File_impl {
	const uint8_t *data = nullptr;
	size_t length = 0;
	uint64_t pos = 0;

	MemoryFile(const void *bytes, size_t size);
	void close() override;
	uint64_t size() override;
	void seek(int32_t offset) override;
	uint32_t read(void *ptr, uint32_t len) override;
	void write(const void *ptr, uint32_t len) override;
	bool seekTo(uint64_t offset) override;
};

// A caller's source of bytes: read returns the bytes it read (0 at the end,
// fewer than asked is fine), or -1 on an error; seek, where the source can,
// moves to an offset from the start and returns 0, or -1.
struct ByteSource {
	void *user = nullptr;
	int64_t (*read)(void *user, void *buffer, size_t count) = nullptr;
	int (*seek)(void *user, uint64_t offset) = nullptr; // may be null
	int64_t length = -1; // the source's size in bytes, when known
};

// Reads through a ByteSource. Without seek (or where it fails) a move forward
// reads and drops the bytes, and a move back does nothing. Its size is the
// source's length when given, else known once its end has been read; until
// then size() is File::UNKNOWN_SIZE.
struct CallbackFile : File_impl {
	ByteSource source;
	uint64_t pos = 0;
	bool ended = false;     // a read returned 0: the source ends at `pos`
	bool sourceFailed = false;

	explicit CallbackFile(const ByteSource &source);
	void close() override;
	uint64_t size() override;
	void seek(int32_t offset) override;
	uint32_t read(void *ptr, uint32_t len) override;
	void write(const void *ptr, uint32_t len) override;
	bool seekTo(uint64_t offset) override;
	bool failed() const override { return sourceFailed; }

private:
	void discard(uint64_t count);
	uint32_t readSome(uint8_t *out, uint32_t len);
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
	// Reads `size` bytes that the caller keeps alive until the next open or
	// close.
	void openMemory(const void *data, size_t size);
	// Reads through the caller's functions.
	void openSource(const ByteSource &source);
	void close();
	bool ioErr() const;
	static constexpr uint64_t UNKNOWN_SIZE = UINT64_MAX;
	// The file's length. A pipe or FIFO has none to ask for: its size is
	// UNKNOWN_SIZE until a read or a seek has met its end, and then the bytes
	// that came through it.
	uint64_t size();
	// Moves by offset from the current position. A pipe or FIFO moves
	// forward by reading and dropping the bytes, and not back at all.
	void seek(int32_t offset);
	// Moves to an offset from the start and sets the error flag to `ended`
	// (a reopen clears it); false, changing nothing, where the backend
	// cannot (a file opened by path, which is reopened instead; a source
	// without seek).
	bool seekTo(uint64_t offset, bool ended = false);
	// The source reported an error, as opposed to ending.
	bool sourceFailed() const;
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
	std::unique_ptr<File_impl> impl;
};

#endif
