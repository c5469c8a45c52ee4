// SPDX-License-Identifier: MIT
// zirn: look inside movies, check them, take their frames out, make them
// and watch them. One subcommand per file (commands.h).
#include "commandline.h"
#include "commands.h"

#include <cstdio>
#include <optional>
#include <vector>

#ifndef ZIRN_VERSION
#define ZIRN_VERSION "unknown"
#endif

int main(int argc, char **argv) {
	using namespace zirn;
	CLI::App app{"Look inside ZIRN movies, check them, take their frames out, make and watch them.",
	             "zirn"};
	app.set_version_flag("--version", "zirn " ZIRN_VERSION);
	app.require_subcommand(1);
	app.footer("'zirn help COMMAND' (or 'zirn COMMAND --help') shows what a command takes.");
	// A braced list is evaluated left to right, so the subcommands join app in this order.
	const std::vector<cli::Command> commands = {
	    commands::addInfoCommand(app),
	    commands::addCheckCommand(app),
	    commands::addFramesCommand(app),
	    commands::addGifCommand(app),
	    commands::addEncodeCommand(app),
	    commands::addDemoCommand(app),
	    commands::addPlayCommand(app),
	    commands::addThumbnailCommand(app),
	};
	// This tests whether there is a status, not its value: help ends the run here although it
	// gives STATUS_OK.
	if (const std::optional<int> status = cli::parseCommands(app, argc, argv)) {
		return *status;
	}
	try {
		for (const cli::Command &command : commands) {
			if (command.app->parsed()) {
				return command.run();
			}
		}
	} catch (const LimitError &e) {
		// Standard output is flushed first, so that what the command has already written comes
		// ahead of the message when both streams go to the same place.
		fflush(stdout);
		fprintf(stderr, "zirn: %s\n", cli::limitMessage(e).c_str());
		return cli::STATUS_ERROR;
	} catch (const Error &e) {
		fflush(stdout);
		fprintf(stderr, "zirn: %s\n", e.what());
		return cli::STATUS_ERROR;
	} catch (const std::bad_alloc &) {
		fflush(stdout);
		// A command such as check sets the current file before it reads, so that running out of
		// memory can be blamed on that file.
		if (cli::currentFile().empty()) {
			fprintf(stderr, "zirn: out of memory\n");
		} else {
			fprintf(stderr, "zirn: %s: out of memory\n", quoted(cli::currentFile()).c_str());
		}
		return cli::STATUS_ERROR;
	}
	return cli::STATUS_ERROR;
}
