// SPDX-License-Identifier: MIT
#ifndef ZIRN_SIGNALS_H
#define ZIRN_SIGNALS_H

namespace zirn::cli {

// From here on SIGINT, SIGTERM and SIGHUP end the run without leaving its
// unfinished files (unfinished_files.h): a thread of its own takes them
// (sigwait), removes the files, and ends the process by the same signal, so
// that a shell shows the usual status (128 + N). Signals the run was
// started with ignored (nohup, a background job) stay ignored. Called before
// any other thread starts: the signals are blocked in the caller, and so in
// every thread made after. Once is enough; more calls do nothing.
void removeUnfinishedFilesOnSignals();

} // namespace zirn::cli

#endif
