#pragma once
// The configuration record.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

/// Hash that lets the service table be searched with a string_view, so a
/// lookup per datagram allocates nothing.
struct WordHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};

/// Magic word (bytes as written, matched whole) to local TCP port.
using ServiceTable = std::unordered_map<std::string, std::int64_t, WordHash, std::equal_to<>>;

struct Config {
    std::int64_t ServerPort = 0;
    ServiceTable Services;
};
