#pragma once
// One thing pelorin-check says about a file: a fault that would stop pelorin
// at start, or a warning about something that loads but cannot work.

#include <cstdint>
#include <optional>
#include <string>

enum class Severity { Error, Warning };

struct Diagnostic {
    std::optional<std::uint32_t> line;  // 1-based; none when it has no place in the file
    Severity severity = Severity::Error;
    std::string message;  // its words and magic words already escaped or quoted

    friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};
