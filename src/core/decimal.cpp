#include "core/decimal.h"

#include <algorithm>

std::optional<std::uint64_t> readDecimal(std::string_view text, std::size_t maxDigits) {
    if (text.empty() || text.size() > std::min(maxDigits, kMaxDecimalDigits)) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}
