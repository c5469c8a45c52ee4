// SPDX-License-Identifier: MIT
#ifndef ZIRN_UNFINISHED_FILES_H
#define ZIRN_UNFINISHED_FILES_H

// The files and directories a run has made and not yet finished: a
// temporary file that was to be renamed, the PNGs of a `zirn frames` run
// that was cut off. The command line removes them when a signal ends the
// run (signals.h).
//
// A step taken under hold() (make a file and list it, rename it and change
// the list) is never cut in half: the removal holds the same lock.
#include <mutex>
#include <string>

namespace zirn::unfinished {

// While held, nothing is removed.
std::unique_lock<std::mutex> hold();

// With hold(): list a name, or take it off the list.
void add(const std::string &path);
void drop(const std::string &path);

// Removes what is listed, in the reverse order of listing (so a directory
// after the files in it), and keeps the lock for good: nothing is listed,
// made or renamed any more. For the end of a run by a signal.
void removeAllForGood();

} // namespace zirn::unfinished

#endif
