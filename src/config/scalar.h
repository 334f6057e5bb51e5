#pragma once
// The rules for the text of a scalar: the YAML types and their names, the
// type a reader would give plain text, how it reads as a port number, and
// how a fault line shows it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class YamlType : std::uint8_t { Null, Bool, Int, Float, Timestamp, Str, Map, Seq, Merge };

/// The short form a reader writes: "!!int" for YamlType::Int.
std::string_view yamlTypeName(YamlType type);

/// True for the words that make an unquoted scalar null: "", ~, null, Null, NULL.
bool isNullWord(std::string_view text);

/// The YAML type of plain scalar text by its form alone, for naming it in a
/// fault line: a number out of range is still !!int, yes and off are !!bool.
YamlType plainScalarType(std::string_view text);

/// The result of reading a scalar's text as a signed 64-bit integer.
struct IntegerReading {
    enum class Outcome : std::uint8_t {
        Value,       // `value` holds the integer
        NoValue,     // a null word
        WrongType,   // text, a boolean, NaN: not a number of any use
        OutOfRange,  // a number, but none that fits
    };
    /// Which rule read the text as a number, if any: an explicit !!int needs
    /// Integer, !!float either of the two.
    enum class Form : std::uint8_t {
        NotANumber,
        Integer,  // an integer form within 64 bits, signed or (refused) unsigned
        Float,    // a float word or the decimal float pattern
    };
    Outcome outcome = Outcome::WrongType;
    Form form = Form::NotANumber;
    std::int64_t value = 0;
};

/// Reads plain scalar text as an integer: null words, the float words,
/// prefixed bases, underscores and decimal floats cut toward zero.
IntegerReading readInteger(std::string_view text);

/// Converts a float to an integer: NaN and anything above 2^63 are refused,
/// the rest is cut toward zero and saturates at -2^63.
IntegerReading floatToInteger(double value);

/// `value` in upper-case hexadecimal, at least `width` digits.
std::string hexText(unsigned value, int width);

/// Scalar text for a fault line: in double quotes, cut to its first
/// `longest` - 3 bytes and "..." when longer than `longest`, with anything
/// unprintable or cut in half written as an escape so that the fault stays
/// one clean line of text.
std::string quoted(std::string_view text, std::size_t longest = 10);
