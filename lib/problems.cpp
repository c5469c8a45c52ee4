// SPDX-License-Identifier: MIT
#include "problems.h"

#include "blockcodes.h"
#include "error.h"
#include "container.h"

#include <zlib.h>

#include <string>

namespace zirn {

namespace {

// Turns what a RecordWalk and its decode report already hold into Problem values; no decoding
// happens here. For the record just visited, recordProblems runs the Findings checks in a fixed
// order, while headerProblems and endProblems compare the file's size with where the records start
// and end. ProblemWalk drives these: its constructors report on the header, then next() or
// stepped() moves on and reportVisit hands the record's problems, or at last the end's, to the
// sink. The checks read the walk's current record, so they must run before it moves again.
std::string str(uint64_t n) { return std::to_string(n); }

const char *streamName(int stream) {
	static const char *const names[] = {"code", "data", "motion", "mask"};
	return stream >= 0 && stream < STREAM_COUNT ? names[stream] : "a";
}

// Relies on the constants from FRAME_ZLIB to FRAME_TYPE7 being one unbroken range; FRAME_BLOCKS
// lies apart and is tested by itself.
bool knownType(uint8_t type) {
	return (type >= FRAME_ZLIB && type <= FRAME_TYPE7) || type == FRAME_BLOCKS;
}

bool knownCode(int code) {
	switch (code) {
	case BLOCK_KEEP:
	case BLOCK_MASKED:
	case BLOCK_FILL:
	case BLOCK_RAW:
	case BLOCK_MOTION:
	case BLOCK_QUARTERS:
	case BLOCK_TWO_COLORS:
	case BLOCK_THREE_COLORS:
	case BLOCK_FOUR_COLORS:
		return true;
	default:
		return false;
	}
}

const char *zlibResult(int result) {
	switch (result) {
	case Z_DATA_ERROR:
		return "corrupt data";
	case Z_NEED_DICT:
		return "it asks for a preset dictionary";
	case Z_MEM_ERROR:
		return "no memory";
	case Z_STREAM_ERROR:
		return "a bad stream";
	case Z_BUF_ERROR:
		return "no progress";
	default:
		return "an error";
	}
}

// Collects the problems of one record.
class Findings {
public:
	// Keeps references into the walk rather than copies, so a Findings is good only for the record
	// it was made at.
	Findings(const RecordWalk &walk) : walk(walk), r(walk.record()) {}

	// Every finding carries the record's own offset, even when the trouble lies deeper in it; the
	// exact place goes into the message.
	void add(const char *kind, const std::string &message) {
		out.push_back({int64_t(r.frameNum), r.offset, kind, message});
	}

	void fileEnd();
	void payloadSize();
	void zlibStage();
	void blockStage();

	std::vector<Problem> out;

private:
	const RecordWalk &walk;
	const RecordInfo &r;
};

// Where in the record the file ends: the palette, or the frame chunk.
void Findings::fileEnd() {
	if (!r.fileEndedHere) {
		return;
	}
	const uint64_t size = walk.fileSize();
	// The colours follow a 4-byte tag. With the record at 100 they span 104 to 872, so a file of
	// 500 bytes holds 396 of the 768.
	const uint64_t paletteStart = r.offset + 4, paletteEnd = paletteStart + PALETTE_BYTES;
	if (r.hasPalette && size < paletteEnd) {
		add("palette-cut-short", "the palette is cut short: the file ends after " +
		                             str(size > paletteStart ? size - paletteStart : 0) + " of its " +
		                             str(PALETTE_BYTES) + " bytes");
		// A cut palette is the whole story: nothing after it in the record can be in the file.
		return;
	}
	std::string where = "inside this record";
	if (r.hasFrame) {
		// Counts back from the record's end: an end of 1000 and a declared size of 300 put the
		// payload at 700, so a file of 850 bytes holds 150 of it. A file ending before 700 keeps
		// the general wording, which also keeps the unsigned subtraction from wrapping.
		const uint64_t payloadStart = r.end - r.declaredSize;
		if (size >= payloadStart) {
			where = "inside the payload, after " + str(size - payloadStart) + " of its " +
			        str(r.declaredSize) + " bytes";
		}
	}
	add("file-ends-inside-record", "the file ends " + where + " (at offset " + str(size) + ")");
}

void Findings::payloadSize() {
	if (!r.hasFrame) {
		return;
	}
	const uint32_t image = walk.info().frameSize;
	if (r.declaredSize > image) {
		add("payload-too-large", "the payload of " + str(r.declaredSize) +
		                             " bytes is larger than the image (" + str(image) +
		                             " bytes): the rest is skipped");
	}
	// Independent of the size check above, so one record can yield both findings.
	if (!knownType(r.type)) {
		add("unknown-frame-type", "frame type " + str(r.type) +
		                              " is unknown: its payload is XORed onto the image as it is");
	}
}

void Findings::zlibStage() {
	const ZlibReport &z = walk.report().zlib;
	const std::string stage = r.type == FRAME_BLOCKS ? "the zlib stage" : "the zlib stream";
	switch (z.outcome) {
	case InflateOutcome::NOT_RUN:
		return;
	case InflateOutcome::ERROR:
		add("zlib-failed", stage + " fails (" + zlibResult(z.result) + ") after " +
		                       str(z.produced) + " bytes");
		return;
	case InflateOutcome::UNFINISHED:
		// An unfinished stream has two causes, told apart by the output. With room for 1000 bytes,
		// 1000 produced means that more was to come, while 600 produced means that the input ran
		// out first.
		if (z.produced >= z.capacity) {
			add("zlib-wrong-size", stage + " inflates to more than the " + str(z.capacity) +
			                           " bytes there is room for; the rest is dropped");
		} else {
			add("zlib-failed", stage + " is cut short: it ends after " + str(z.produced) +
			                       " inflated bytes");
		}
		return;
	case InflateOutcome::OK:
		break;
	}
	const MovieInfo &m = walk.info();
	// Widened before multiplying so that the product cannot overflow 32 bits. At 320 x 200 a
	// stream must give 64000 bytes. Block frames are exempt below because they inflate to codes
	// and streams, not to pixels.
	const uint64_t coded = uint64_t(m.width) * m.codedHeight;
	if (r.type != FRAME_BLOCKS && z.produced < coded) {
		add("zlib-wrong-size", stage + " inflates to " + str(z.produced) +
		                           " bytes, fewer than the image's " + str(coded));
	}
}

void Findings::blockStage() {
	const BlockReport &b = walk.report().blocks;
	// A missing work image must get past this test even though no blocks were decoded, or it would
	// go unreported.
	if (!b.decoded && !b.noWorkImage) {
		return;
	}
	const MovieInfo &m = walk.info();
	if (b.sizeNotMultipleOf4) {
		add("block-size-not-multiple-of-4",
		    "type 13 in a movie whose coded size " + str(m.width) + " x " + str(m.codedHeight) +
		        " is not a multiple of 4");
	}
	if (b.noWorkImage) {
		add("no-work-image", "no memory for the block decoder's image: the frame shows the "
		                     "previous image");
	}
	for (int s = 0; s < STREAM_COUNT; ++s) {
		// Bit s stands for stream s, so a mask of 5 names streams 0 and 2, each in its own
		// finding.
		if (b.streamsPastPayload & (1u << s)) {
			add("stream-past-payload", std::string("the ") + streamName(s) +
			                               " stream starts past the " +
			                               str(walk.report().zlib.produced) + " inflated bytes");
		}
	}
	if (b.streamRanOut.count > 0) {
		add("stream-ran-out", std::string("the ") + streamName(b.ranOutStream) +
		                          " stream is shorter than its codes consume: it runs out at block " +
		                          str(b.streamRanOut.firstBlock) + ", which and every later block "
		                                                           "keep the previous image");
	}
	if (b.unknownCode.count > 0) {
		std::string codes;
		// Lists each unknown code once, in ascending order, however many blocks used it.
		for (int c = 0; c < 256; ++c) {
			if (b.codes[c] > 0 && !knownCode(c)) {
				codes += (codes.empty() ? "" : ", ") + str(c);
			}
		}
		add("unknown-block-code", str(b.unknownCode.count) + " blocks of unknown codes (" + codes +
		                              "), the first block " + str(b.unknownCode.firstBlock));
	}
	const uint32_t outside = b.motionOutsideBlock.count + b.motionOutsideQuarter.count;
	if (outside > 0) {
		// A kind with a count of zero has no first block, so it must stay out of the minimum. With
		// no whole blocks and quarters first at 57 the answer is 57; with blocks first at 90 as
		// well, it is still 57.
		const uint32_t first =
		    b.motionOutsideBlock.count == 0   ? b.motionOutsideQuarter.firstBlock
		    : b.motionOutsideQuarter.count == 0 ? b.motionOutsideBlock.firstBlock
		                                        : std::min(b.motionOutsideBlock.firstBlock,
		                                                   b.motionOutsideQuarter.firstBlock);
		add("motion-outside-image", str(outside) +
		                                " motion blocks or quarters take their source outside "
		                                "the previous image (kept instead), the first in block " +
		                                str(first));
	}
	if (b.slot3Unloaded.count > 0) {
		add("slot3-before-four-colors",
		    str(b.slot3Unloaded.count) +
		        " three-colour blocks select colour slot 3 before any four-colour block of the "
		        "frame loaded it, the first block " +
		        str(b.slot3Unloaded.firstBlock));
	}
}

} // namespace

std::optional<Problem> headerCutShort(uint64_t fileSize) {
	if (fileSize >= MOVIE_HEADER_BYTES) {
		return std::nullopt;
	}
	return Problem{Problem::NO_FRAME, 0, "file-ends-inside-header",
	               "the file ends inside the header, after " + str(fileSize) + " of its " +
	                   str(MOVIE_HEADER_BYTES) + " bytes"};
}

std::vector<Problem> headerProblems(const RecordWalk &walk) {
	std::vector<Problem> out;
	const MovieInfo &m = walk.info();
	if (const std::optional<Problem> cut = headerCutShort(walk.fileSize())) {
		out.push_back(*cut);
	} else if (walk.fileSize() < m.firstRecord) {
		// The header is complete here, but the file stops before the first record. The problem's
		// offset is where the cut part begins; the message gives where the file ends.
		const bool sound = m.hasSound;
		out.push_back({Problem::NO_FRAME, MOVIE_HEADER_BYTES, "file-ends-inside-header",
		               std::string("the file ends inside ") +
		                   (sound ? "the sound chunk" : "the sound slot") + " (at offset " +
		                   str(walk.fileSize()) + ")"});
	}
	return out;
}

// The order of the calls is the order in which the findings reach the sink.
std::vector<Problem> recordProblems(const RecordWalk &walk) {
	Findings f(walk);
	f.fileEnd();
	f.payloadSize();
	f.zlibStage();
	f.blockStage();
	return f.out;
}

std::vector<Problem> endProblems(const RecordWalk &walk) {
	std::vector<Problem> out;
	const MovieInfo &m = walk.info();
	const uint64_t end = walk.end(), size = walk.fileSize();
	if (walk.recordsRead() < m.framesCount) {
		// A file that ends inside the header has already been reported.
		if (size >= m.firstRecord) {
			// Records count from 0, so the number read is also the first missing frame: 7 read of
			// 10 gives frame 7.
			out.push_back({int64_t(walk.recordsRead()), size, "file-ends-early",
			               "the file ends after " + str(walk.recordsRead()) + " of the " +
			                   str(m.framesCount) + " records its header declares"});
		}
	} else if (size > end) {
		out.push_back({Problem::NO_FRAME, end, "bytes-after-last-record",
		               str(size - end) + " bytes after the last record"});
	}
	return out;
}

std::string problemLine(const Problem &p) {
	const std::string where = p.frame == Problem::NO_FRAME ? "" : "frame " + std::to_string(p.frame) + " at ";
	return where + "offset " + str(p.offset) + ": " + p.message;
}

ProblemWalk::ProblemWalk(const std::string &path, Sink sink, const Limits &limits)
    : records(path, limits), sink(std::move(sink)) {
	if (const std::optional<Problem> cut = headerCutShort(records.fileSize())) {
		// Thrown before the sink has been given anything.
		fail(path, cut->message);
	}
	report(headerProblems(records));
}

// Unlike the constructor above, this one hands a cut header to the sink instead of throwing. The
// sink is called during construction, so whatever it uses must be ready by then.
ProblemWalk::ProblemWalk(Movie &stepped, Sink sink) : records(stepped), sink(std::move(sink)) {
	report(headerProblems(records));
}

void ProblemWalk::stepped(bool more) {
	if (!over) {
		// When the owner's step returned false, the walk is not asked for a record and the end's
		// problems follow. The test of `over` keeps later calls from telling them again.
		reportVisit(more && records.stepped());
	}
}

bool ProblemWalk::next() { return !over && reportVisit(records.next()); }

// The problems of the record just visited, or once there was none to visit,
// those of the movie's end, and the walk is over.
bool ProblemWalk::reportVisit(bool visited) {
	if (visited) {
		report(recordProblems(records));
		return true;
	}
	report(endProblems(records));
	over = true;
	return false;
}

void ProblemWalk::report(const std::vector<Problem> &problems) {
	for (const Problem &p : problems) {
		// Calling an empty std::function would throw std::bad_function_call.
		if (sink) {
			sink(p);
		}
	}
}

} // namespace zirn
