#include "config/integer.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

using Outcome = IntegerReading::Outcome;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr double kTwoTo63 = 9223372036854775808.0;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isOneOf(std::string_view text, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words) {
        if (text == w) return true;
    }
    return false;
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
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        r.hasSign = true;
        r.negative = text[i] == '-';
        ++i;
    }
    std::string_view rest = text.substr(i);
    unsigned base = 10;
    if (rest.size() >= 2 && rest[0] == '0') {
        char p = rest[1];
        if (p == 'x' || p == 'X') {
            base = 16;
            rest.remove_prefix(2);
        } else if (p == 'o' || p == 'O') {
            base = 8;
            rest.remove_prefix(2);
        } else if (p == 'b' || p == 'B') {
            base = 2;
            rest.remove_prefix(2);
        } else if (isDigit(p)) {
            base = 8;
            rest.remove_prefix(1);
        }
    }
    if (rest.empty()) return r;
    std::uint64_t m = 0;
    for (char c : rest) {
        unsigned d = static_cast<unsigned>(digitValue(c));
        if (d >= base) return r;
        if (!r.overflow) {
            if (m > (std::numeric_limits<std::uint64_t>::max() - d) / base) {
                r.overflow = true;
            } else {
                m = m * base + d;
            }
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
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t intDigits = 0;
    while (i < t.size() && isDigit(t[i])) ++i, ++intDigits;
    std::size_t fracDigits = 0;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && isDigit(t[i])) ++i, ++fracDigits;
    }
    if (intDigits == 0 && fracDigits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < t.size() && isDigit(t[i])) ++i, ++expDigits;
        if (expDigits == 0) return false;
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
    return digits(4, 4) && i < t.size() && t[i++] == '-' && digits(1, 2) && i < t.size() &&
           t[i++] == '-' && digits(1, 2) && (i == t.size() || !isDigit(t[i]));
}

IntegerReading refused(ScalarKind kind) {
    IntegerReading r;
    r.outcome = Outcome::WrongType;
    r.kind = kind;
    return r;
}

/// Reads a text already known to match the decimal float pattern. The
/// program never changes its locale, so strtod's full stop is ours.
IntegerReading readDecimalFloat(std::string_view text) {
    std::string copy(text);
    double d = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(d)) {
        IntegerReading r;
        r.outcome = Outcome::OutOfRange;
        r.kind = ScalarKind::Float;
        return r;
    }
    return floatToInteger(d);
}

IntegerReading readNumberText(std::string_view text) {
    BasedInteger b = readBased(text);
    if (b.valid && !b.overflow) {
        if (b.negative && b.magnitude <= static_cast<std::uint64_t>(kMax) + 1) {
            IntegerReading r;
            r.outcome = Outcome::Value;
            r.kind = ScalarKind::Int;
            r.value = b.magnitude == static_cast<std::uint64_t>(kMax) + 1
                          ? kMin
                          : -static_cast<std::int64_t>(b.magnitude);
            return r;
        }
        if (!b.negative && b.magnitude <= static_cast<std::uint64_t>(kMax)) {
            IntegerReading r;
            r.outcome = Outcome::Value;
            r.kind = ScalarKind::Int;
            r.value = static_cast<std::int64_t>(b.magnitude);
            return r;
        }
        if (!b.hasSign) {
            IntegerReading r;
            r.outcome = Outcome::OutOfRange;
            r.kind = ScalarKind::Int;
            return r;
        }
    }
    if (isDecimalFloat(text)) {
        IntegerReading r = readDecimalFloat(text);
        // Digits alone, only too many for the signed range: still an integer.
        if (b.valid) r.kind = ScalarKind::Int;
        return r;
    }
    if (b.valid) {
        // A prefixed or signed integer beyond every range.
        IntegerReading r;
        r.outcome = Outcome::OutOfRange;
        r.kind = ScalarKind::Int;
        return r;
    }
    return refused(looksLikeDate(text) ? ScalarKind::Timestamp : ScalarKind::Str);
}

}  // namespace

bool isNullWord(std::string_view text) {
    return text.empty() || isOneOf(text, {"~", "null", "Null", "NULL"});
}

IntegerReading floatToInteger(double value) {
    IntegerReading r;
    r.kind = ScalarKind::Float;
    if (std::isnan(value)) {
        r.outcome = Outcome::WrongType;
    } else if (value > kTwoTo63) {
        r.outcome = Outcome::OutOfRange;
    } else {
        r.outcome = Outcome::Value;
        if (value == kTwoTo63) {
            r.value = kMax;
        } else if (value <= -kTwoTo63) {
            r.value = kMin;
        } else {
            r.value = static_cast<std::int64_t>(value);
        }
    }
    return r;
}

IntegerReading readInteger(std::string_view text) {
    // Most ports are short runs of decimal digits with no leading zero;
    // they need none of the word lists below.
    if (!text.empty() && text.size() <= 18 && text[0] >= '1' && text[0] <= '9') {
        std::int64_t v = 0;
        std::size_t i = 0;
        while (i < text.size() && isDigit(text[i])) v = v * 10 + (text[i++] - '0');
        if (i == text.size()) {
            IntegerReading r;
            r.outcome = Outcome::Value;
            r.kind = ScalarKind::Int;
            r.value = v;
            return r;
        }
    }
    if (isNullWord(text)) {
        IntegerReading r;
        r.outcome = Outcome::NoValue;
        r.kind = ScalarKind::Null;
        return r;
    }
    if (isOneOf(text, {"true", "True", "TRUE", "false", "False", "FALSE"})) {
        return refused(ScalarKind::Bool);
    }
    if (isOneOf(text, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})) {
        return floatToInteger(std::numeric_limits<double>::infinity());
    }
    if (isOneOf(text, {"-.inf", "-.Inf", "-.INF"})) {
        return floatToInteger(-std::numeric_limits<double>::infinity());
    }
    if (isOneOf(text, {".nan", ".NaN", ".NAN"})) {
        return floatToInteger(std::numeric_limits<double>::quiet_NaN());
    }
    char first = text.front();
    if (first == '.') {
        if (isDecimalFloat(text)) return readDecimalFloat(text);
        return refused(ScalarKind::Str);
    }
    if (isDigit(first) || first == '+' || first == '-') {
        if (text.find('_') == std::string_view::npos) return readNumberText(text);
        std::string plain;
        plain.reserve(text.size());
        for (char c : text) {
            if (c != '_') plain.push_back(c);
        }
        return readNumberText(plain);
    }
    // The other words that YAML 1.1 reads as booleans: refused all the same,
    // but named as what a reader of the file would take them for.
    if (isOneOf(text, {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "on", "On", "ON",
                       "off", "Off", "OFF"})) {
        return refused(ScalarKind::Bool);
    }
    return refused(ScalarKind::Str);
}
