// SPDX-License-Identifier: MIT
#ifndef ZIRN_RUNLOG_H
#define ZIRN_RUNLOG_H

// The run log is standard output, sent to a file. It is written out line
// by line, so that a run that is killed, or that blocks for good (a FIFO
// without a writer), leaves every line it wrote in the file.
// False, with errno set, when the file cannot be opened.
bool openRunLog(const char *path);

#endif
