#pragma once
// How the text of a plain scalar reads as a port number.

#include <cstdint>
#include <string_view>

/// What a plain scalar's text is, before anyone wants anything of it. Used
/// for the YAML type in fault lines and to check !!int and !!float tags.
enum class ScalarKind : std::uint8_t { Null, Bool, Int, Float, Timestamp, Str };

/// The result of reading a scalar's text as a signed 64-bit integer.
struct IntegerReading {
    enum class Outcome : std::uint8_t {
        Value,       // `value` holds the integer
        NoValue,     // a null word
        WrongType,   // text, a boolean, NaN: not a number of any use
        OutOfRange,  // a number, but none that fits
    };
    Outcome outcome = Outcome::WrongType;
    ScalarKind kind = ScalarKind::Str;
    std::int64_t value = 0;
};

/// True for the words that make an unquoted scalar null: "", ~, null, Null, NULL.
bool isNullWord(std::string_view text);

/// Reads plain scalar text as an integer: null words, booleans, the float
/// words, prefixed bases, underscores and decimal floats cut toward zero.
IntegerReading readInteger(std::string_view text);

/// Converts a float to an integer: NaN and anything above 2^63 are out of
/// range, the rest is cut toward zero and saturates at both ends.
IntegerReading floatToInteger(double value);
