#include "check/capped_read.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

Result<std::string> readCapped(std::string_view name, std::size_t limit, const StreamSource& source) {
    std::string bytes;
    std::size_t got = 0;
    for (;;) {
        // Room for one byte past the limit, which tells a stream of exactly
        // `limit` bytes from a longer one.
        if (got == bytes.size()) bytes.resize(std::min(limit + 1, std::max<std::size_t>(4096, got * 2)));
        std::size_t room = bytes.size() - got;
        StreamChunk chunk = source(bytes.data() + got, room);
        if (chunk.error == EINTR) continue;
        if (chunk.error != 0) return Failure{"read " + std::string(name) + ": " + std::strerror(chunk.error)};
        if (chunk.size == 0) break;
        got += std::min(chunk.size, room);
        if (got > limit) {
            return Failure{"read " + std::string(name) + ": more than " + std::to_string(limit) +
                           " bytes, the most read from a stream; give the file's name instead"};
        }
    }
    bytes.resize(got);
    return Result<std::string>(std::move(bytes));
}
