/*
 * Runs a bounded read and turns its outcome into either the stream's bytes or one fault text that
 * names the stream; bytes gathered by a failed or overflowing read are not returned.
 */
#include "check/capped_read.h"

#include <cstring>
#include <utility>

Result<std::string> readCapped(std::string_view name, std::size_t limit, const StreamSource& source) {
    BoundedRead read = readBounded(limit, 0, source);
    if (read.outcome == BoundedRead::Outcome::Failed) {
        return Failure{"read " + std::string(name) + ": " + std::strerror(read.error)};
    }
    if (read.outcome == BoundedRead::Outcome::Overflow) {
        return Failure{"read " + std::string(name) + ": more than " + std::to_string(limit) +
                       " bytes, the most read from a stream; give the file's name instead"};
    }
    return Result<std::string>(std::move(read.bytes));
}
