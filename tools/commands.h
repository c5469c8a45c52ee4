#ifndef ZIRN_COMMANDS_H
#define ZIRN_COMMANDS_H

#include "cli.h"

// The subcommands of `zirn`, one file each: each adds its parser to the
// program's and says what to run when it is chosen.
namespace zirn::commands {

using cli::Command;

// zirn frames MOVIE -o DIR: the shown images as PNGs, or raw RGB.
Command addFramesCommand(CLI::App &zirn);
// zirn gif MOVIE OUT.gif: an animated GIF.
Command addGifCommand(CLI::App &zirn);

} // namespace zirn::commands

#endif
