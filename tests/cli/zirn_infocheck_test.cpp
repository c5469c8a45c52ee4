// SPDX-License-Identifier: MIT
// zirn info and zirn check through the real binary: info lists exactly the
// frames that the real zirnplay logs; check finds each problem on a movie
// made to have it, and nothing on clean movies.
#include "blockencoder.h"
#include "runtool.h"
#include "testsupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using zirn::Bytes;
using zirntest::runZirn;

// A movie writer that remembers where each record starts.
class Movie {
public:
	Movie(const std::string &path, const zirn::MovieHeader &h) {
		EXPECT_TRUE(w.open(path));
		w.header(h);
		w.noSound();
		// The header takes 15 bytes and the absent sound 4 more, so the first record starts at 19.
		// The offset is counted here rather than asked from the writer, so a method that writes
		// must advance it by exactly what it writes.
		at = 19;
	}
	// One record; palette first when given.
	void record(const zirn::Palette *palette, uint8_t type, const Bytes &payload) {
		// Noted before the write, so starts[n] is the offset of record n, which is also its frame
		// number.
		starts.push_back(at);
		palette ? w.palette(*palette) : w.noPalette();
		w.frame(type, payload);
		// With a palette the record opens with 4 + 768 bytes, without one with 4; then come 9
		// bytes of frame head and the payload. A 64-byte payload without a palette makes 4 + 9 +
		// 64 = 77 bytes.
		at += (palette ? 4 + 768 : 4) + 4 + 1 + 4 + payload.size();
	}
	void recordWithSize(uint8_t type, uint32_t declared, const Bytes &payload) {
		starts.push_back(at);
		w.noPalette();
		w.frameWithSize(type, declared, payload);
		at += 4 + 4 + 1 + 4 + payload.size();
	}
	void emptyRecord() {
		starts.push_back(at);
		w.noPalette();
		w.noFrame();
		at += 8;
	}
	void bytes(const Bytes &b) {
		w.bytes(b);
		at += b.size();
	}
	void close() { EXPECT_TRUE(w.close()); }

	std::vector<uint64_t> starts;
	// Offset at which the next write lands; after the last write it is the file's size, which the
	// cases that cut a file or expect its end rely on.
	uint64_t at = 0;

private:
	zirn::MovieWriter w;
};

const zirn::Palette palette = zirntest::distinctPalette();

Bytes z(const Bytes &raw) { return zirn::zlibCompress(raw); }
// Rows of few colours: their zlib streams are smaller than the image.
Bytes image(size_t n, unsigned add = 0) {
	Bytes b(n);
	for (size_t i = 0; i < n; ++i) {
		// Each value fills a run of 8 bytes and add shifts them all: image(64, 7) holds 7 to 14.
		// The cast makes values past 255 start again from 0.
		b[i] = uint8_t(add + i / 8);
	}
	return b;
}

// Every frame type, palette changes, records without a frame, type 13 from
// the block encoder: nothing wrong with any of it.
void writeClean(const std::string &path, uint8_t flags) {
	// With either scaling flag the movie stores 8 rows for its 16, so a full payload is 16 * 8 =
	// 128 bytes instead of 256. A payload sized for the shown height would be larger than the
	// coded image.
	const uint16_t w = 16, h = 16, coded = flags ? 8 : 16;
	const size_t codedBytes = size_t(w) * coded;
	// The header declares 10 frames and ten records follow; fewer or more would itself be a
	// problem that check reports.
	Movie m(path, zirntest::header(w, h, 10, flags));
	m.record(&palette, 2, z(image(codedBytes)));
	m.record(nullptr, 3, z(image(codedBytes, 1)));
	m.record(&palette, 4, image(codedBytes, 2));
	// Ten bytes do not fill the image; a short payload of this type must not count as a problem.
	m.record(nullptr, 5, image(10, 3));
	m.record(nullptr, 6, image(codedBytes, 4));
	m.record(nullptr, 7, image(codedBytes, 5));
	m.emptyRecord();
	// Sets the image to known content again after the mixed frames above, because the block
	// encoder below is given this same image to start from.
	m.record(nullptr, 2, z(image(codedBytes, 6)));
	const Bytes next = image(codedBytes, 9);
	m.record(nullptr, 13, zirn::blockPayload(zirn::encodeBlocks(image(codedBytes, 6), next, w, coded)));
	m.record(nullptr, 13, zirn::blockPayload(zirn::encodeBlocks(next, next, w, coded)));
	m.close();
}

// status is the exit status expected: 0 when the movie is clean, 1 when problems are found.
// Parsing with exceptions off turns bad output into a discarded value, so a caller can fail an
// assertion with a message instead of being thrown out by the parser.
json checkJson(const std::string &dir, const std::string &movie, int status) {
	const auto run = runZirn(dir, {"check", movie, "--json"});
	EXPECT_EQ(run.exitStatus, status) << run.out << run.err;
	return json::parse(run.out, nullptr, false);
}

TEST(ZirnCheck, CleanMoviesHaveNoProblems) {
	zirntest::TempDir dir;
	for (uint8_t flags : {uint8_t(0), FLAG_INTERLACED, FLAG_DOUBLE_HEIGHT}) {
		writeClean(dir.file("clean.zirn"), flags);
		const auto run = runZirn(dir.path(), {"check", "clean.zirn"});
		EXPECT_EQ(run.exitStatus, 0) << int(flags) << ": " << run.out;
		EXPECT_EQ(run.out, "");
		EXPECT_EQ(checkJson(dir.path(), "clean.zirn", 0)["problems"], json::array());
	}
}

// One movie per problem: where the problem is expected (frame, or -1 for
// none, and offset) and its kind.
struct ProblemCase {
	std::string kind;
	// Writes the movie to the given path and hands back through the references where the problem
	// must be reported, since the offsets are known only once the records are built.
	std::function<void(const std::string &, int64_t &frame, uint64_t &offset)> write;
};

// One frame is 64 bytes, so image(64) fills it exactly. The default of two frames leaves room for
// a good one and one with the problem.
zirn::MovieHeader h8(uint16_t frames = 2) { return zirntest::header(8, 8, frames); }

// A movie of a good first frame and a type-13 second frame of the streams.
void blockMovie(const std::string &path, const zirn::BlockStreams &s, int64_t &frame,
                uint64_t &offset, uint16_t width = 8, uint16_t height = 8) {
	// The first record is good, so a problem in the streams belongs to the second, at starts[1].
	// At 8x8 the frame has four blocks of 4x4, which is why the cases of that size give four
	// codes.
	Movie m(path, zirntest::header(width, height, 2));
	m.record(&palette, 2, z(image(size_t(width) * height)));
	m.record(nullptr, 13, zirn::blockPayload(s));
	m.close();
	frame = 1;
	offset = m.starts[1];
}

// ListsExactlyTheFramesThePlayerLogs picks movies from this list by position (0, 1, 3 and 12), so
// a new case belongs at the end.
const std::vector<ProblemCase> &problemCases() {
	static const std::vector<ProblemCase> all = {
	    {"payload-too-large",
	     [](const std::string &p, int64_t &f, uint64_t &o) {
		     Movie m(p, h8());
		     m.record(&palette, 2, z(image(64)));
		     m.record(nullptr, 4, image(100));
		     m.close();
		     f = 1, o = m.starts[1];
	     }},
	    {"file-ends-inside-record",
	     [](const std::string &p, int64_t &f, uint64_t &o) {
		     Movie m(p, h8());
		     m.record(&palette, 2, z(image(64)));
		     m.record(nullptr, 4, image(64));
		     m.close();
		     // The counted offset is the full file size here, so the cut leaves 54 of the last
		     // payload's 64 bytes.
		     std::filesystem::resize_file(p, m.at - 10);
		     f = 1, o = m.starts[1];
	     }},
	    {"palette-cut-short",
	     [](const std::string &p, int64_t &f, uint64_t &o) {
		     Movie m(p, h8());
		     m.record(nullptr, 2, z(image(64)));
		     m.record(&palette, 2, z(image(64)));
		     m.close();
		     std::filesystem::resize_file(p, m.starts[1] + 4 + 100);
		     f = 1, o = m.starts[1];
	     }},
	    {"file-ends-early",
	     [](const std::string &p, int64_t &f, uint64_t &o) {
		     Movie m(p, h8(3));
		     m.record(&palette, 2, z(image(64)));
		     m.record(nullptr, 3, z(image(64)));
		     m.close();
		     // Three frames are declared and two written, so the missing one is frame 2 and its
		     // place is the end of the file.
		     f = 2, o = m.at;
	     }},
	    {"file-ends-inside-header",
	     [](const std::string &p, int64_t &f, uint64_t &o) {
		     Movie m(p, h8());
		     m.close();
		     std::filesystem::resize_file(p, 10);
		     f = -1, o = 0;
	     }},
	    {"bytes-after-last-record",
	     [](const std::string &p, int64_t &f, uint64_t &o) {
		     Movie m(p, h8(1));
		     m.record(&palette, 2, z(image(64)));
		     // Taken before the loose bytes are added, because bytes() moves the offset;
		     // afterwards it would be 3 too far.
		     o = m.at;
		     m.bytes({1, 2, 3});
		     m.close();
		     f = -1;
	     }},
	    {"unknown-frame-type",
	     [](const std::string &p, int64_t &f, uint64_t &o) {
		     Movie m(p, h8());
		     m.record(&palette, 2, z(image(64)));
		     m.record(nullptr, 9, image(64));
		     m.close();
		     f = 1, o = m.starts[1];
	     }},
	    {"zlib-failed",
	     [](const std::string &p, int64_t &f, uint64_t &o) {
		     Movie m(p, h8());
		     m.record(&palette, 2, z(image(64)));
		     // The low four bits of a zlib stream's first byte are 8 for deflate; in 0x1F they are
		     // 15, so inflating fails at the start.
		     m.record(nullptr, 3, {0x1F, 0x8B, 8, 0, 0, 0, 0, 0}); // a gzip header
		     m.close();
		     f = 1, o = m.starts[1];
	     }},
	    {"zlib-failed", // cut short
	     [](const std::string &p, int64_t &f, uint64_t &o) {
		     Movie m(p, h8());
		     m.record(&palette, 2, z(image(64)));
		     const Bytes stream = z(image(64, 7));
		     // Half a stream begins well but never reaches its end, so this fails in the middle of
		     // inflating rather than at the header.
		     m.record(nullptr, 2, Bytes(stream.begin(), stream.begin() + stream.size() / 2));
		     m.close();
		     f = 1, o = m.starts[1];
	     }},
	    {"zlib-wrong-size", // too short
	     [](const std::string &p, int64_t &f, uint64_t &o) {
		     Movie m(p, h8());
		     m.record(&palette, 2, z(image(64)));
		     m.record(nullptr, 2, z(image(40)));
		     m.close();
		     f = 1, o = m.starts[1];
	     }},
	    {"zlib-wrong-size", // too long
	     [](const std::string &p, int64_t &f, uint64_t &o) {
		     Movie m(p, h8());
		     // 200 equal bytes compress to far fewer than 64, so the stored payload stays within
		     // the image size and the fault shows in the inflated size. The problem sits in the
		     // first frame here, hence starts[0].
		     m.record(&palette, 2, z(Bytes(200, 0)));
		     m.close();
		     f = 0, o = m.starts[0];
	     }},
	    {"unknown-block-code",
	     [](const std::string &p, int64_t &f, uint64_t &o) {
		     zirn::BlockStreams s;
		     s.code = {0, 5, 0, 0};
		     blockMovie(p, s, f, o);
	     }},
	    {"stream-past-payload",
	     [](const std::string &p, int64_t &f, uint64_t &o) {
		     zirn::BlockStreams s;
		     s.code = {0, 0, 0, 0};
		     Movie m(p, h8());
		     m.record(&palette, 2, z(image(64)));
		     // blockMovie cannot build this one: blockLayout is given 40, 0 and 0 beside streams
		     // that hold nothing but four codes.
		     m.record(nullptr, 13, z(zirn::blockLayout(s, 40, 0, 0)));
		     m.close();
		     f = 1, o = m.starts[1];
	     }},
	    {"stream-ran-out",
	     [](const std::string &p, int64_t &f, uint64_t &o) {
		     zirn::BlockStreams s;
		     s.code = {3, 3, 3, 3};
		     s.data = image(20);
		     blockMovie(p, s, f, o);
	     }},
	    {"motion-outside-image",
	     [](const std::string &p, int64_t &f, uint64_t &o) {
		     zirn::BlockStreams s;
		     s.code = {4, 0, 0, 0};
		     s.motion = {0xFF}; // 7 left and 7 up from the top-left block
		     blockMovie(p, s, f, o);
	     }},
	    {"slot3-before-four-colors",
	     [](const std::string &p, int64_t &f, uint64_t &o) {
		     zirn::BlockStreams s;
		     s.code = {33, 0, 0, 0};
		     s.data = {1, 2, 3};
		     // The data holds three colours, slots 0 to 2, and a mask with every bit set asks for
		     // the highest slot.
		     s.mask = {0xFF, 0xFF, 0xFF, 0xFF};
		     blockMovie(p, s, f, o);
	     }},
	    {"block-size-not-multiple-of-4",
	     [](const std::string &p, int64_t &f, uint64_t &o) {
		     zirn::BlockStreams s;
		     // Sizes are rounded up to whole blocks: a width of 10 gives 3, a height of 6 gives 2,
		     // so the frame takes 3 * 2 = 6 codes.
		     s.code = Bytes(6, 0);
		     blockMovie(p, s, f, o, 10, 6);
	     }},
	};
	return all;
}

TEST(ZirnCheck, FindsEachProblemWhereItIs) {
	zirntest::TempDir dir;
	for (const ProblemCase &c : problemCases()) {
		// Cases of the same kind reuse one file name; that works because a movie is checked before
		// the next is written.
		const std::string movie = c.kind + ".zirn";
		int64_t frame = 0;
		uint64_t offset = 0;
		c.write(dir.file(movie), frame, offset);
		const json report = checkJson(dir.path(), movie, 1);
		ASSERT_TRUE(report.is_object()) << c.kind;
		bool found = false;
		for (const json &p : report["problems"]) {
			const int64_t at = p["frame"].is_null() ? -1 : p["frame"].get<int64_t>();
			// Kind, frame and offset must match in one entry. Other entries are allowed, as a
			// single fault can lead to more than one report.
			found = found || (p["kind"] == c.kind && at == frame && p["offset"] == offset);
		}
		EXPECT_TRUE(found) << c.kind << " at frame " << frame << ", offset " << offset << " in "
		                   << report.dump();

		// The text: one line per problem, each naming its frame and offset.
		const auto text = runZirn(dir.path(), {"check", movie});
		EXPECT_EQ(text.exitStatus, 1);
		std::istringstream lines(text.out);
		size_t count = 0;
		for (std::string line; std::getline(lines, line); ++count) {
			EXPECT_NE(line.find("offset "), std::string::npos) << line;
		}
		EXPECT_EQ(count, report["problems"].size()) << text.out;
		// A problem in a frame reads "frame 0 at offset 19: ", one that belongs to no frame
		// "offset 0: ".
		const std::string where = frame < 0 ? "offset " + std::to_string(offset) + ": "
		                                    : "frame " + std::to_string(frame) + " at offset " +
		                                          std::to_string(offset) + ": ";
		EXPECT_NE(text.out.find(where), std::string::npos) << c.kind << ": " << text.out;
	}
}

TEST(ZirnCheck, ErrorsExitWithStatusTwo) {
	zirntest::TempDir dir;
	ASSERT_TRUE(zirn::MovieWriter().open(dir.file("empty.zirn")));
	for (const std::vector<std::string> &args :
	     {std::vector<std::string>{"check", "missing.zirn"}, {"check", "empty.zirn"},
	      {"check"}, {"check", "a", "--bogus"}, {"info", "missing.zirn"},
	      {"info", "empty.zirn", "--json"}, {"info"}}) {
		const auto run = runZirn(dir.path(), args);
		EXPECT_EQ(run.exitStatus, 2) << args[0] << " " << args.back();
		EXPECT_EQ(run.out, "");
		EXPECT_FALSE(run.err.empty());
		// With two arguments the second is the file, which the message must name; the usage errors
		// here have one or three arguments.
		if (args.size() == 2) {
			EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
			EXPECT_NE(run.err.find("'" + args[1] + "'"), std::string::npos) << run.err;
		}
	}
}

// --- zirn info ---

// The "frame N type T size S" lines of a player log.
std::vector<std::string> loggedFrames(const std::string &log) {
	std::vector<std::string> frames;
	std::istringstream lines(log);
	for (std::string line; std::getline(lines, line);) {
		if (line.rfind("frame ", 0) == 0) {
			frames.push_back(line);
		}
	}
	return frames;
}

// The same lines made from zirn info's records.
std::vector<std::string> listedFrames(const json &info) {
	std::vector<std::string> frames;
	for (const json &r : info["records"]) {
		if (!r["chunk"].is_null()) {
			// The size is converted to a signed number so that it reads as in the player's log:
			// 4294967295 becomes -1.
			frames.push_back("frame " + std::to_string(r["frame"].get<int>()) + " type " +
			                 std::to_string(r["chunk"]["type"].get<int>()) + " size " +
			                 std::to_string(int32_t(r["chunk"]["size"].get<uint32_t>())));
		}
	}
	return frames;
}

TEST(ZirnInfo, ListsExactlyTheFramesThePlayerLogs) {
	zirntest::TempDir dir;
	int64_t frame;
	uint64_t offset;
	std::vector<std::string> movies = {"clean.zirn"};
	writeClean(dir.file("clean.zirn"), FLAG_INTERLACED);
	// Odd movies too: cut short, oversize payloads, lying sizes.
	for (size_t i : {0, 1, 3, 12}) {
		const std::string name = "odd" + std::to_string(i) + ".zirn";
		problemCases()[i].write(dir.file(name), frame, offset);
		movies.push_back(name);
	}
	for (const std::string &movie : movies) {
		const auto played = zirntest::runPlayer(dir.path(), {movie});
		ASSERT_EQ(played.exitStatus, 0);
		const auto run = runZirn(dir.path(), {"info", movie, "--json"});
		ASSERT_EQ(run.exitStatus, 0) << run.err;
		const json info = json::parse(run.out);
		EXPECT_EQ(listedFrames(info), loggedFrames(played.log)) << movie;

		// The text form has one row per record between its header and summary.
		const auto text = runZirn(dir.path(), {"info", movie});
		ASSERT_EQ(text.exitStatus, 0);
		const size_t lines = size_t(std::count(text.out.begin(), text.out.end(), '\n'));
		// Four lines come before the records and one after, so the clean movie with its ten
		// records gives 15.
		EXPECT_EQ(lines, 4 + info["records"].size() + 1) << text.out;
	}
}

TEST(ZirnInfo, DescribesHeaderSoundBlocksAndSummary) {
	zirntest::TempDir dir;
	zirn::MovieWriter w;
	ASSERT_TRUE(w.open(dir.file("m.zirn")));
	w.header(zirntest::header(8, 8, 3, FLAG_DOUBLE_HEIGHT, 250));
	w.sound(Bytes(10, 1));
	zirn::BlockStreams s;
	// Double height stores 4 of the 8 rows, so the frame is 8x4 with two blocks. One has code 2
	// and takes the single data byte, the other has code 0, which gives the counts of one each
	// below.
	s.code = {2, 0};
	s.data = {7};
	w.palette(palette);
	w.frame(13, zirn::blockPayload(s));
	w.noPalette();
	w.noFrame();
	ASSERT_TRUE(w.close());

	const auto run = runZirn(dir.path(), {"info", "m.zirn", "--json"});
	ASSERT_EQ(run.exitStatus, 0) << run.err;
	const json info = json::parse(run.out);
	EXPECT_EQ(info["header"], json::parse(R"({"flags":64,"scale_mode":"double-height",
		"frames_count":3,"ticks":250,"ticks_used":100,"width":8,"height":8,"coded_height":4})"));
	EXPECT_EQ(info["sound"], json::parse(R"({"offset":15,"size":10,"data_offset":23})"));
	ASSERT_EQ(info["records"].size(), 2u);
	const json &first = info["records"][0];
	// 15 bytes of header, 8 before the sound data and 10 of sound put the first record at 33.
	EXPECT_EQ(first["offset"], 33);
	EXPECT_EQ(first["palette"], true);
	EXPECT_EQ(first["chunk"]["type"], 13);
	EXPECT_EQ(first["chunk"]["blocks"]["code_size"], 2);
	EXPECT_EQ(first["chunk"]["blocks"]["data_size"], 1);
	EXPECT_EQ(first["chunk"]["blocks"]["codes"], json::parse(R"({"0":1,"2":1})"));
	EXPECT_TRUE(info["records"][1]["chunk"].is_null());
	EXPECT_EQ(info["summary"]["records"], 2);
	EXPECT_EQ(info["summary"]["frames_count"], 3);
	EXPECT_EQ(info["summary"]["records_end"], info["file_size"]);
	// The duration follows the 3 declared frames at 0.04 seconds each, not the 2 records stored,
	// which would give 0.08.
	EXPECT_DOUBLE_EQ(info["summary"]["duration_seconds"].get<double>(), 0.12);
}

// A 19-byte file that declares 65535 frames (44 minutes in the player):
// nothing past the file's end is read.
TEST(ZirnInfo, StopsWhereTheFileEnds) {
	zirntest::TempDir dir;
	Movie m(dir.file("m.zirn"), zirntest::header(8, 8, 65535));
	m.close();
	const auto run = runZirn(dir.path(), {"info", "m.zirn", "--json"});
	ASSERT_EQ(run.exitStatus, 0) << run.err;
	const json info = json::parse(run.out);
	EXPECT_EQ(info["records"], json::array());
	EXPECT_EQ(info["summary"]["records"], 0);
	EXPECT_EQ(info["summary"]["records_end"], 19);
	const json problems = checkJson(dir.path(), "m.zirn", 1)["problems"];
	// One problem stands for all 65535 missing records, reported at the first of them.
	ASSERT_EQ(problems.size(), 1u) << problems.dump();
	EXPECT_EQ(problems[0]["kind"], "file-ends-early");
	EXPECT_EQ(problems[0]["frame"], 0);
}

// --- What the commands that read a movie all the same say about it ---

// info, frames and gif read a damaged movie to the end, status 0, and say
// once on standard error what check finds: its first line, and how many
// more. Nothing for a clean movie.
TEST(ZirnWarning, DamagedMovieIsSaidOnceInChecksWords) {
	zirntest::TempDir dir;
	writeClean(dir.file("clean.zirn"), 0);
	// Five frames are declared and four written, so the missing record adds a fourth problem to
	// those of the three faulty records.
	Movie m(dir.file("bad.zirn"), zirntest::header(16, 16, 5));
	m.record(&palette, 2, z(image(256)));
	m.record(nullptr, 9, image(16));              // no decoder for the type
	m.record(nullptr, 2, Bytes{0x78, 0x9c, 1, 2}); // a broken zlib stream
	m.record(nullptr, 4, image(300));             // more than the image
	m.close();
	const auto check = runZirn(dir.path(), {"check", "bad.zirn"});
	ASSERT_EQ(check.exitStatus, 1);
	const size_t lines = size_t(std::count(check.out.begin(), check.out.end(), '\n'));
	ASSERT_GE(lines, 4u) << check.out;
	// Built from check's own first line without its newline, so the two commands cannot drift
	// apart in wording. With 4 lines from check the text goes on with "and 3 more problems".
	const std::string warning = "zirn: 'bad.zirn': " + check.out.substr(0, check.out.find('\n')) +
	                            "; and " + std::to_string(lines - 1) +
	                            " more problems (zirn check lists them)\n";
	for (const std::vector<std::string> &command :
	     {std::vector<std::string>{"info"}, {"info", "--json"}, {"frames", "-o", "out"},
	      {"frames", "--format", "rgb24", "-o", "out.rgb"}, {"gif", "-o", "out.gif"}}) {
		for (const std::string movie : {"bad.zirn", "clean.zirn"}) {
			std::vector<std::string> args = command;
			args.insert(args.begin() + 1, movie);
			const auto run = runZirn(dir.path(), args);
			EXPECT_EQ(run.exitStatus, 0) << command[0] << " " << movie << ": " << run.err;
			EXPECT_EQ(run.err, movie == "bad.zirn" ? warning : "") << command[0] << " " << movie;
		}
	}
	// The walk beside the frames does not take a pipe's bytes from them.
	const std::vector<std::string> raw = {"frames", "--format", "rgb24", "-o", "-"};
	std::vector<std::string> fromFile = raw, fromPipe = raw;
	fromFile.insert(fromFile.begin() + 1, "bad.zirn");
	fromPipe.insert(fromPipe.begin() + 1, "/dev/stdin");
	const auto file = runZirn(dir.path(), fromFile);
	const auto piped = runZirn(dir.path(), fromPipe, zirntest::readFile(dir.file("bad.zirn")));
	EXPECT_EQ(piped.exitStatus, 0) << piped.err;
	// All 5 declared frames come out, though only 4 records exist: 5 * 16 * 16 * 3 = 3840 bytes.
	EXPECT_EQ(file.out.size(), size_t(5 * 16 * 16 * 3));
	EXPECT_TRUE(piped.out == file.out);
}

// A file cut inside its header holds no movie, not even its size: every
// command but check refuses it; check lists it.
TEST(ZirnWarning, FileCutInsideTheHeaderIsRefused) {
	zirntest::TempDir dir;
	{
		Movie m(dir.file("whole.zirn"), zirntest::header(16, 16, 1));
		m.record(&palette, 2, z(image(256)));
		m.close();
	}
	const std::string whole = zirntest::readFile(dir.file("whole.zirn"));
	std::ofstream(dir.file("cut.zirn"), std::ios::binary) << whole.substr(0, 10);
	const std::string refusal = "zirn: 'cut.zirn': the file ends inside the header, after 10 of its "
	                            "15 bytes\n";
	for (const std::vector<std::string> &args :
	     {std::vector<std::string>{"info", "cut.zirn"}, {"info", "cut.zirn", "--json"},
	      {"frames", "cut.zirn", "-o", "out"}, {"gif", "cut.zirn", "out.gif"},
	      {"play", "cut.zirn"}}) {
		const auto run = runZirn(dir.path(), args);
		EXPECT_EQ(run.exitStatus, 2) << args[0];
		EXPECT_EQ(run.err, refusal) << args[0];
		EXPECT_EQ(run.out, "") << args[0];
	}
	EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
	const auto check = runZirn(dir.path(), {"check", "cut.zirn"});
	// For check the cut header is a finding, not a failure: status 1 and a line on standard
	// output.
	EXPECT_EQ(check.exitStatus, 1);
	EXPECT_EQ(check.out, "offset 0: the file ends inside the header, after 10 of its 15 bytes\n");
}

} // namespace
