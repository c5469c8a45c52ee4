/*
 * Turns what the decoder recorded about a movie into lines of text, and gives none where it finds
 * nothing wrong. For a record, the end of the file is settled first; only a record that lies
 * wholly in the file has its size, type, zlib data and blocks looked at. The helpers append bare
 * findings to one list, and problemsOfRecord then puts the frame number and offset before each.
 * The caller keeps fileEndReported from record to record, so the end of the file is told once.
 */
#include "play_problems.h"

#include "container.h"

namespace zirn::play {

namespace {

std::string num(uint64_t n) { return std::to_string(n); }

// Takes the types from FRAME_ZLIB to FRAME_TYPE7 as one unbroken range; a type outside it has to
// be named here or it is reported as unknown.
bool hasHandler(uint8_t type) {
	return (type >= FRAME_ZLIB && type <= FRAME_TYPE7) || type == FRAME_BLOCKS;
}

const char *streamName(int stream) {
	switch (stream) {
	case STREAM_CODE: return "code";
	case STREAM_DATA: return "data";
	case STREAM_MOTION: return "motion";
	case STREAM_MASK: return "mask";
	default: return "?";
	}
}

// A zlib frame codes the image's coded rows (all of them, or the upper
// half of a half-height movie).
void zlibProblems(const Movie &movie, const ZlibReport &z, std::vector<std::string> &out) {
	const RecordInfo &r = movie.record();
	// For a movie 320 wide with a coded height of 100 this is 32000, so 31999 inflated bytes are
	// reported and 32000 are not.
	const uint32_t coded = uint32_t(movie.width) * movie.codedHeight;
	switch (z.outcome) {
	case InflateOutcome::NOT_RUN:
		return;
	case InflateOutcome::ERROR:
		out.push_back("the zlib data is corrupt (inflate returned " + std::to_string(z.result) + ")");
		return;
	case InflateOutcome::UNFINISHED:
		out.push_back("the zlib data ends before its stream does, or inflates to more than " +
		              num(z.capacity) + " bytes");
		return;
	case InflateOutcome::OK:
		// Block frames are left out because they inflate to a layout of codes and streams, whose
		// length is not that of the rows.
		if (r.type != FRAME_BLOCKS && z.produced < coded) {
			out.push_back("the zlib data inflates to " + num(z.produced) + " bytes, fewer than the " +
			              num(coded) + " of the image's coded rows");
		}
		return;
	}
}

void blockProblem(const BlockProblem &p, const std::string &what, std::vector<std::string> &out) {
	if (p.count) {
		out.push_back(num(p.count) + (p.count == 1 ? " block " : " blocks ") + what +
		              " (the first is block " + num(p.firstBlock) + ")");
	}
}

void blockProblems(const BlockReport &b, std::vector<std::string> &out) {
	if (b.sizeNotMultipleOf4) {
		out.push_back("a block-coded frame in a movie whose width or coded height is no multiple of 4");
	}
	if (b.noWorkImage) {
		out.push_back("no memory for the block decoder: the frame shows the previous image");
	}
	for (int s = 0; s < STREAM_COUNT; ++s) {
		// Bit s stands for stream s: a value of 5 names streams 0 and 2.
		if (b.streamsPastPayload & (1u << s)) {
			out.push_back(std::string("the ") + streamName(s) + " stream starts past the inflated data");
		}
	}
	blockProblem(b.unknownCode, "with an unknown code", out);
	if (b.streamRanOut.count) {
		out.push_back(std::string("the ") + streamName(b.ranOutStream) + " stream runs out at block " +
		              num(b.streamRanOut.firstBlock) + ": it and the later blocks keep the previous image");
	}
	blockProblem(b.motionOutsideBlock, "copying from outside the image", out);
	blockProblem(b.motionOutsideQuarter, "with a quarter copying from outside the image", out);
	blockProblem(b.slot3Unloaded, "using colour slot 3 before a code-34 block loaded it", out);
}

} // namespace

std::vector<std::string> problemsOfRecord(Movie &movie, const DecodeReport &report,
                                          bool &fileEndReported) {
	const RecordInfo &r = movie.record();
	std::vector<std::string> found;
	if (fileEndReported || r.fileEndedBefore) {
		return found;
	}
	if (r.fileEndedHere) {
		fileEndReported = true;
		const std::string announced =
		    "the " + num(movie.frames_count) + " records the header announces";
		// In a file of 1000 bytes, a record at offset 1000 never began, while one at offset 990
		// was cut off. In the first case frameNum serves as the count of records before it.
		found.push_back(r.offset >= movie.fileSize()
		                    ? "the file ends after " + num(r.frameNum) + " records, before " + announced
		                    : "the file ends inside this record, one of " + announced);
		// What was decoded from past the end says nothing about the movie.
	} else {
		if (r.hasFrame && r.declaredSize > r.storedSize) {
			found.push_back("a payload of " + num(r.declaredSize) + " bytes, larger than the image (" +
			                num(movie.frameSize) + " bytes): the rest is skipped");
		}
		if (r.hasFrame && !hasHandler(r.type)) {
			found.push_back("unknown frame type " + num(r.type) + ": its payload is XORed onto the image");
		}
		zlibProblems(movie, report.zlib, found);
		blockProblems(report.blocks, found);
	}
	for (std::string &line : found) {
		line = "frame " + num(r.frameNum) + " (offset " + num(r.offset) + "): " + line;
	}
	return found;
}

std::vector<std::string> problemsAtEnd(Movie &movie) {
	const RecordInfo &r = movie.record();
	// Without records there is no last record to take an end from, so the place where the first
	// would start is used.
	const uint64_t end = movie.frames_count ? r.end : movie.info().firstRecord;
	const uint64_t size = movie.fileSize();
	if (movie.frames_count && (r.fileEndedHere || r.fileEndedBefore)) {
		return {};
	}
	// The sizes are unsigned, so the difference is taken only when it is positive: size 1000 and
	// end 990 give 10 bytes.
	if (size > end) {
		return {num(size - end) + " bytes after the last record (offset " + num(end) + ")"};
	}
	return {};
}

} // namespace zirn::play
