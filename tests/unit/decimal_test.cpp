// The one reader of decimal numbers, under the reply's octets and port and
// pelorin-ask's numbers.

#include "core/decimal.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

TEST(Decimal, Samples) {
    struct Case {
        std::string_view text;
        std::size_t maxDigits;
        std::optional<std::uint64_t> value;
    };
    const Case cases[] = {
        {"0", 1, 0},
        {"7", 1, 7},
        {"65535", 5, 65535},
        {"65536", 5, 65536},
        {"00042", 5, 42},  // leading zeros are the caller's to refuse
        {"123456", 5, std::nullopt},
        {"", 5, std::nullopt},
        {"+1", 5, std::nullopt},
        {"-1", 5, std::nullopt},
        {" 1", 5, std::nullopt},
        {"1 ", 5, std::nullopt},
        {"1.5", 5, std::nullopt},
        {"0x1", 5, std::nullopt},
        {"1_000", 5, std::nullopt},
        {"\xd9\xa1", 5, std::nullopt},  // ARABIC-INDIC DIGIT ONE
        {std::string_view("1\0", 2), 5, std::nullopt},
        {"9999999999999999999", 19, 9999999999999999999u},
        {"9999999999999999999", 20, 9999999999999999999u},
        {"18446744073709551615", 20, std::nullopt},  // more than kMaxDecimalDigits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readDecimal(c.text, c.maxDigits), c.value) << '"' << c.text << "\" at most " << c.maxDigits;
    }
}
