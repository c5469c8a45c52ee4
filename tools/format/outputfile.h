// SPDX-License-Identifier: MIT
#ifndef ZIRN_OUTPUTFILE_H
#define ZIRN_OUTPUTFILE_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace zirn {

// The last part of path: the file's name without its directory.
std::string baseName(const std::string &path);

// Fails, naming the output, when it is one of the inputs: the same file under
// the same name, another name, a link or a hard link. "-" is no file here.
void refuseOutputAmongInputs(const std::string &output, const std::vector<std::string> &inputs);

// A file descriptor for a run's own use, in $TMPDIR (or /tmp), of a file
// whose name is removed as it is made: nothing is left of it however the
// run ends. Fails naming `what`, saying it is `needed` for it, e.g.
// "'-': is read more than once, and no temporary copy of it can be made: ...".
int namelessTemporaryFile(const std::string &what, const std::string &needed);

// A file that appears under its name only once it is complete: written to
// a temporary name beside it and renamed by commit(). Destroyed without
// commit (an error, an exception), the temporary file is removed. The name
// "-" is standard output, and a name that exists but is no regular file (a
// device, a FIFO) is written in place; a link stays a link to the new file.
// Failures are Error naming the file.
class OutputFile {
public:
	explicit OutputFile(const std::string &path);
	~OutputFile();
	OutputFile(const OutputFile &) = delete;
	OutputFile &operator=(const OutputFile &) = delete;

	FILE *stream() const { return out; }
	const std::string &path() const { return finalPath; }
	// Writes, failing with the file's name when the disk says no.
	void write(const void *bytes, size_t n);
	// Flushes, closes and renames; fails when any write fell short. With
	// partOfUnfinished the file stays on the list of those a signal removes
	// (unfinished_files.h): one of many that make one output.
	void commit(bool partOfUnfinished = false);

private:
	void removeTemporary();

	std::string finalPath;
	std::string renamedTo; // the final name, or the file a link points to
	std::string tempPath;  // empty when written in place
	FILE *out = nullptr;
	bool ownsStream = false; // closed by commit or the destructor
};

} // namespace zirn

#endif
