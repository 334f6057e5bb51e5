/*
 * Gathers a source into one string, growing the buffer until the source ends, a read fails or a
 * byte past the limit arrives.
 */
#include "core/bounded_read.h"

#include <algorithm>
#include <cerrno>

BoundedRead readBounded(std::size_t limit, std::size_t expected, const ByteSource& source) {
    BoundedRead read;
    std::string& bytes = read.bytes;
    // Room for one byte past what is expected, which tells a source that
    // keeps giving from one that ends there.
    bytes.resize(std::min(limit + 1, expected > 0 ? expected + 1 : std::size_t{4096}));
    std::size_t got = 0;
    for (;;) {
        // With a limit of 10 the buffer stops growing at 11 bytes; filling it makes got 11, which
        // ends the loop as an overflow.
        if (got == bytes.size()) bytes.resize(std::min(limit + 1, std::max<std::size_t>(4096, got * 2)));
        std::size_t room = bytes.size() - got;
        ByteChunk chunk = source(bytes.data() + got, room);
        if (chunk.error == EINTR) continue;
        if (chunk.error != 0) {
            read.outcome = BoundedRead::Outcome::Failed;
            read.error = chunk.error;
            break;
        }
        if (chunk.size == 0) break;
        got += std::min(chunk.size, room);
        if (got > limit) {
            read.outcome = BoundedRead::Outcome::Overflow;
            break;
        }
    }
    // Bytes of a failed or overlong read are dropped, not returned in part.
    bytes.resize(read.outcome == BoundedRead::Outcome::Whole ? got : 0);
    return read;
}
