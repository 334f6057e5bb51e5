#include "config/scalar.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <optional>
#include <string>

namespace {

using Outcome = IntegerReading::Outcome;
using Form = IntegerReading::Form;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kMaxMagnitude = static_cast<std::uint64_t>(kMax);
constexpr double kTwoTo63 = 9223372036854775808.0;

/// Text, a boolean, a broken number: read by no rule.
constexpr IntegerReading kNotANumber{Outcome::WrongType, Form::NotANumber};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isOneOf(std::string_view text, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words) {
        if (text == w) return true;
    }
    return false;
}

bool isBoolWord(std::string_view text) { return isOneOf(text, {"true", "True", "TRUE", "false", "False", "FALSE"}); }

/// The other words that YAML 1.1 reads as booleans: refused like any text,
/// but named as what a reader of the file would take them for.
bool isYamlBoolWord(std::string_view text) {
    return isBoolWord(text) || isOneOf(text, {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "on", "On",
                                              "ON", "off", "Off", "OFF"});
}

/// The float words as a value: +-infinity or NaN; nullopt for other text.
std::optional<double> floatWord(std::string_view text) {
    if (isOneOf(text, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})) {
        return std::numeric_limits<double>::infinity();
    }
    if (isOneOf(text, {"-.inf", "-.Inf", "-.INF"})) return -std::numeric_limits<double>::infinity();
    if (isOneOf(text, {".nan", ".NaN", ".NAN"})) return std::numeric_limits<double>::quiet_NaN();
    return std::nullopt;
}

/// A run of decimal digits short enough that it cannot overflow, with no
/// leading zero: most ports, and they need none of the rules below.
bool isShortDecimal(std::string_view text) {
    if (text.empty() || text.size() > 18 || text[0] == '0') return false;
    for (char c : text) {
        if (!isDigit(c)) return false;
    }
    return true;
}

std::int64_t shortDecimalValue(std::string_view text) {
    std::int64_t v = 0;
    for (char c : text) v = v * 10 + (c - '0');
    return v;
}

/// `text` without its underscores, kept in `storage` only when it had any.
std::string_view withoutUnderscores(std::string_view text, std::string& storage) {
    if (text.find('_') == std::string_view::npos) return text;
    storage.reserve(text.size());
    for (char c : text) {
        if (c != '_') storage.push_back(c);
    }
    return storage;
}

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

/// An integer written with an optional sign and a base prefix, before any
/// range check: `valid` says the form is right, `overflow` that the magnitude
/// does not fit 64 unsigned bits.
struct BasedInteger {
    bool valid = false;
    bool overflow = false;
    bool hasSign = false;
    bool negative = false;
    std::uint64_t magnitude = 0;
};

BasedInteger readBased(std::string_view text) {
    BasedInteger r;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        r.hasSign = true;
        r.negative = text[0] == '-';
        text.remove_prefix(1);
    }
    unsigned base = 10;
    if (text.size() >= 2 && text[0] == '0') {
        char p = text[1];
        if (p == 'x' || p == 'X') {
            base = 16;
            text.remove_prefix(2);
        } else if (p == 'o' || p == 'O') {
            base = 8;
            text.remove_prefix(2);
        } else if (p == 'b' || p == 'B') {
            base = 2;
            text.remove_prefix(2);
        } else if (isDigit(p)) {
            base = 8;
            text.remove_prefix(1);
        }
    }
    if (text.empty()) return r;
    std::uint64_t m = 0;
    for (char c : text) {
        auto d = static_cast<unsigned>(digitValue(c));
        if (d >= base) return r;
        if (r.overflow) continue;
        if (m > (std::numeric_limits<std::uint64_t>::max() - d) / base) {
            r.overflow = true;
        } else {
            m = m * base + d;
        }
    }
    r.valid = true;
    r.magnitude = m;
    return r;
}

/// Optional sign; digits with an optional full stop and more digits, or a
/// full stop and digits; optionally an exponent.
bool isDecimalFloat(std::string_view t) {
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t n = 0;
        while (i < t.size() && isDigit(t[i])) ++i, ++n;
        return n;
    };
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t mantissaDigits = digits();
    if (i < t.size() && t[i] == '.') {
        ++i;
        mantissaDigits += digits();
    }
    if (mantissaDigits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    return i == t.size();
}

/// A date as YAML writes one: four digits, a dash, one or two digits, a
/// dash, one or two digits. Only to name the type in a fault line.
bool looksLikeDate(std::string_view t) {
    std::size_t i = 0;
    auto digits = [&](std::size_t lo, std::size_t hi) {
        std::size_t n = 0;
        while (i < t.size() && isDigit(t[i]) && n < hi) ++i, ++n;
        return n >= lo;
    };
    return digits(4, 4) && i < t.size() && t[i++] == '-' && digits(1, 2) && i < t.size() && t[i++] == '-' &&
           digits(1, 2) && (i == t.size() || !isDigit(t[i]));
}

/// Reads a text already known to match the decimal float pattern. The
/// program never changes its locale, so strtod's full stop is ours.
IntegerReading readDecimalFloat(std::string_view text) {
    std::string copy(text);
    double d = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(d)) return IntegerReading{Outcome::OutOfRange, Form::Float};
    return floatToInteger(d);
}

/// Text that begins with a digit or a sign, underscores removed.
IntegerReading readNumberText(std::string_view text) {
    BasedInteger b = readBased(text);
    if (b.valid && !b.overflow) {
        if (b.negative && b.magnitude <= kMaxMagnitude + 1) {
            std::int64_t value = b.magnitude == kMaxMagnitude + 1 ? kMin : -static_cast<std::int64_t>(b.magnitude);
            return IntegerReading{Outcome::Value, Form::Integer, value};
        }
        if (!b.negative && b.magnitude <= kMaxMagnitude) {
            return IntegerReading{Outcome::Value, Form::Integer, static_cast<std::int64_t>(b.magnitude)};
        }
        // An unsigned integer above the signed range.
        if (!b.hasSign) return IntegerReading{Outcome::OutOfRange, Form::Integer};
    }
    // Too large for either range, or signed beyond -2^63: only the float
    // pattern may still read it, and then it is a float, not an integer.
    if (isDecimalFloat(text)) return readDecimalFloat(text);
    // A prefixed integer beyond every range reads as no number at all, but
    // "out of range" is what its writer needs to hear.
    if (b.valid) return IntegerReading{Outcome::OutOfRange, Form::NotANumber};
    return kNotANumber;
}

/// Length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8Length(std::string_view s) {
    auto c = static_cast<unsigned char>(s[0]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || n > s.size()) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
    }
    return n;
}

}  // namespace

std::string_view yamlTypeName(YamlType type) {
    // In the order of YamlType.
    static constexpr std::string_view kNames[] = {"!!null", "!!bool", "!!int", "!!float", "!!timestamp",
                                                  "!!str",  "!!map",  "!!seq", "!!merge"};
    auto index = static_cast<std::size_t>(type);
    return index < std::size(kNames) ? kNames[index] : "!!str";
}

bool isNullWord(std::string_view text) { return text.empty() || isOneOf(text, {"~", "null", "Null", "NULL"}); }

YamlType plainScalarType(std::string_view text) {
    if (isShortDecimal(text)) return YamlType::Int;
    if (isNullWord(text)) return YamlType::Null;
    if (isYamlBoolWord(text)) return YamlType::Bool;
    if (floatWord(text)) return YamlType::Float;
    char first = text.front();
    if (first == '.') return isDecimalFloat(text) ? YamlType::Float : YamlType::Str;
    if (!isDigit(first) && first != '+' && first != '-') return YamlType::Str;
    std::string storage;
    std::string_view plain = withoutUnderscores(text, storage);
    if (readBased(plain).valid) return YamlType::Int;
    if (isDecimalFloat(plain)) return YamlType::Float;
    if (looksLikeDate(plain)) return YamlType::Timestamp;
    return YamlType::Str;
}

IntegerReading floatToInteger(double value) {
    if (std::isnan(value)) return IntegerReading{Outcome::WrongType, Form::Float};
    if (value > kTwoTo63) return IntegerReading{Outcome::OutOfRange, Form::Float};
    if (value == kTwoTo63) return IntegerReading{Outcome::Value, Form::Float, kMax};
    if (value <= -kTwoTo63) return IntegerReading{Outcome::Value, Form::Float, kMin};
    return IntegerReading{Outcome::Value, Form::Float, static_cast<std::int64_t>(value)};
}

IntegerReading readInteger(std::string_view text) {
    if (isShortDecimal(text)) return IntegerReading{Outcome::Value, Form::Integer, shortDecimalValue(text)};
    if (isNullWord(text)) return IntegerReading{Outcome::NoValue, Form::NotANumber};
    if (std::optional<double> word = floatWord(text)) return floatToInteger(*word);
    char first = text.front();
    if (first == '.') {
        if (isDecimalFloat(text)) return readDecimalFloat(text);
        return kNotANumber;
    }
    if (!isDigit(first) && first != '+' && first != '-') return kNotANumber;
    std::string storage;
    return readNumberText(withoutUnderscores(text, storage));
}

std::string hexText(unsigned value, int width) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s;
    do {
        s.insert(s.begin(), kDigits[value % 16]);
        value /= 16;
    } while (value != 0 || static_cast<int>(s.size()) < width);
    return s;
}

std::string quoted(std::string_view text, std::size_t longest) {
    bool cut = text.size() > longest;
    std::string_view shown = cut ? text.substr(0, longest - 3) : text;
    std::string out = "\"";
    while (!shown.empty()) {
        auto c = static_cast<unsigned char>(shown[0]);
        std::size_t n = utf8Length(shown);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (n == 0 || c < 0x20 || c == 0x7F) {
            out += "\\x" + hexText(c, 2);
            n = 1;
        } else {
            out.append(shown.substr(0, n));
        }
        shown.remove_prefix(n);
    }
    out += '"';
    if (cut) out += "...";
    return out;
}
