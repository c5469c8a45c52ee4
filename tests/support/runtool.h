// SPDX-License-Identifier: MIT
#ifndef ZIRN_RUNTOOL_H
#define ZIRN_RUNTOOL_H

#include <string>
#include <vector>

namespace zirntest {

struct ToolRun {
	int exitStatus = -1; // -1 when the process did not exit normally
	std::string out;     // standard output
	std::string err;     // standard error
};

// Runs the real `zirn` binary in `cwd` with `args`, feeding `input` to its
// standard input, and collects both output streams.
ToolRun runZirn(const std::string &cwd, const std::vector<std::string> &args,
                const std::string &input = "");

// The path of the real `zirn` binary, for a test that starts it itself.
const char *zirnPath();

// Runs any program by path the same way.
ToolRun runProgram(const std::string &program, const std::string &cwd,
                   const std::vector<std::string> &args, const std::string &input = "");

} // namespace zirntest

#endif
