/*
 * Finds a line by scanning from the start of the input towards the offset and counting breaks on
 * the way. positionOf() picks the scan by the byte order mark. Both scans count CR LF once, at its
 * LF, and move lineStart just past each break.
 */
#include "config/input_position.h"

#include <algorithm>

namespace {

unsigned char byteAt(std::string_view bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }

bool startsWithUtf16Mark(std::string_view bytes) {
    return bytes.size() >= 2 && ((byteAt(bytes, 0) == 0xFF && byteAt(bytes, 1) == 0xFE) ||
                                 (byteAt(bytes, 0) == 0xFE && byteAt(bytes, 1) == 0xFF));
}

InputPosition positionInUtf16(std::string_view bytes, std::size_t offset) {
    InputPosition pos;
    bool little = byteAt(bytes, 0) == 0xFF;
    auto unitAt = [&](std::size_t i) -> unsigned {
        unsigned lo = byteAt(bytes, i + (little ? 0 : 1));
        unsigned hi = byteAt(bytes, i + (little ? 1 : 0));
        return lo | (hi << 8);
    };
    // Starts past the two-byte mark; testing i + 1 leaves out an odd last byte.
    for (std::size_t i = 2; i + 1 < bytes.size() && i < offset; i += 2) {
        unsigned u = unitAt(i);
        bool crlf = u == 0x0D && i + 3 < bytes.size() && unitAt(i + 2) == 0x0A;
        if ((u == 0x0D && !crlf) || u == 0x0A || u == 0x85 || u == 0x2028 || u == 0x2029) {
            ++pos.line;
            pos.lineStart = i + 2;
        }
    }
    return pos;
}

/// Length of the line break at `i` (its LF for CR LF), or 0.
std::size_t utf8BreakAt(std::string_view bytes, std::size_t i) {
    // Past the end this gives 0, which matches no break byte, so a sequence cut off by the end of
    // input is no break.
    auto next = [&](std::size_t k) { return i + k < bytes.size() ? byteAt(bytes, i + k) : 0u; };
    switch (byteAt(bytes, i)) {
        case 0x0A:
            return 1;
        case 0x0D:
            return next(1) == 0x0A ? 0 : 1;
        case 0xC2:
            return next(1) == 0x85 ? 2 : 0;
        case 0xE2:
            return next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9) ? 3 : 0;
        default:
            return 0;
    }
}

InputPosition positionInUtf8(std::string_view bytes, std::size_t offset) {
    InputPosition pos;
    for (std::size_t i = 0; i < offset; ++i) {
        std::size_t length = utf8BreakAt(bytes, i);
        if (length == 0) continue;
        // An offset inside a multi-byte break still belongs to the line which that break ends.
        if (i + length > offset) break;
        ++pos.line;
        pos.lineStart = i + length;
    }
    return pos;
}

}  // namespace

InputPosition positionOf(std::string_view bytes, std::size_t offset) {
    // The UTF-8 scan reads each byte below the offset without a size check, so the clamp must come
    // first.
    offset = std::min(offset, bytes.size());
    return startsWithUtf16Mark(bytes) ? positionInUtf16(bytes, offset) : positionInUtf8(bytes, offset);
}
