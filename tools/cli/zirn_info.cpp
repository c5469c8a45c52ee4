// SPDX-License-Identifier: MIT
// zirn info: the header, the sound chunk, one row per frame record and a
// summary, as text or one JSON document.
#include "commands.h"
#include "movie_argument.h"
#include "records.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace zirn::commands {

namespace {

using nlohmann::json;

// The player shows each frame about 40 ms.
constexpr double SECONDS_PER_FRAME = 0.040;

// Filled by the command line parser before runInfo starts; json chooses between the two forms that
// describe writes.
struct InfoOptions {
	std::string movie;
	bool json = false;
	Limits limits;
};

// In a braced list where each element is a pair starting with a string, nlohmann::json builds an
// object, not an array. Adding an element that isn't such a pair would turn the whole result into
// an array.
json headerJson(const MovieInfo &m) {
	return {{"flags", m.flags},         {"scale_mode", scaleModeWord(m.scaleMode)},
	        {"frames_count", m.framesCount}, {"ticks", m.ticksStored},
	        {"ticks_used", m.ticks},    {"width", m.width},
	        {"height", m.height},       {"coded_height", m.codedHeight}};
}

// Without sound the result is JSON null, so the "sound" key stays in the document and a reader can
// test its value. The offset is the constant 15; only the size and the data offset come from the
// movie.
json soundJson(const MovieInfo &m) {
	if (!m.hasSound) {
		return nullptr;
	}
	return {{"offset", 15}, {"size", m.waveSize}, {"data_offset", m.soundOffset}};
}

// Codes that no block uses are left out. Starting from json::object() makes a frame without any
// counted code give {} and not null. Keys are the codes in decimal, as JSON keys must be strings:
// 12 blocks of code 3 become "3":12.
json blocksJson(const BlockReport &b) {
	json codes = json::object();
	for (int c = 0; c < 256; ++c) {
		if (b.codes[c] > 0) {
			codes[std::to_string(c)] = b.codes[c];
		}
	}
	return {{"code_size", b.codeSize}, {"data_size", b.dataSize}, {"motion_size", b.motSize},
	        {"mask_size", b.maskSize}, {"codes", codes}};
}

// A record without a frame keeps its "chunk" key, with null as value. Inside a chunk, "blocks" is
// there only when the report says the blocks were decoded, so a reader must expect it to be
// missing.
json recordJson(const RecordInfo &r, const DecodeReport &report) {
	json chunk = nullptr;
	if (r.hasFrame) {
		chunk = {{"type", r.type}, {"size", r.declaredSize}, {"stored", r.storedSize}};
		if (report.blocks.decoded) {
			chunk["blocks"] = blocksJson(report.blocks);
		}
	}
	return {{"frame", r.frameNum}, {"offset", r.offset}, {"end", r.end},
	        {"palette", r.hasPalette}, {"chunk", chunk}};
}

// Call this after the last record: the count and end offset are those the walk has reached so far.
// The duration comes from the header's frame count instead, so a header with 250 frames gives 10
// seconds even if fewer records were read.
json summaryJson(const RecordWalk &walk) {
	return {{"records", walk.recordsRead()},
	        {"frames_count", walk.info().framesCount},
	        {"records_end", walk.end()},
	        {"file_size", walk.fileSize()},
	        {"duration_seconds", walk.info().framesCount * SECONDS_PER_FRAME}};
}

// The text twin of blocksJson, skipping unused codes too: 12 blocks of code 3 and 5 of code 7 end
// the line with "; blocks 3:12 7:5".
std::string blocksText(const BlockReport &b) {
	std::string s = "code " + std::to_string(b.codeSize) + " data " + std::to_string(b.dataSize) +
	                " motion " + std::to_string(b.motSize) + " mask " + std::to_string(b.maskSize) +
	                "; blocks";
	for (int c = 0; c < 256; ++c) {
		if (b.codes[c] > 0) {
			s += " " + std::to_string(c) + ":" + std::to_string(b.codes[c]);
		}
	}
	return s;
}

void writeTextHeader(FILE *out, const std::string &movie, const MovieInfo &m) {
	fprintf(out, "movie '%s'\n", movie.c_str());
	fprintf(out,
	        "header: flags 0x%02X, scale mode %s, frames_count %u, ticks %u, width %u, "
	        "height %u (coded %u)\n",
	        m.flags, scaleModeWord(m.scaleMode), m.framesCount, m.ticksStored, m.width, m.height,
	        m.codedHeight);
	if (m.hasSound) {
		fprintf(out, "sound: %d bytes at offset %llu\n", m.waveSize,
		        (unsigned long long)m.soundOffset);
	} else {
		fprintf(out, "sound: none\n");
	}
	// These column widths are repeated in both row formats of writeTextRecord; change them
	// together or the table no longer lines up.
	fprintf(out, "%5s %10s %7s %4s %10s  %s\n", "frame", "offset", "palette", "type", "size",
	        "type 13: stream sizes; blocks by code");
}

// A record without a frame gets dashes for type and size and ends there, since those fields
// describe a chunk it doesn't have.
void writeTextRecord(FILE *out, const RecordInfo &r, const DecodeReport &report) {
	const char *palette = r.hasPalette ? "yes" : "-";
	if (!r.hasFrame) {
		fprintf(out, "%5u %10llu %7s %4s %10s\n", r.frameNum, (unsigned long long)r.offset,
		        palette, "-", "-");
		return;
	}
	fprintf(out, "%5u %10llu %7s %4u %10u", r.frameNum, (unsigned long long)r.offset, palette,
	        r.type, r.declaredSize);
	if (report.blocks.decoded) {
		fprintf(out, "  %s", blocksText(report.blocks).c_str());
	}
	fputc('\n', out);
}

void writeTextSummary(FILE *out, const RecordWalk &walk) {
	fprintf(out,
	        "records: %u of %u, ending at offset %llu; the file is %llu bytes; %.2f s at the "
	        "player's pace (40 ms a frame)\n",
	        walk.recordsRead(), walk.info().framesCount, (unsigned long long)walk.end(),
	        (unsigned long long)walk.fileSize(), walk.info().framesCount * SECONDS_PER_FRAME);
}

int runInfo(const InfoOptions &o) {
	cli::setCurrentFile(o.movie);
	ProblemWarning warning(o.movie);
	describeMovie(o.movie, stdout, o.json, warning.sink(), o.limits);
	// Output to stdout is buffered, so a full disk or similar error may show only when the buffer
	// is flushed. Checking here lets the command fail instead of reporting success for a cut
	// output.
	if (fflush(stdout) != 0) {
		fail("-", "cannot be written");
	}
	warning.say();
	return cli::STATUS_OK;
}

void describe(const std::string &movie, const std::string &path, FILE *out, bool asJson,
              ProblemWalk::Sink problems, const Limits &limits) {
	ProblemWalk problemWalk(path, std::move(problems), limits);
	// The walk belongs to problemWalk, and each next() below moves it on, so record() and report()
	// speak of the record just read.
	const RecordWalk &walk = problemWalk.walk();
	cli::Progress progress("info", walk.info().framesCount);
	if (asJson) {
		// One document, its records written one at a time; the file's size
		// after them, where a pipe's is known.
		fprintf(out, "{\"movie\":%s,\"header\":%s,\"sound\":%s,\"records\":[",
		        json(movie).dump().c_str(), headerJson(walk.info()).dump().c_str(),
		        soundJson(walk.info()).dump().c_str());
	} else {
		writeTextHeader(out, movie, walk.info());
	}
	while (problemWalk.next()) {
		if (asJson) {
			// The count already includes this record: it is 1 for the first, which gets no comma,
			// and 2 or more for the others. A movie without records leaves a valid empty array.
			fprintf(out, "%s%s", walk.recordsRead() > 1 ? "," : "",
			        recordJson(walk.record(), walk.report()).dump().c_str());
		} else {
			writeTextRecord(out, walk.record(), walk.report());
		}
		progress.update(walk.recordsRead());
	}
	progress.finish();
	if (asJson) {
		fprintf(out, "],\"file_size\":%llu,\"summary\":%s}\n",
		        (unsigned long long)walk.fileSize(), summaryJson(walk).dump().c_str());
	} else {
		writeTextSummary(out, walk);
	}
}

} // namespace

// Messages and output use the name as given, while the walk opens given.path(). ONCE is enough
// because describe opens that path a single time. The sink is moved from inside the lambda, so the
// lambda must not run twice.
void describeMovie(const std::string &movie, FILE *out, bool asJson, ProblemWalk::Sink problems,
                   const Limits &limits) {
	const cli::MovieArgument given(movie, cli::MovieArgument::ONCE);
	given.named([&] { describe(movie, given.path(), out, asJson, std::move(problems), limits); });
}

Command addInfoCommand(CLI::App &zirn) {
	// The parser writes into these fields after this function has returned; the shared pointer
	// held by the returned lambda keeps them alive until the command runs.
	auto options = std::make_shared<InfoOptions>();
	CLI::App *app = zirn.add_subcommand(
	    "info", "Show the header, the sound chunk, every frame record and a summary");
	app->add_option("movie", options->movie, "The movie, - for standard input")->required();
	app->add_flag("--json", options->json, "One JSON document (keys in the README)");
	cli::addLimitOptions(*app, options->limits);
	return {app, [options] { return runInfo(*options); }};
}

} // namespace zirn::commands
