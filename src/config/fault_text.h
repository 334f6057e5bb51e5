#pragma once
// The pieces of fault texts that need no document: the line, hexadecimal
// values, and scalar text made safe for one line of a log.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"

/// A fault that stops the reader: "line N: why".
Failure faultAt(std::size_t line, std::string_view why);

/// `value` in upper-case hexadecimal, at least `width` digits.
std::string hexText(unsigned value, int width);

/// Scalar text for a fault line: in double quotes, cut to its first
/// `longest` - 3 bytes and "..." when longer than `longest`, with anything
/// unprintable or cut in half written as an escape so that the fault stays
/// one clean line of text.
std::string quoted(std::string_view text, std::size_t longest = 10);
