#pragma once
// The one reader of plain decimal numbers: the reply's octets and port, and
// the numbers on pelorin-ask's command line.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

/// The most digits readDecimal takes: any run of them fits 64 bits.
inline constexpr std::size_t kMaxDecimalDigits = 19;

/// The value of `text` when it is 1 to `maxDigits` decimal digits (at most
/// kMaxDecimalDigits) and nothing else: no sign, no space. Leading zeros are
/// read as written; a caller that refuses them checks the text itself.
std::optional<std::uint64_t> readDecimal(std::string_view text, std::size_t maxDigits);
