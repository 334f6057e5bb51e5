#include "output.h"
#include "core/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string_view>

namespace {

TEST(FormatInt, Samples) {
    const struct {
        long long value;
        std::string_view want;
    } cases[] = {
        {0, "0"},
        {7, "7"},
        {-1, "-1"},
        {65535, "65535"},
        {70000, "70000"},
        {LLONG_MAX, "9223372036854775807"},
        {LLONG_MIN, "-9223372036854775808"},
    };
    for (const auto& c : cases) {
        char out[24];
        EXPECT_EQ(std::string_view(out, formatInt(c.value, out)), c.want);
    }
}

TEST(FormatLogStamp, ZeroPaddedTwentyFourHour) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 3;
    t.tm_sec = 9;
    char out[32];
    EXPECT_EQ(std::string_view(out, formatLogStamp(t, out)), "2026/01/05 07:03:09 ");
    t.tm_hour = 23;
    t.tm_mon = 11;
    t.tm_mday = 31;
    EXPECT_EQ(std::string_view(out, formatLogStamp(t, out)), "2026/12/31 23:03:09 ");
}

TEST(LineBuffer, DropsWhatDoesNotFit) {
    LineBuffer<8> b;
    b << "abc" << 12345LL << "xyz";
    EXPECT_EQ(b.view(), "abc12345");
}

}  // namespace
