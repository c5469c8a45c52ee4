// SPDX-License-Identifier: MIT
#ifndef ZIRN_TESTSUPPORT_H
#define ZIRN_TESTSUPPORT_H

#include "moviewriter.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace zirntest {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
public:
	TempDir();
	~TempDir();
	TempDir(const TempDir &) = delete;
	TempDir &operator=(const TempDir &) = delete;

	const std::string &path() const { return dir; }
	std::string file(const std::string &name) const { return dir + "/" + name; }

private:
	std::string dir;
};

struct RunResult {
	int exitStatus = -1; // -1 when the process did not exit normally
	int signal = 0;      // the signal that ended it, if one did
	std::string stdErr;
	std::string log;     // "player.txt" of the working directory, after the run
	bool logExists = false;
};

// Runs the real zirnplay binary in `cwd` with the given arguments. The
// environment is the test's own, with SDL_VIDEODRIVER=dummy unless `env`
// says otherwise; an entry with an empty value removes that variable.
// A non-zero `addressSpaceLimit` caps the player's address space (bytes),
// so that large allocations fail; a sanitized build cannot run under it.
RunResult runPlayer(const std::string &cwd, const std::vector<std::string> &args,
                    const std::map<std::string, std::string> &env = {},
                    uint64_t addressSpaceLimit = 0);

// The child's side of runPlayer, for a test that runs the player alongside
// other work: in a forked child, enters `cwd`, sends standard error to its
// ".stderr", sets up the environment as runPlayer says and execs zirnplay.
// Never returns.
[[noreturn]] void execPlayer(const std::string &cwd, const std::vector<std::string> &args,
                             const std::map<std::string, std::string> &env = {},
                             uint64_t addressSpaceLimit = 0);

// True when this build runs under AddressSanitizer.
bool sanitizedBuild();

std::string readFile(const std::string &path);
// Everything written to a stream opened for update (tmpfile()), from its start.
std::string readStream(FILE *stream);

// a followed by b.
zirn::Bytes joined(zirn::Bytes a, const zirn::Bytes &b);

// The lines every opened movie starts its log with, and the line of one
// frame record (its size printed as a signed 32-bit value, as the player does).
std::string headerLog(const std::string &path, int frames, int width, int height, int ticks = 0,
                      const std::string &mode = "none");
std::string frameLine(int num, int type, uint32_t size);

// A palette whose 256 colours stay distinct in a 16-bit (5-6-5) screen
// format: bits 7-5 of the index give red, 4-2 green, 1-0 blue.
zirn::Palette distinctPalette();

// n bytes whose byte i is i * mul + add (mod 256): images that show any
// misplaced byte.
zirn::Bytes pattern(size_t n, unsigned mul, unsigned add);

// The header of an ordinary movie.
zirn::MovieHeader header(uint16_t width, uint16_t height, uint16_t frames, uint8_t flags = 0,
                         uint32_t ticks = 0);

} // namespace zirntest

#endif
