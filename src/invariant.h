// SPDX-License-Identifier: MIT
#ifndef ZIRN_INVARIANT_H
#define ZIRN_INVARIANT_H

// ZIRN_INVARIANT(condition): something the core's own code guarantees
// whatever a movie holds, so that a false condition is a fault of the code.
// In the programs it is an assertion, on in every build type: the program
// ends there with the condition and its place. A library must not end the
// program that embeds it, so libzirn's build of the core defines
// ZIRN_INVARIANT_THROWS, and there a broken invariant throws
// zirn::InvariantBroken, which the C API turns into a status; the decoder
// then refuses to go on.
#ifdef ZIRN_INVARIANT_THROWS

#include <stdexcept>

namespace zirn {

class InvariantBroken : public std::logic_error {
public:
	using std::logic_error::logic_error;
};

} // namespace zirn

#define ZIRN_INVARIANT(condition)                                                                  \
	((condition) ? static_cast<void>(0) : throw ::zirn::InvariantBroken(#condition))

#else

#include <cassert>

#define ZIRN_INVARIANT(condition) assert(condition)

#endif

#endif
