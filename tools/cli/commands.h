// SPDX-License-Identifier: MIT
#ifndef ZIRN_COMMANDS_H
#define ZIRN_COMMANDS_H

#include "cli.h"
#include "problems.h"

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

// The subcommands of `zirn`, one file each: each adds its parser to the
// program's and says what to run when it is chosen.
namespace zirn::commands {

using cli::Command;

// zirn info MOVIE [--json]: the header, the records and a summary.
Command addInfoCommand(CLI::App &zirn);
// Writes what zirn info shows to out, and hands what is wrong with the movie
// to problems; fails with Error naming the movie.
void describeMovie(const std::string &movie, FILE *out, bool json,
                   ProblemWalk::Sink problems = nullptr, const Limits &limits = Limits{});

// zirn check MOVIE [--json]: every problem a player meets, one line each.
Command addCheckCommand(CLI::App &zirn);
// Writes the problems of the movie to out and returns how many there are.
size_t checkMovie(const std::string &movie, FILE *out, bool json, const Limits &limits = Limits{});

// What is wrong with a movie that a command reads all the same, said once
// at the end in one line on standard error: zirn check's words for the
// first problem, as zirn play says each one, and how many more there are
// (zirn_check.cpp).
class ProblemWarning {
public:
	explicit ProblemWarning(std::string movie) : movie(std::move(movie)) {}
	// Takes the problems.
	ProblemWalk::Sink sink();
	// Nothing when there were none.
	void say() const;

private:
	std::string movie;
	std::optional<Problem> first;
	size_t more = 0;
};

// zirn frames MOVIE -o DIR: the shown images as PNGs, or raw RGB.
Command addFramesCommand(CLI::App &zirn);
// zirn gif MOVIE OUT.gif: an animated GIF.
Command addGifCommand(CLI::App &zirn);

Command addEncodeCommand(CLI::App &zirn); // zirn_encode.cpp
Command addDemoCommand(CLI::App &zirn);   // zirn_demo.cpp
// zirn thumbnail MOVIE OUT.png [-s SIZE]: a frame for a file manager.
Command addThumbnailCommand(CLI::App &zirn);
// zirn play MOVIE: the viewer (zirn_play.cpp).
Command addPlayCommand(CLI::App &zirn);

} // namespace zirn::commands

#endif
