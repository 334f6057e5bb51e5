#include "core/trim.h"

#include <cstddef>

namespace {

using Byte = unsigned char;

// Length of the White_Space character that starts at `p` (`n` bytes
// available), or 0. Every such character is a complete, valid UTF-8
// sequence, so matching its exact bytes is the same as decoding it.
std::size_t whiteSpaceAt(const Byte* p, std::size_t n) {
    Byte b = p[0];
    if ((b >= 0x09 && b <= 0x0D) || b == 0x20) return 1;
    if (b == 0xC2) return n >= 2 && (p[1] == 0x85 || p[1] == 0xA0) ? 2 : 0;
    if (n < 3) return 0;
    switch (b) {
        case 0xE1:  // U+1680
            return p[1] == 0x9A && p[2] == 0x80 ? 3 : 0;
        case 0xE2:
            if (p[1] == 0x80) {  // U+2000..U+200A, U+2028, U+2029, U+202F
                Byte c = p[2];
                return (c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF ? 3 : 0;
            }
            return p[1] == 0x81 && p[2] == 0x9F ? 3 : 0;  // U+205F
        case 0xE3:                                        // U+3000
            return p[1] == 0x80 && p[2] == 0x80 ? 3 : 0;
        default:
            return 0;
    }
}

// Length of the White_Space character that ends at p[n-1], or 0. The lead
// byte of a match can never be a continuation byte, so a match here is a
// whole character and not the tail of a longer one.
std::size_t whiteSpaceBefore(const Byte* p, std::size_t n) {
    for (std::size_t len = 1; len <= 3 && len <= n; ++len) {
        if (whiteSpaceAt(p + n - len, len) == len) return len;
    }
    return 0;
}

}  // namespace

std::string_view trimWhiteSpace(std::string_view bytes) {
    const Byte* p = reinterpret_cast<const Byte*>(bytes.data());
    std::size_t begin = 0;
    std::size_t end = bytes.size();
    while (begin < end) {
        std::size_t len = whiteSpaceAt(p + begin, end - begin);
        if (len == 0) break;
        begin += len;
    }
    while (end > begin) {
        std::size_t len = whiteSpaceBefore(p + begin, end - begin);
        if (len == 0) break;
        end -= len;
    }
    return bytes.substr(begin, end - begin);
}
