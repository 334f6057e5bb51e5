/*
 * Checks that the reply parser accepts what the formatter writes and refuses near misses. One
 * table of addresses and ports feeds both tests: the first formats each entry and parses it back,
 * the second spoils the same replies with an extra tail or a zero before the port. A fixed list of
 * malformed payloads then covers faults that cannot be derived from a good reply.
 */
#include "core/wire.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

// formatReply returns the length it wrote, and the string is built from exactly that many bytes,
// so no terminator is needed.
std::string formatted(std::string_view address, std::int64_t port) {
    char out[kMaxReplySize];
    return std::string(out, formatReply(address, port, out));
}

// Every address and port the responder can announce reads back as itself.
const Announcement kRoundTrips[] = {
    {"0.0.0.0", 0}, {"255.255.255.255", 65535}, {"192.168.1.20", 22},   {"10.0.0.1", 1},        {"127.0.0.1", 8080},
    {"1.2.3.4", 9}, {"100.64.0.10", 10},        {"172.16.254.99", 100}, {"203.0.113.255", 999}, {"198.51.100.7", 10000},
};

TEST(Wire, FormatThenParseGivesTheSameAddressAndPort) {
    for (const Announcement& a : kRoundTrips) {
        std::string reply = formatted(a.address, a.port);
        EXPECT_LE(reply.size(), kMaxReplySize) << reply;
        // An empty result also fails here, as it never equals an Announcement.
        EXPECT_EQ(parseReply(reply), a) << reply;
    }
}

// The bytes a reply may carry after its port, and the forms a port or an
// address takes that formatReply never writes.
TEST(Wire, ParseRefusesWhatFormatNeverMakes) {
    for (const Announcement& a : kRoundTrips) {
        std::string reply = formatted(a.address, a.port);
        // The sv suffix keeps the zero byte as a tail of length one; a plain "\0" would add
        // nothing and leave a valid reply.
        for (std::string_view tail : {"\n"sv, "\r\n"sv, "\0"sv, " "sv, ":"sv, "."sv}) {
            std::string longer = reply + std::string(tail);
            EXPECT_EQ(parseReply(longer), std::nullopt) << testing::PrintToString(longer);
        }
        // Port 22 becomes :022 and port 0 becomes :00.
        std::string zeroPadded = std::string(kReplyKeyword) + a.address + ":0" + std::to_string(a.port);
        EXPECT_EQ(parseReply(zeroPadded), std::nullopt) << zeroPadded;
    }
    for (std::string_view payload : {
             ""sv,
             "SERVER_IP:"sv,
             "SERVER_IP:10.0.0.1:65536"sv,
             "SERVER_IP:10.0.0.1:-1"sv,
             "SERVER_IP:10.0.0.1:+22"sv,
             "SERVER_IP:10.0.0.01:22"sv,
             "SERVER_IP:10.0.0.256:22"sv,
             "SERVER_IP:10.0.0:22"sv,
             "SERVER_IP:::1:22"sv,
             "SERVER_IP:[::1]:22"sv,
             " SERVER_IP:10.0.0.1:22"sv,
             "SERVER_IP :10.0.0.1:22"sv,
             "server_ip:10.0.0.1:22"sv,
         }) {
        EXPECT_EQ(parseReply(payload), std::nullopt) << testing::PrintToString(std::string(payload));
    }
}

}  // namespace
