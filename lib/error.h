// SPDX-License-Identifier: MIT
#ifndef ZIRN_ERROR_H
#define ZIRN_ERROR_H

#include <stdexcept>
#include <string>

namespace zirn {

// One line a person can act on, without the program name: usually
// "'FILE': what is wrong". Whoever catches it decides where it is said and
// with what exit status; the code that throws it never prints.
class Error : public std::runtime_error {
public:
	using std::runtime_error::runtime_error;
};

// 'path', as files are named in messages.
inline std::string quoted(const std::string &path) { return "'" + path + "'"; }

// Throws Error("'path': problem").
[[noreturn]] inline void fail(const std::string &path, const std::string &problem) {
	throw Error(quoted(path) + ": " + problem);
}

} // namespace zirn

#endif
