// SPDX-License-Identifier: MIT
#ifndef ZIRN_UNFINISHED_FILES_H
#define ZIRN_UNFINISHED_FILES_H

// The files and directories a run has made and not yet finished, removed
// when SIGINT, SIGTERM or SIGHUP ends it: a temporary file that was to be
// renamed, the PNGs of a `zirn frames` run that was cut off.
//
// The signals are taken by a thread of their own (sigwait), not by a
// handler, so the removal is ordinary code; it holds the list's lock, so a
// step taken under hold() (make a file and list it, rename it and change
// the list) is never cut in half. Once it has removed what is listed, the
// process ends by the same signal, with the usual status (128 + N).
#include <mutex>
#include <string>

namespace zirn::unfinished {

// Starts the signal thread, once. Called before any other thread starts:
// the signals are blocked in the caller, and so in every thread made after.
void removeOnSignals();

// While held, no signal removes anything.
std::unique_lock<std::mutex> hold();

// With hold(): list a name (removed, in the reverse order of listing, by a
// signal), or take it off the list.
void add(const std::string &path);
void drop(const std::string &path);

} // namespace zirn::unfinished

#endif
