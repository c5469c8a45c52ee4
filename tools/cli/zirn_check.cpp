// SPDX-License-Identifier: MIT
// zirn check: every problem a player meets in a movie, one line each.
#include "commands.h"
#include "movie_argument.h"
#include "problems.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace zirn::commands {

namespace {

// The parser fills these fields after addCheckCommand has returned; runCheck reads them once the
// command is chosen.
struct CheckOptions {
	std::string movie;
	bool json = false;
	Limits limits;
};

// Writes the problems as they are found: text lines, or one JSON document
// whose "problems" array is written an element at a time.
class ProblemWriter {
public:
	ProblemWriter(FILE *out, bool json, const std::string &movie) : out(out), json(json) {
		if (json) {
			// The name goes through the JSON library so that quotes and backslashes in it are
			// escaped. The array opened here stays open until finish().
			fprintf(out, "{\"movie\":%s,\"problems\":[", nlohmann::json(movie).dump().c_str());
		}
	}
	void write(const std::vector<Problem> &problems) {
		for (const Problem &p : problems) {
			json ? writeJson(p) : writeText(p);
			++count;
		}
	}
	// To be called once, after the last write: without it the JSON document lacks its closing
	// brackets and its count.
	size_t finish() {
		if (json) {
			fprintf(out, "],\"count\":%zu}\n", count);
		}
		return count;
	}

private:
	void writeText(const Problem &p) { fprintf(out, "%s\n", problemLine(p).c_str()); }
	void writeJson(const Problem &p) {
		nlohmann::json j;
		j["frame"] = p.frame == Problem::NO_FRAME ? nlohmann::json(nullptr) : nlohmann::json(p.frame);
		j["offset"] = p.offset;
		j["kind"] = p.kind;
		j["message"] = p.message;
		// write() raises count only after this call, so the first element sees 0 and gets no
		// comma, and each later one is preceded by one.
		fprintf(out, "%s%s", count ? "," : "", j.dump().c_str());
	}

	FILE *out;
	bool json;
	size_t count = 0;
};

int runCheck(const CheckOptions &o) {
	cli::setCurrentFile(o.movie);
	const size_t found = checkMovie(o.movie, stdout, o.json, o.limits);
	// Output may still sit in the buffer, so a full disk can show up only here; it then fails
	// instead of passing for a finished check.
	if (fflush(stdout) != 0) {
		fail("-", "cannot be written");
	}
	return found == 0 ? cli::STATUS_OK : cli::STATUS_PROBLEMS;
}

// movie is the name as given, for the output; path is what is opened, and differs from it for
// standard input.
size_t check(const std::string &movie, const std::string &path, FILE *out, bool json,
             const Limits &limits) {
	RecordWalk walk(path, limits);
	cli::Progress progress("check", walk.info().framesCount);
	ProblemWriter writer(out, json, movie);
	// Header problems come first, then those of each record as the walk reaches it, and last those
	// that need the whole movie walked.
	writer.write(headerProblems(walk));
	while (walk.next()) {
		writer.write(recordProblems(walk));
		progress.update(walk.recordsRead());
	}
	progress.finish();
	writer.write(endProblems(walk));
	return writer.finish();
}

} // namespace

size_t checkMovie(const std::string &movie, FILE *out, bool json, const Limits &limits) {
	// One pass is enough here, so a pipe is read directly, without a temporary copy.
	const cli::MovieArgument given(movie, cli::MovieArgument::ONCE);
	return given.named([&] { return check(movie, given.path(), out, json, limits); });
}

ProblemWalk::Sink ProblemWarning::sink() {
	// The sink holds a pointer to this object, which must therefore stay in place for as long as
	// problems are handed over. Three problems leave the first one stored and more at 2.
	return [this](const Problem &p) {
		if (first) {
			++more;
		} else {
			first = p;
		}
	};
}

void ProblemWarning::say() const {
	if (!first) {
		return;
	}
	fflush(stdout);
	const std::string others =
	    more == 0 ? ""
	              : "; and " + std::to_string(more) + " more problem" + (more == 1 ? "" : "s") +
	                    " (zirn check lists them)";
	fprintf(stderr, "zirn: %s: %s%s\n", zirn::quoted(movie).c_str(), problemLine(*first).c_str(),
	        others.c_str());
}

Command addCheckCommand(CLI::App &zirn) {
	// The parser keeps references to these fields, and the returned function shares their
	// ownership, so they outlive this call.
	auto options = std::make_shared<CheckOptions>();
	CLI::App *app = zirn.add_subcommand(
	    "check", "List every problem a player meets in the movie, one line each with its frame "
	             "and file offset; exit status 1 when there is any");
	app->add_option("movie", options->movie, "The movie, - for standard input")->required();
	app->add_flag("--json", options->json, "One JSON document instead of lines");
	cli::addLimitOptions(*app, options->limits);
	return {app, [options] { return runCheck(*options); }};
}

} // namespace zirn::commands
