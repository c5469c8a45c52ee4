// SPDX-License-Identifier: MIT
#ifndef ZIRN_COMMANDLINE_H
#define ZIRN_COMMANDLINE_H

// The command line of a program with subcommands (zirn): `PROGRAM CMD
// [OPTIONS] ARGS`, `PROGRAM help [CMD]`, --help and --version. Every mistake
// is one line on standard error that names what is wrong, with the nearest
// right name when there is a likely one.

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zirn::cli {

// The one of names that word most likely mistypes: the only name it begins
// (`inf` for `info`, `-V` for `--version`, dashes and case aside), or a name
// within one or two slips of a letter (`chek`, `ifno`). Empty when none is
// near enough.
std::string nearestName(const std::string &word, const std::vector<std::string> &names);

// Parses argv into app, whose subcommands are the commands; exactly one must
// be given. Returns the exit status when the program is to end here:
// STATUS_OK after help or the version (on standard output), STATUS_ERROR
// after a mistake, said on standard error.
std::optional<int> parseCommands(CLI::App &app, int argc, char **argv);

} // namespace zirn::cli

#endif
