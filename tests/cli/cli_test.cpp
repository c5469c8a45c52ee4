// SPDX-License-Identifier: MIT
// The command lines of the project's tools, run for real in a temporary
// directory: each answers --help with its usage, and refuses an unknown
// option or a missing argument with status 2, writing nothing.

#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#if !defined(ZIRN_PATH)
#error "ZIRN_PATH must name the zirn program"
#endif

namespace {

struct ToolRun {
	int status = -1;
	std::string out;
};

// The program in dir with the arguments, standard error to dir/.stderr.
ToolRun run(const std::string &dir, const std::string &program, const std::string &args) {
	const std::string command =
	    "cd '" + dir + "' && '" + program + "' " + args + " 2>.stderr";
	ToolRun r;
	FILE *p = popen(command.c_str(), "r");
	if (!p) {
		return r;
	}
	char buf[4096];
	for (size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;) {
		r.out.append(buf, n);
	}
	const int status = pclose(p);
	r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	return r;
}

// Entries of dir besides the captured standard error.
int filesWritten(const std::string &dir) {
	int n = 0;
	for (const auto &entry : std::filesystem::directory_iterator(dir)) {
		n += entry.path().filename() != ".stderr";
	}
	return n;
}

TEST(CliTest, ToolsAnswerHelpAndRefuseWhatTheyDoNotKnow) {
	const struct {
		const char *program;
		const char *usage;
	} tools[] = {
	    {ZIRN_PATH, "Usage: zirn [OPTIONS]"},
	};
	for (const auto &tool : tools) {
		SCOPED_TRACE(tool.program);
		zirntest::TempDir dir;
		const ToolRun help = run(dir.path(), tool.program, "--help");
		EXPECT_EQ(help.status, 0);
		EXPECT_NE(help.out.find(tool.usage), std::string::npos) << help.out;
		for (const char *args : {"--no-such-option", "-x out.zirn", "", "size a b c"}) {
			SCOPED_TRACE(args);
			const ToolRun refused = run(dir.path(), tool.program, args);
			EXPECT_EQ(refused.status, 2);
			EXPECT_EQ(refused.out, "");
			EXPECT_NE(zirntest::readFile(dir.file(".stderr")), "");
		}
		EXPECT_EQ(filesWritten(dir.path()), 0);
	}
}

} // namespace
