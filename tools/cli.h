#ifndef ZIRN_CLI_H
#define ZIRN_CLI_H

#include <CLI/CLI.hpp>

#include <optional>

namespace zirn {

// Parses the command line into app. Returns the exit status when the
// program is to end here: 0 after answering --help, 2 after a usage error
// (an unknown option, a missing or an extra argument), which CLI11 has
// already reported on standard error.
inline std::optional<int> parseCommandLine(CLI::App &app, int argc, char **argv) {
	try {
		app.parse(argc, argv);
	} catch (const CLI::ParseError &e) {
		return app.exit(e) == 0 ? 0 : 2;
	}
	return std::nullopt;
}

} // namespace zirn

#endif
