#ifndef ZIRN_COMMANDS_H
#define ZIRN_COMMANDS_H

#include "cli.h"

// The subcommands of `zirn`, one file each: each adds its parser to the
// program's and says what to run when it is chosen.
namespace zirn::commands {

using cli::Command;

// zirn play MOVIE: the viewer (zirn_play.cpp).
Command addPlayCommand(CLI::App &zirn);

} // namespace zirn::commands

#endif
