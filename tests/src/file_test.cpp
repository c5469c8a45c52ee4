// SPDX-License-Identifier: MIT
// The file facade on the stdio backend, seen through the bytes on disk.

#include "file.h"
#include "streamsource.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using zirntest::readFile;
using zirntest::StreamSource;
using zirntest::TempDir;

// The stream goes out of scope on return, which flushes and closes it, so the file is complete
// before a caller opens it. Opening truncates, so a path can be written again with shorter
// content.
void writeBytes(const std::string &path, const Bytes &bytes) {
	std::ofstream out(path, std::ios::binary);
	out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The characters become uint8_t here, so a byte such as 0xAB compares as 171 even where plain char
// is signed.
Bytes fileBytes(const std::string &path) {
	const std::string s = readFile(path);
	return Bytes(s.begin(), s.end());
}

// 0, 1, 2, ... (mod 256): every byte says where it stands.
Bytes countingBytes(size_t n) { return zirntest::pattern(n, 1, 0); }

enum class Width { Byte, U16LE, U16BE, U32LE, U32BE };

// Widens every result to 32 bits, which exposes a reader that sign-extends: FF 00 read big-endian
// must give 65280, not 0xFFFFFF00.
uint32_t readTyped(File &f, Width w) {
	switch (w) {
	case Width::Byte:
		return f.readByte();
	case Width::U16LE:
		return f.readUint16LE();
	case Width::U16BE:
		return f.readUint16BE();
	case Width::U32LE:
		return f.readUint32LE();
	case Width::U32BE:
		return f.readUint32BE();
	}
	// Every enumerator returns above, so this only covers a value outside the enum.
	return 0;
}

// There are no little-endian writers; false for those widths.
bool writeTyped(File &f, Width w, uint32_t value) {
	switch (w) {
	case Width::Byte:
		f.writeByte(static_cast<uint8_t>(value));
		return true;
	case Width::U16BE:
		f.writeUint16BE(static_cast<uint16_t>(value));
		return true;
	case Width::U32BE:
		f.writeUint32BE(value);
		return true;
	case Width::U16LE:
	case Width::U32LE:
		break;
	}
	return false;
}

// Used in both directions: reading stream must give value, and where a writer exists, writing
// value must give stream.
struct ByteOrderCase {
	const char *name;
	Bytes stream; // in stream order
	Width width;
	uint32_t value;
};

// The same bytes appear under both orders: AB CD is 0xAB * 256 + 0xCD = 0xABCD big-endian and
// 0xCDAB little-endian. Cases with the high bit set catch sign extension.
const ByteOrderCase kByteOrderCases[] = {
    {"byte", {0xAB}, Width::Byte, 0xAB},
    {"byte high bit", {0xFF}, Width::Byte, 0xFF},
    {"u16 BE", {0xAB, 0xCD}, Width::U16BE, 0xABCD},
    {"u16 LE", {0xAB, 0xCD}, Width::U16LE, 0xCDAB},
    {"u16 BE FF 00 is positive", {0xFF, 0x00}, Width::U16BE, 65280},
    {"u16 LE FF 00 is positive", {0xFF, 0x00}, Width::U16LE, 255},
    {"u32 BE", {0x12, 0x34, 0x56, 0x78}, Width::U32BE, 0x12345678},
    {"u32 LE", {0x12, 0x34, 0x56, 0x78}, Width::U32LE, 0x78563412},
    {"u32 BE no sign extension", {0xFF, 0xFE, 0x80, 0x81}, Width::U32BE, 0xFFFE8081},
    {"u32 LE no sign extension", {0x81, 0x80, 0xFE, 0xFF}, Width::U32LE, 0xFFFE8081},
};

TEST(FileTest, TypedReadersAndWritersKeepTheirByteOrder) {
	TempDir dir;
	const std::string path = dir.file("typed.bin");
	for (const ByteOrderCase &c : kByteOrderCases) {
		SCOPED_TRACE(c.name);
		writeBytes(path, c.stream);
		File in;
		ASSERT_TRUE(in.open(path.c_str(), "rb"));
		EXPECT_EQ(readTyped(in, c.width), c.value);
		EXPECT_FALSE(in.ioErr());
		in.close();

		// Opening with "wb" empties the file, so the comparison below cannot pass on bytes left
		// from writeBytes. For the little-endian widths nothing is written, and the destructor
		// closes the stream before the next case reuses the path.
		File out;
		ASSERT_TRUE(out.open(path.c_str(), "wb"));
		if (writeTyped(out, c.width, c.value)) {
			out.close();
			EXPECT_EQ(fileBytes(path), c.stream);
		}
	}
}

TEST(FileTest, BytesThatCannotBeReadAreZero) {
	TempDir dir;
	const std::string path = dir.file("short.bin");
	writeBytes(path, {0xAA, 0xBB, 0xCC});
	File f;
	ASSERT_TRUE(f.open(path.c_str(), "rb"));
	// Three bytes arrive and the missing fourth counts as zero in its own place, the lowest: AA BB
	// CC 00.
	EXPECT_EQ(f.readUint32BE(), 0xAABBCC00u);
	EXPECT_TRUE(f.ioErr());
	EXPECT_EQ(f.readByte(), 0);
	EXPECT_EQ(f.readUint32LE(), 0u);
}

TEST(FileTest, ErrorFlagIsStickyUntilTheNextOpen) {
	TempDir dir;
	const std::string path = dir.file("four.bin");
	writeBytes(path, {1, 2, 3, 4});
	File f;
	ASSERT_TRUE(f.open(path.c_str(), "rb"));

	// A read of 10 bytes when 4 remain stores those 4 and leaves the rest.
	Bytes dest(10, 0xEE);
	f.read(dest.data(), 10);
	EXPECT_EQ(dest, (Bytes{1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
	EXPECT_TRUE(f.ioErr());

	// The short read left the position at the end, 4, so this returns to 0. The read that follows
	// shows that a set flag does not block later reads.
	f.seek(-4);
	EXPECT_EQ(f.readUint32BE(), 0x01020304u);
	EXPECT_EQ(f.size(), 4u);
	EXPECT_TRUE(f.ioErr());
	f.close();
	EXPECT_TRUE(f.ioErr());

	ASSERT_TRUE(f.open(path.c_str(), "rb"));
	EXPECT_FALSE(f.ioErr());

	// A failed open clears it too, before it tries.
	f.read(dest.data(), 10);
	// The flag has to be set first, or the check after the failed open would prove nothing.
	ASSERT_TRUE(f.ioErr());
	EXPECT_FALSE(f.open(dir.file("missing.bin").c_str(), "rb"));
	EXPECT_FALSE(f.ioErr());
}

TEST(FileTest, ShortWriteSetsTheFlag) {
	TempDir dir;
	const std::string path = dir.file("readonly.bin");
	writeBytes(path, {1});
	File f;
	ASSERT_TRUE(f.open(path.c_str(), "rb"));
	// The stream was opened for reading only, so the byte cannot be written, and the file must
	// keep its single old byte.
	f.writeByte(7);
	EXPECT_TRUE(f.ioErr());
	f.close();
	EXPECT_EQ(fileBytes(path), Bytes{1});
}

TEST(FileTest, ClosedBackendDoesNothing) {
	TempDir dir;
	File f;
	// The failed open leaves f without a stream; none of the calls below may touch dest or set the
	// flag.
	EXPECT_FALSE(f.open(dir.file("missing.bin").c_str(), "rb"));
	EXPECT_EQ(f.size(), 0u);
	Bytes dest(4, 0xEE);
	f.read(dest.data(), 4);
	EXPECT_EQ(dest, Bytes(4, 0xEE));
	EXPECT_EQ(f.readUint32BE(), 0u);
	f.seek(10);
	f.writeUint32BE(0x12345678);
	EXPECT_FALSE(f.ioErr());

	// A closed stream behaves the same, and keeps the flag as it was.
	const std::string path = dir.file("one.bin");
	writeBytes(path, {9});
	ASSERT_TRUE(f.open(path.c_str(), "rb"));
	f.read(dest.data(), 2);
	ASSERT_TRUE(f.ioErr());
	f.close();
	// The read above stored 9 in the first byte, so the buffer is refilled to show that a read
	// after close stores nothing.
	dest.assign(4, 0xEE);
	f.read(dest.data(), 4);
	EXPECT_EQ(dest, Bytes(4, 0xEE));
	EXPECT_EQ(f.size(), 0u);
	EXPECT_TRUE(f.ioErr());
}

TEST(FileTest, SeekIsRelativeToTheCurrentPosition) {
	TempDir dir;
	const std::string path = dir.file("count.bin");
	writeBytes(path, countingBytes(64));
	File f;
	ASSERT_TRUE(f.open(path.c_str(), "rb"));
	// The position goes from 8 to 12 with the read, back to 8, to 12 again, then to 32. The byte
	// read there moves it to 33, where seek(0) leaves it.
	f.seek(8);
	EXPECT_EQ(f.readUint32BE(), 0x08090A0Bu);
	f.seek(-4);
	EXPECT_EQ(f.readUint32BE(), 0x08090A0Bu);
	f.seek(20); // from 12, not from the start
	EXPECT_EQ(f.readByte(), 32);
	f.seek(0);
	EXPECT_EQ(f.readByte(), 33);
	EXPECT_FALSE(f.ioErr());
}

// Neither source can be repositioned, so a forward seek has to consume the bytes in between.
TEST(FileTest, ForwardSeekOnAPipeOrFifoSkipsTheBytes) {
	for (const bool fifo : {false, true}) {
		SCOPED_TRACE(fifo ? "FIFO" : "pipe");
		TempDir dir;
		StreamSource source(fifo ? StreamSource::FIFO : StreamSource::PIPE, dir.path(),
		                    countingBytes(70000));
		ASSERT_NE(source.path(), "");
		File f;
		ASSERT_TRUE(f.open(source.path().c_str(), "rb"));
		f.seek(3);
		EXPECT_EQ(f.readByte(), 3);
		// Past what one buffer of the stream holds.
		f.seek(9996);
		// The earlier seek and read left the position at 4, and 4 + 9996 = 10000. Since 10000 = 39
		// * 256 + 16, the counting pattern shows 0x10 there.
		EXPECT_EQ(f.readUint32BE(), 0x10111213u); // bytes 10000 to 10003
		// Backwards is impossible: the position stays.
		f.seek(-4);
		EXPECT_EQ(f.readByte(), 0x14);
		f.seek(0);
		EXPECT_EQ(f.readByte(), 0x15);
		// Moving past the end, as on a regular file, is no read error.
		f.seek(100000);
		// The target lies beyond the 70000 bytes, yet only the next read, which finds no byte,
		// sets the flag.
		EXPECT_FALSE(f.ioErr());
		EXPECT_EQ(f.readByte(), 0);
		EXPECT_TRUE(f.ioErr());
	}
}

TEST(FileTest, ADirectoryDoesNotOpen) {
	TempDir dir;
	File f;
	// Cleared so that EISDIR below must come from this open. On Linux, fopen can succeed on a
	// directory in read mode, so its result alone would not show the failure.
	errno = 0;
	EXPECT_FALSE(f.open(dir.path().c_str(), "rb"));
	EXPECT_EQ(errno, EISDIR);
	EXPECT_EQ(f.readByte(), 0);
	EXPECT_FALSE(f.ioErr());
}

TEST(FileTest, SizeKeepsThePosition) {
	TempDir dir;
	const std::string path = dir.file("thousand.bin");
	writeBytes(path, countingBytes(1000));
	File f;
	ASSERT_TRUE(f.open(path.c_str(), "rb"));
	Bytes first(10);
	f.read(first.data(), 10);
	EXPECT_EQ(f.size(), 1000u);
	// Bytes 0 to 9 are consumed, so the next value is 10 only if size() left the position where it
	// was.
	EXPECT_EQ(f.readByte(), 10);
	EXPECT_FALSE(f.ioErr());
}

TEST(FileTest, OpenClosesTheStreamItHad) {
	TempDir dir;
	const std::string first = dir.file("first.bin");
	const std::string second = dir.file("second.bin");
	writeBytes(second, {0x5A});
	File f;
	ASSERT_TRUE(f.open(first.c_str(), "wb"));
	f.writeUint32BE(0xCAFEF00D);
	// The buffered bytes reach the disk only when the stream is closed.
	ASSERT_TRUE(f.open(second.c_str(), "rb"));
	// f is still open on the second file here, so these bytes can only be on disk because the
	// second open closed the first stream.
	EXPECT_EQ(fileBytes(first), (Bytes{0xCA, 0xFE, 0xF0, 0x0D}));
	EXPECT_EQ(f.readByte(), 0x5A);
	f.close();
	// A second close finds no stream and must neither fail nor set the flag.
	f.close();
	EXPECT_EQ(f.readByte(), 0);
	EXPECT_FALSE(f.ioErr());
}

TEST(FileTest, DestructorClosesAnOpenStream) {
	TempDir dir;
	const std::string path = dir.file("left-open.bin");
	{
		// The inner scope ends the life of f before the file is read back; without an explicit
		// close, only the destructor can flush the two bytes.
		File f;
		ASSERT_TRUE(f.open(path.c_str(), "wb"));
		f.writeUint16BE(0xABCD);
	}
	EXPECT_EQ(fileBytes(path), (Bytes{0xAB, 0xCD}));
}

} // namespace
