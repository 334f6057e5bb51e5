#include "core/request.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using namespace std::string_view_literals;

namespace {

struct TrimCase {
    std::string_view input;
    std::string_view want;
};

TEST(TrimWhiteSpace, Samples) {
    const TrimCase cases[] = {
        {"web"sv, "web"sv},
        {"web\n"sv, "web"sv},
        {"web\r\n"sv, "web"sv},
        {" \t web \t "sv, "web"sv},
        {"\x0b\x0c web\x0d"sv, "web"sv},
        {"my web"sv, "my web"sv},  // inner space stays
        {""sv, ""sv},
        {" \t\r\n"sv, ""sv},
        // Multi-byte White_Space in UTF-8: NEL, NBSP, ogham, en quad..hair,
        // line and paragraph separators, narrow NBSP, math space, ideographic.
        {"\xc2\x85web\xc2\xa0"sv, "web"sv},
        {"\xe1\x9a\x80web\xe2\x80\x80"sv, "web"sv},
        {"\xe2\x80\x8aweb\xe2\x80\xa8"sv, "web"sv},
        {"\xe2\x80\xa9\xe2\x80\xafweb\xe2\x81\x9f"sv, "web"sv},
        {"\xe3\x80\x80web\xe3\x80\x80"sv, "web"sv},
        // Not White_Space: zero width space U+200B, BOM U+FEFF, U+180E.
        {"\xe2\x80\x8bweb"sv, "\xe2\x80\x8bweb"sv},
        {"\xef\xbb\xbfweb"sv, "\xef\xbb\xbfweb"sv},
        {"web\xe1\xa0\x8e"sv, "web\xe1\xa0\x8e"sv},
        // A zero byte is not white space and stops trimming at its end.
        {"web\0"sv, "web\0"sv},
        {"\0 web"sv, "\0 web"sv},
        {"web\0 \n"sv, "web\0"sv},
        {"w\0b"sv, "w\0b"sv},
        // Invalid UTF-8 stops trimming: a lone continuation byte, a cut
        // sequence, NEL written as a 1-byte Latin-1 character.
        {"web\x80"sv, "web\x80"sv},
        {"web\xe3\x80"sv, "web\xe3\x80"sv},
        {"\x85web"sv, "\x85web"sv},
        {"\xff web \xff"sv, "\xff web \xff"sv},
        {" \xff web \xff "sv, "\xff web \xff"sv},
        // Overlong encodings of a space are not a space.
        {"\xc0\xa0web"sv, "\xc0\xa0web"sv},
        // Trailing bytes that look like the tail of a white space character.
        {"web\x80\x80"sv, "web\x80\x80"sv},
        {"web\x9a\x80"sv, "web\x9a\x80"sv},
        // A cut-off lead byte before real white space stays.
        {"web\xe3 "sv, "web\xe3"sv},
        {"\xe2\x80 web"sv, "\xe2\x80 web"sv},
        // Mixed runs.
        {"\t\xe3\x80\x80 \xc2\xa0\nweb web\r\xe2\x80\xa8 "sv, "web web"sv},
    };
    for (const TrimCase& c : cases) {
        EXPECT_EQ(trimWhiteSpace(c.input), c.want) << "input: " << testing::PrintToString(std::string(c.input));
    }
}

TEST(FormatReply, FieldsInOrderWithoutLineEnd) {
    char out[kMaxReplySize];
    EXPECT_EQ(std::string_view(out, formatReply("192.168.1.20", 22, out)), "SERVER_IP:192.168.1.20:22");
    EXPECT_EQ(std::string_view(out, formatReply("255.255.255.255", 65535, out)), "SERVER_IP:255.255.255.255:65535");
    EXPECT_EQ(std::string_view(out, formatReply("1.2.3.4", 1, out)), "SERVER_IP:1.2.3.4:1");
}

TEST(RequestLines, ExactText) {
    RequestLine line;
    formatAnsweredLine(line, "192.168.1.7", "web", "192.168.1.20", "SERVER_IP:192.168.1.20:8080");
    EXPECT_EQ(line.view(),
              "📡 收到来自 192.168.1.7 的有效请求 [web] -> 选择回包 IP: 192.168.1.20，返回地址: "
              "SERVER_IP:192.168.1.20:8080\n");

    line.clear();
    formatServiceDownLine(line, "ssh", -5);
    EXPECT_EQ(line.view(), "🔌 收到请求 [ssh]，但本地业务端口 [-5] 未启动，已忽略回复\n");

    line.clear();
    formatSendFailedLine(line, "[fe80::1%eth0]:5353", "Network is unreachable");
    EXPECT_EQ(line.view(), "⚠️ 向 [fe80::1%eth0]:5353 回复数据失败: Network is unreachable\n");

    line.clear();
    formatReadFailedLine(line, "Bad file descriptor");
    EXPECT_EQ(line.view(), "⚠️ 读取 UDP 数据包出错: Bad file descriptor\n");
}

// The lines that stand for what a log budget held back: the count, and the
// span in seconds rounded up to a tenth, so it covers every line held back.
TEST(RequestLines, HeldBackSummaries) {
    struct Case {
        long long count;
        std::int64_t spanMillis;
        std::string_view serviceDown;
        std::string_view sendFailed;
    } cases[] = {
        {1, 0, "🔌 日志过多：0.0 秒内另有 1 条本地业务端口未启动的记录未写出\n",
         "⚠️ 日志过多：0.0 秒内另有 1 条回复数据失败的记录未写出\n"},
        {2, 1, "🔌 日志过多：0.1 秒内另有 2 条本地业务端口未启动的记录未写出\n",
         "⚠️ 日志过多：0.1 秒内另有 2 条回复数据失败的记录未写出\n"},
        {17, 100, "🔌 日志过多：0.1 秒内另有 17 条本地业务端口未启动的记录未写出\n",
         "⚠️ 日志过多：0.1 秒内另有 17 条回复数据失败的记录未写出\n"},
        {339000, 9901, "🔌 日志过多：10.0 秒内另有 339000 条本地业务端口未启动的记录未写出\n",
         "⚠️ 日志过多：10.0 秒内另有 339000 条回复数据失败的记录未写出\n"},
        {9223372036854775807LL, 86'400'000,
         "🔌 日志过多：86400.0 秒内另有 9223372036854775807 条本地业务端口未启动的记录未写出\n",
         "⚠️ 日志过多：86400.0 秒内另有 9223372036854775807 条回复数据失败的记录未写出\n"},
    };
    for (const Case& c : cases) {
        RequestLine line;
        formatServiceDownHeldBackLine(line, HeldBack{c.count, c.spanMillis});
        EXPECT_EQ(line.view(), c.serviceDown);
        line.clear();
        formatSendFailedHeldBackLine(line, HeldBack{c.count, c.spanMillis});
        EXPECT_EQ(line.view(), c.sendFailed);
    }
}

TEST(RequestLines, LongestWordFitsWhole) {
    std::string word(1024, 'w');
    word[0] = '\0';
    RequestLine line;
    formatAnsweredLine(line, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", word, "255.255.255.255",
                       "SERVER_IP:255.255.255.255:65535");
    std::string_view text = line.view();
    EXPECT_NE(text.find(word), std::string_view::npos);
    EXPECT_EQ(text.back(), '\n');
}

}  // namespace
