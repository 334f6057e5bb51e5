#pragma once
// The configuration record and the start-up step that fills it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "result.h"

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

/// Reads a whole file by name; the error names the operation and the
/// system's reason ("open config.yaml: No such file or directory").
Result<std::string> readWholeFile(const char* name);

/// Reads and decodes config.yaml from the working directory. Returns only
/// on success; any failure writes a fatal log line and exits with status 1.
Config loadConfig();
