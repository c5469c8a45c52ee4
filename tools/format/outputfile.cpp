// SPDX-License-Identifier: MIT
#include "outputfile.h"

#include "error.h"
#include "unfinished_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zirn {

std::string baseName(const std::string &path) {
	const size_t slash = path.rfind('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

void refuseOutputAmongInputs(const std::string &output, const std::vector<std::string> &inputs) {
	struct stat out;
	if (output == "-" || stat(output.c_str(), &out) != 0) {
		return; // a new file is no input
	}
	for (const std::string &input : inputs) {
		struct stat in;
		if (input != "-" && stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev &&
		    in.st_ino == out.st_ino) {
			fail(output, input == output ? std::string("is also the input: the output must be "
			                                           "another file")
			                             : "is also the input " + quoted(input) +
			                                   ": the output must be another file");
		}
	}
}

int namelessTemporaryFile(const std::string &what, const std::string &needed) {
	const char *dir = getenv("TMPDIR");
	std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/zirn-XXXXXX";
	std::vector<char> name(pattern.begin(), pattern.end());
	name.push_back('\0');
	// Under the signal list's lock: no signal falls between making the
	// name and removing it.
	const auto held = unfinished::hold();
	const int fd = mkstemp(name.data());
	if (fd < 0) {
		fail(what, needed + ", and no temporary copy of it can be made: " + strerror(errno));
	}
	unlink(name.data());
	return fd;
}

namespace {

// The directory part of path, ending in a slash.
std::string directoryOf(const std::string &path) {
	const size_t slash = path.rfind('/');
	return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// An existing name that is not a regular file (a device such as /dev/null,
// a FIFO) is written in place: renaming over it would replace the device
// with a plain file.
bool writtenInPlace(const std::string &path) {
	struct stat st;
	return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// What the finished file is renamed to: the file a link points to, so that
// the link stays a link.
std::string renameTarget(const std::string &path) {
	struct stat st;
	if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
		return path;
	}
	char *resolved = realpath(path.c_str(), nullptr);
	if (!resolved) {
		return path;
	}
	const std::string target = resolved;
	free(resolved);
	return target;
}

} // namespace

OutputFile::OutputFile(const std::string &path) : finalPath(path) {
	if (path == "-") {
		out = stdout;
		return;
	}
	if (writtenInPlace(path)) {
		out = fopen(path.c_str(), "wb");
		if (!out) {
			fail(path, std::string("cannot be written: ") + strerror(errno));
		}
		ownsStream = true;
		return;
	}
	renamedTo = renameTarget(path);
	std::string pattern = directoryOf(renamedTo) + "." + baseName(renamedTo) + ".partial-XXXXXX";
	std::vector<char> name(pattern.begin(), pattern.end());
	name.push_back('\0');
	int fd = -1;
	{
		const auto held = unfinished::hold();
		fd = mkstemp(name.data());
		if (fd < 0) {
			fail(path, std::string("cannot be written: ") + strerror(errno));
		}
		tempPath = name.data();
		unfinished::add(tempPath);
	}
	out = fdopen(fd, "wb");
	if (!out) {
		const int err = errno;
		::close(fd);
		removeTemporary();
		fail(path, std::string("cannot be written: ") + strerror(err));
	}
	ownsStream = true;
	// mkstemp makes the file private; an output file gets the usual mode.
	const mode_t mask = umask(0);
	umask(mask);
	fchmod(fd, 0666 & ~mask);
}

OutputFile::~OutputFile() {
	if (ownsStream && out) {
		fclose(out);
	}
	removeTemporary();
}

void OutputFile::removeTemporary() {
	if (!tempPath.empty()) {
		const auto held = unfinished::hold();
		unlink(tempPath.c_str());
		unfinished::drop(tempPath);
		tempPath.clear();
	}
}

void OutputFile::write(const void *bytes, size_t n) {
	if (n != 0 && fwrite(bytes, 1, n, out) != n) {
		fail(finalPath, std::string("cannot be written: ") + strerror(errno));
	}
}

void OutputFile::commit(bool partOfUnfinished) {
	const bool written = fflush(out) == 0 && !ferror(out);
	const int flushError = errno;
	bool closed = true;
	if (ownsStream) {
		closed = fclose(out) == 0;
		out = nullptr;
	}
	if (!written || !closed) {
		fail(finalPath, std::string("cannot be written: ") + strerror(written ? errno : flushError));
	}
	if (!tempPath.empty()) {
		const auto held = unfinished::hold();
		if (rename(tempPath.c_str(), renamedTo.c_str()) != 0) {
			fail(finalPath, std::string("cannot be written: ") + strerror(errno));
		}
		unfinished::drop(tempPath);
		if (partOfUnfinished) {
			unfinished::add(finalPath);
		}
		tempPath.clear();
	}
}

} // namespace zirn
