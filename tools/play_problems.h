#ifndef ZIRN_PLAY_PROBLEMS_H
#define ZIRN_PLAY_PROBLEMS_H

#include "movie.h"

#include <string>
#include <vector>

// What is wrong with a movie, as lines for a person, from what the decoder
// reported while it read the movie record by record.
namespace zirn::play {

// The record the movie's last step read, with the report that step
// filled. fileEndReported says whether the end of the file was met
// before; it is set when this record meets it. After that, records read
// past the end say nothing more.
std::vector<std::string> problemsOfRecord(Movie &movie, const DecodeReport &report,
                                          bool &fileEndReported);

// Once every record has been read: bytes after the last one.
std::vector<std::string> problemsAtEnd(Movie &movie);

} // namespace zirn::play

#endif
