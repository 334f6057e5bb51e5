#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "ask.h"

namespace {

using ask::Endpoint;
using ask::Reply;

TEST(ParseReply, Samples) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view payload;
        std::optional<Reply> reply;
    } cases[] = {
        {"SERVER_IP:192.168.1.20:22", Reply{"192.168.1.20", 22}},
        {"SERVER_IP:127.0.0.1:8080", Reply{"127.0.0.1", 8080}},
        {"SERVER_IP:0.0.0.0:0", Reply{"0.0.0.0", 0}},
        {"SERVER_IP:255.255.255.255:65535", Reply{"255.255.255.255", 65535}},
        {"SERVER_IP:10.0.0.1:22\n", std::nullopt},    // no line end in a reply
        {"SERVER_IP:10.0.0.1:22\0"sv, std::nullopt},  // nor a zero byte
        {"SERVER_IP:10.0.0.1:65536", std::nullopt},
        {"SERVER_IP:10.0.0.1:-1", std::nullopt},
        {"SERVER_IP:10.0.0.1:022", std::nullopt},
        {"SERVER_IP:10.0.0.1:", std::nullopt},
        {"SERVER_IP:10.0.0.1", std::nullopt},
        {"SERVER_IP:10.0.0:22", std::nullopt},
        {"SERVER_IP:10.0.0.1.2:22", std::nullopt},
        {"SERVER_IP:10.0.0.256:22", std::nullopt},
        {"SERVER_IP:10.0.0.01:22", std::nullopt},
        {"SERVER_IP:10..0.1:22", std::nullopt},
        {"SERVER_IP:::1:22", std::nullopt},
        {"SERVER_IP: 10.0.0.1:22", std::nullopt},
        {"server_ip:10.0.0.1:22", std::nullopt},
        {"SERVER_IP10.0.0.1:22", std::nullopt},
        {"", std::nullopt},
        {"ssh", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ask::parseReply(c.payload), c.reply) << testing::PrintToString(std::string(c.payload));
    }
}

TEST(EndpointText, Samples) {
    EXPECT_EQ(ask::endpointText(Endpoint{"192.0.2.7", 9999}), "192.0.2.7:9999");
    EXPECT_EQ(ask::endpointText(Endpoint{"::1", 9999}), "[::1]:9999");
    EXPECT_EQ(ask::endpointText(Endpoint{"fe80::1%eth0", 7}), "[fe80::1%eth0]:7");
}

TEST(FormatTextLine, Whole) {
    EXPECT_EQ(ask::formatTextLine(Reply{"192.168.1.20", 22}, Endpoint{"192.168.1.20", 9999}, true),
              "192.168.1.20:22 from 192.168.1.20:9999\n");
    EXPECT_EQ(ask::formatTextLine(Reply{"10.0.0.5", 8080}, Endpoint{"fe80::5%br0", 9999}, true),
              "10.0.0.5:8080 from [fe80::5%br0]:9999\n");
    // The mark comes after the fields, so `cut -d' ' -f1` still gives IP:PORT.
    EXPECT_EQ(ask::formatTextLine(Reply{"192.168.77.1", 80}, Endpoint{"fe80::5%e1", 9999}, false),
              "192.168.77.1:80 from [fe80::5%e1]:9999 (not on a local subnet)\n");
}

TEST(FormatJsonLine, Whole) {
    EXPECT_EQ(ask::formatJsonLine("ssh", Reply{"192.168.1.20", 22}, Endpoint{"192.168.1.20", 9999}, true),
              R"({"word":"ssh","address":"192.168.1.20","port":22,"responder":"192.168.1.20",)"
              R"("responder_port":9999,"on_subnet":true})"
              "\n");
    EXPECT_EQ(ask::formatJsonLine("printer \"queue\"", Reply{"10.0.0.5", 631}, Endpoint{"::1", 7}, false),
              R"({"word":"printer \"queue\"","address":"10.0.0.5","port":631,"responder":"::1",)"
              R"("responder_port":7,"on_subnet":false})"
              "\n");
}

TEST(FormatAddressLine, Whole) {
    EXPECT_EQ(ask::formatAddressLine(Reply{"192.168.1.20", 22}), "192.168.1.20:22\n");
    EXPECT_EQ(ask::formatAddressLine(Reply{"0.0.0.0", 0}), "0.0.0.0:0\n");
}

TEST(JsonString, Samples) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view text;
        const char* json;
    } cases[] = {
        {"", R"("")"},
        {"ssh", R"("ssh")"},
        {"a\"b", R"("a\"b")"},
        {"a\\b", R"("a\\b")"},
        {"a\nb\r\t", R"("a\nb\r\t")"},
        {"\x01\x1f\x7f", R"("\u0001\u001f\u007f")"},
        {"\0"sv, R"("\u0000")"},
        {"\xe6\x9a\x97\xe5\x8f\xb7", "\"\xe6\x9a\x97\xe5\x8f\xb7\""},  // 暗号 passes as it is
        {"\xf0\x9f\x93\xa1", "\"\xf0\x9f\x93\xa1\""},                  // four-byte sequence
        {"a\xff"
         "b",
         R"("a\ufffdb")"},                            // not UTF-8
        {"\xc0\xaf", R"("\ufffd\ufffd")"},            // overlong
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
        {"\xe6\x9a", R"("\ufffd\ufffd")"},            // cut short
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ask::jsonString(c.text), c.json) << testing::PrintToString(std::string(c.text));
    }
}

}  // namespace
