// SPDX-License-Identifier: MIT
#include "unfinished_files.h"

#include <cstdio>
#include <vector>

namespace zirn::unfinished {

namespace {

struct List {
	std::mutex lock;
	std::vector<std::string> names;
};

// Never destroyed: a signal may end the run while the process exits.
List &list() {
	static List *const theList = new List;
	return *theList;
}

} // namespace

std::unique_lock<std::mutex> hold() { return std::unique_lock<std::mutex>(list().lock); }

void add(const std::string &path) { list().names.push_back(path); }

void drop(const std::string &path) {
	std::vector<std::string> &names = list().names;
	for (auto name = names.rbegin(); name != names.rend(); ++name) {
		if (*name == path) {
			names.erase(std::next(name).base());
			return;
		}
	}
}

void removeAllForGood() {
	list().lock.lock(); // kept
	const std::vector<std::string> &names = list().names;
	for (auto name = names.rbegin(); name != names.rend(); ++name) {
		remove(name->c_str()); // a file, or a directory emptied before
	}
}

} // namespace zirn::unfinished
