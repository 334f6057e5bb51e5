#pragma once
// Reading a stream of unknown length, such as standard input, up to a stated
// limit: a stream has no size to read to, and one that never ends (a
// device, `yes`) must not take all memory. Pure: the caller hands in the
// reads.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

/// The most pelorin-check reads from standard input: a thousand times a
/// large configuration, and a bound on the memory a stream can take.
inline constexpr std::size_t kMaxStandardInput = std::size_t{1} << 20;

/// One read: the bytes placed (0 at the end of the stream), or errno.
struct StreamChunk {
    std::size_t size = 0;
    int error = 0;
};

/// Reads at most `capacity` bytes into `into`.
using StreamSource = std::function<StreamChunk(char* into, std::size_t capacity)>;

/// The bytes `source` gives until its end; reads interrupted by a signal are
/// tried again. More than `limit` bytes is the fault "read NAME: more than
/// LIMIT bytes", a failed read "read NAME: " and the system's reason.
Result<std::string> readCapped(std::string_view name, std::size_t limit, const StreamSource& source);
