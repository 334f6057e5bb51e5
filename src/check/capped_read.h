#pragma once
// Reading a stream of unknown length, such as standard input, up to a stated
// limit: a stream has no size to read to, and one that never ends (a
// device, `yes`) must not take all memory. Pure: the caller hands in the
// reads.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/bounded_read.h"
#include "core/result.h"

/// The most pelorin-check reads from standard input: a thousand times a
/// large configuration, and a bound on the memory a stream can take.
inline constexpr std::size_t kMaxStandardInput = std::size_t{1} << 20;

/// One read of a stream, and where the reads come from.
using StreamChunk = ByteChunk;
using StreamSource = ByteSource;

/// The bytes `source` gives until its end; reads interrupted by a signal are
/// tried again. More than `limit` bytes is the fault "read NAME: more than
/// LIMIT bytes", a failed read "read NAME: " and the system's reason.
Result<std::string> readCapped(std::string_view name, std::size_t limit, const StreamSource& source);
