// The edges of every range of code points that the escapes make visible:
// the first and last of each is escaped in both forms, the one before and
// the one after is written as it is. An end that is off by one lets a
// direction mark (U+200F) or a tag character through raw.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/escape.h"

namespace {

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

struct Range {
    char32_t first, last;
    std::string visibleFirst, visibleLast;  // visibleText of the two ends
    std::string jsonFirst, jsonLast;        // jsonString, without the quotes
    bool rawBefore = true;                  // whether first - 1 exists and is shown as it is
};

TEST(EscapeRanges, BothEndsEscapedNeighboursRaw) {
    const Range ranges[] = {
        {0x00, 0x1F, "\\x00", "\\x1F", "\\u0000", "\\u001f", false},
        {0x7F, 0x9F, "\\x7F", "\\u009F", "\\u007f", "\\u009f"},
        {0xAD, 0xAD, "\\u00AD", "\\u00AD", "\\u00ad", "\\u00ad"},
        {0x61C, 0x61C, "\\u061C", "\\u061C", "\\u061c", "\\u061c"},
        {0x180E, 0x180E, "\\u180E", "\\u180E", "\\u180e", "\\u180e"},
        {0x200B, 0x200F, "\\u200B", "\\u200F", "\\u200b", "\\u200f"},
        {0x2028, 0x202E, "\\u2028", "\\u202E", "\\u2028", "\\u202e"},
        {0x2060, 0x206F, "\\u2060", "\\u206F", "\\u2060", "\\u206f"},
        {0xFEFF, 0xFEFF, "\\uFEFF", "\\uFEFF", "\\ufeff", "\\ufeff"},
        {0xFFF9, 0xFFFB, "\\uFFF9", "\\uFFFB", "\\ufff9", "\\ufffb"},
        {0xE0000, 0xE007F, "\\U000E0000", "\\U000E007F", "\\udb40\\udc00", "\\udb40\\udc7f"},
    };
    for (const Range& r : ranges) {
        SCOPED_TRACE(testing::Message() << std::hex << "U+" << static_cast<unsigned>(r.first) << " to U+"
                                        << static_cast<unsigned>(r.last));
        EXPECT_EQ(visibleText(utf8(r.first)), r.visibleFirst);
        EXPECT_EQ(visibleText(utf8(r.last)), r.visibleLast);
        EXPECT_EQ(jsonString(utf8(r.first)), "\"" + r.jsonFirst + "\"");
        EXPECT_EQ(jsonString(utf8(r.last)), "\"" + r.jsonLast + "\"");
        // quotedWord escapes as visibleText does, inside quotes.
        EXPECT_EQ(quotedWord(utf8(r.last)), "\"" + r.visibleLast + "\"");

        std::vector<char32_t> neighbours = {r.last + 1};
        if (r.rawBefore) neighbours.push_back(r.first - 1);
        for (char32_t c : neighbours) {
            std::string raw = utf8(c);
            EXPECT_EQ(visibleText(raw), raw) << std::hex << static_cast<unsigned>(c);
            EXPECT_EQ(jsonString(raw), "\"" + raw + "\"") << std::hex << static_cast<unsigned>(c);
        }
    }
}

}  // namespace
