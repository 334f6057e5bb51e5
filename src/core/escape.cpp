#include "core/escape.h"

#include <cstddef>
#include <cstdint>

namespace {

/// A character decoded from UTF-8, or a byte that does not start a valid
/// sequence (`valid` false, `length` 1).
struct Unit {
    char32_t code = 0;
    std::size_t length = 1;
    bool valid = false;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
Unit nextUnit(std::string_view s) {
    auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(0);
    Unit u;
    u.code = lead;
    if (lead < 0x80) {
        u.valid = true;
        return u;
    }
    std::size_t n = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || n > s.size()) return u;
    char32_t code = lead & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return u;
        code = code << 6 | (byte(i) & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return u;
    return Unit{code, n, true};
}

// Characters that a terminal acts on, or that change or hide what is
// shown without being seen themselves.
bool isHidden(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    switch (c) {
        case 0x00AD:  // soft hyphen
        case 0x061C:  // Arabic letter mark
        case 0x180E:  // Mongolian vowel separator
        case 0xFEFF:  // zero-width no-break space, byte order mark
            return true;
        default:
            break;
    }
    return (c >= 0x200B && c <= 0x200F) ||  // zero-width characters, direction marks
           (c >= 0x2028 && c <= 0x202E) ||  // line and paragraph separators, embeddings
           (c >= 0x2060 && c <= 0x206F) ||  // word joiner, invisible operators, isolates
           (c >= 0xFFF9 && c <= 0xFFFB) ||  // interlinear annotation
           (c >= 0xE0000 && c <= 0xE007F);  // tag characters
}

// Upper case, as the decoder's fault texts write bytes.
void appendHex(std::string& out, std::uint32_t value, int digits, const char* alphabet = "0123456789ABCDEF") {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += alphabet[(value >> shift) & 0xF];
}

// The escapes that both forms spell alike.
const char* shortEscape(std::uint32_t code) {
    switch (code) {
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        default:
            return nullptr;
    }
}

void appendVisible(std::string& out, std::string_view text, bool inQuotes) {
    while (!text.empty()) {
        Unit u = nextUnit(text);
        if (!u.valid) {
            out += "\\x";
            appendHex(out, u.code, 2);
        } else if (const char* escape = shortEscape(u.code)) {
            out += escape;
        } else if (inQuotes && (u.code == '"' || u.code == '\\')) {
            out += '\\';
            out += static_cast<char>(u.code);
        } else if (u.code < 0x80 && isHidden(u.code)) {
            out += "\\x";
            appendHex(out, u.code, 2);
        } else if (isHidden(u.code)) {
            out += u.code > 0xFFFF ? "\\U" : "\\u";
            appendHex(out, u.code, u.code > 0xFFFF ? 8 : 4);
        } else {
            out.append(text.substr(0, u.length));
        }
        text.remove_prefix(u.length);
    }
}

void appendJsonEscape(std::string& out, std::uint32_t unit) {
    out += "\\u";
    appendHex(out, unit, 4, "0123456789abcdef");
}

}  // namespace

std::string visibleText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendVisible(out, text, false);
    return out;
}

std::string quotedWord(std::string_view word) {
    std::string out = "\"";
    out.reserve(word.size() + 2);
    appendVisible(out, word, true);
    out += '"';
    return out;
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    while (!text.empty()) {
        Unit u = nextUnit(text);
        if (!u.valid) {
            appendJsonEscape(out, 0xDC00 | u.code);
        } else if (u.code == '"' || u.code == '\\') {
            out += '\\';
            out += static_cast<char>(u.code);
        } else if (const char* escape = shortEscape(u.code)) {
            out += escape;
        } else if (isHidden(u.code) && u.code > 0xFFFF) {
            // Outside the first plane JSON spells a character as a surrogate pair.
            char32_t v = u.code - 0x10000;
            appendJsonEscape(out, 0xD800 | (v >> 10));
            appendJsonEscape(out, 0xDC00 | (v & 0x3FF));
        } else if (isHidden(u.code)) {
            appendJsonEscape(out, u.code);
        } else {
            out.append(text.substr(0, u.length));
        }
        text.remove_prefix(u.length);
    }
    out += '"';
    return out;
}
