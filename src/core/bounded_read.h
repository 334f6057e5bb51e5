#pragma once
// Reading a source to its end, but never past a limit: a configuration file
// that grows while it is read, or a stream that never ends, must not take
// all memory. Pure: the caller hands in the reads.

#include <cstddef>
#include <functional>
#include <string>

/// One read: the bytes placed (0 at the end), or errno.
struct ByteChunk {
    std::size_t size = 0;
    int error = 0;
};

/// Reads at most `capacity` bytes into `into`.
using ByteSource = std::function<ByteChunk(char* into, std::size_t capacity)>;

/// What a bounded read came to.
struct BoundedRead {
    enum class Outcome {
        Whole,     // the source ended within the limit: `bytes` is all of it
        Overflow,  // it gave a byte past the limit
        Failed,    // a read failed with `error`
    };
    Outcome outcome = Outcome::Whole;
    std::string bytes;
    int error = 0;
};

/// Reads `source` until it ends, trying again a read a signal interrupted.
/// One byte more than `limit` is an overflow, so a source of exactly `limit`
/// bytes is told from a longer one. `expected` bytes are taken at once (a
/// file's size), the rest as they come.
BoundedRead readBounded(std::size_t limit, std::size_t expected, const ByteSource& source);
