// SPDX-License-Identifier: MIT
#ifndef ZIRN_TEST_MOVIEFILE_H
#define ZIRN_TEST_MOVIEFILE_H

#include "testsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zirntest {

// DIR/movie.zirn with the header given and the records `records` writes
// (the sound slot is theirs too); returns its path.
inline std::string writeMovie(const TempDir &dir, const zirn::MovieHeader &h,
                              const std::function<void(zirn::MovieWriter &)> &records) {
	const std::string path = dir.file("movie.zirn");
	zirn::MovieWriter w;
	EXPECT_TRUE(w.open(path));
	w.header(h);
	records(w);
	EXPECT_TRUE(w.close());
	return path;
}

} // namespace zirntest

#endif
