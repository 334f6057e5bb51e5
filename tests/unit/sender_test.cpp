// Which senders may get a reply, and how a sender is named in log lines.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "core/address.h"
#include "serve/request_lines.h"

namespace {

IPAddress parse(const std::string& text) {
    IPAddress ip;
    if (text.find(':') != std::string::npos) {
        EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), ip.bytes), 1) << text;
        ip.size = 16;
    } else {
        EXPECT_EQ(inet_pton(AF_INET, text.c_str(), ip.bytes), 1) << text;
        ip.size = 4;
    }
    return ip;
}

TEST(IsUnicastSource, Table) {
    struct Case {
        const char* ip;
        std::uint16_t port;
        bool unicast;
    } cases[] = {
        {"192.168.1.7", 50123, true},
        {"::ffff:192.168.1.7", 50123, true},
        {"fe80::1", 546, true},
        {"::1", 1, true},
        {"127.0.0.1", 65535, true},
        {"192.168.1.7", 0, false},  // port 0: a reply goes nowhere
        {"fe80::1", 0, false},
        {"0.0.0.0", 5000, false},  // unspecified
        {"::ffff:0.0.0.0", 5000, false},
        {"::", 5000, false},
        {"224.0.0.1", 5000, false},  // multicast, IPv4 and IPv6
        {"239.255.255.250", 5000, false},
        {"::ffff:224.0.0.251", 5000, false},
        {"ff02::1", 5000, false},
        {"223.255.255.255", 5000, true},   // just below 224/4
        {"240.0.0.1", 5000, true},         // just above
        {"255.255.255.255", 5000, false},  // limited broadcast
        {"::ffff:255.255.255.255", 5000, false},
        {"255.255.255.254", 5000, true},
        // IPv4-compatible (::/96 but :: and ::1): deprecated, never a source.
        {"::10.9.0.2", 5000, false},
        {"::0.0.0.2", 5000, false},
        {"::255.255.255.255", 5000, false},
        {"::0.0.0.1", 5000, true},          // that is ::1
        {"::1:0:0", 5000, true},            // just outside ::/96
        {"::fffe:10.9.0.2", 5000, true},    // neither mapped nor compatible
        {"64:ff9b::10.9.0.2", 5000, true},  // NAT64: a real source where routed
        {"2002:a09:2::1", 5000, true},      // 6to4 likewise
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isUnicastSource(parse(c.ip), c.port), c.unicast) << c.ip << " port " << c.port;
    }
}

TEST(IsSubnetBroadcast, Table) {
    struct Case {
        const char* sender;
        const char* own;
        int prefix;
        bool hasMask;
        bool broadcast;
    } cases[] = {
        {"192.168.1.255", "192.168.1.20", 24, true, true},
        {"192.168.1.254", "192.168.1.20", 24, true, false},
        {"192.168.2.255", "192.168.1.20", 24, true, false},  // another subnet
        {"10.255.255.255", "10.1.2.3", 8, true, true},
        {"10.1.255.255", "10.1.2.3", 8, true, false},
        {"172.31.255.255", "172.16.0.1", 12, true, true},
        {"192.168.1.3", "192.168.1.1", 30, true, true},   // the widest with a broadcast
        {"192.168.1.1", "192.168.1.0", 31, true, false},  // /31 and /32 have none
        {"192.168.1.1", "192.168.1.1", 32, true, false},
        {"192.168.1.255", "192.168.1.20", 24, false, false},  // no mask, no subnet
        {"192.168.1.255", "::ffff:192.168.1.20", 24, true, true},
        {"255.255.255.255", "0.0.0.0", 0, true, true},
    };
    for (const Case& c : cases) {
        InterfaceAddress entry{parse(c.own), c.hasMask, static_cast<std::uint8_t>(c.prefix), LinkState::Unknown,
                               std::nullopt};
        IPv4 sender = *ipv4Form(parse(c.sender));
        EXPECT_EQ(isSubnetBroadcast(sender, entry), c.broadcast) << c.sender << " on " << c.own << "/" << c.prefix;
        EXPECT_EQ(isBroadcastAddressOf(sender, entry), c.broadcast) << c.sender << " on " << c.own << "/" << c.prefix;
    }
}

// A broadcast address configured with the address counts whatever its
// value; the prefix's own broadcast address still counts beside it.
TEST(IsBroadcastAddressOf, ConfiguredBroadcast) {
    struct Case {
        const char* sender;
        const char* own;
        int prefix;
        const char* configured;  // nullptr: none
        bool broadcast;
    } cases[] = {
        {"192.168.1.127", "192.168.1.20", 24, "192.168.1.127", true},
        {"192.168.1.255", "192.168.1.20", 24, "192.168.1.127", true},
        {"192.168.1.100", "192.168.1.20", 24, "192.168.1.100", true},  // need not end in binary 11
        {"192.168.1.127", "192.168.1.20", 24, nullptr, false},
        {"192.168.1.127", "192.168.1.20", 24, "192.168.1.100", false},
        {"10.0.0.255", "192.168.1.20", 24, "10.0.0.255", true},  // outside the subnet, as configured
        {"192.168.1.3", "192.168.1.20", 24, "192.168.1.127", false},
    };
    for (const Case& c : cases) {
        InterfaceAddress entry{parse(c.own), true, static_cast<std::uint8_t>(c.prefix), LinkState::Unknown,
                               std::nullopt};
        if (c.configured != nullptr) entry.broadcast = *ipv4Form(parse(c.configured));
        IPv4 sender = *ipv4Form(parse(c.sender));
        EXPECT_EQ(isBroadcastAddressOf(sender, entry), c.broadcast)
            << c.sender << " on " << c.own << "/" << c.prefix << " brd " << (c.configured ? c.configured : "none");
    }
}

TEST(EndpointText, Table) {
    struct Case {
        const char* ip;
        std::uint16_t port;
        const char* zone;
        const char* text;
    } cases[] = {
        {"192.168.1.7", 50123, "", "192.168.1.7:50123"},
        {"::ffff:192.168.1.7", 50123, "", "192.168.1.7:50123"},
        {"::ffff:192.168.1.7", 50123, "eth0", "192.168.1.7:50123"},  // IPv4 has no zone
        {"fd00::2", 9, "", "[fd00::2]:9"},
        {"fe80::1", 546, "eth0", "[fe80::1%eth0]:546"},
        {"fe80::1", 0, "7", "[fe80::1%7]:0"},
    };
    for (const Case& c : cases) EXPECT_EQ(endpointText(parse(c.ip), c.port, c.zone).view(), c.text) << c.ip;
}

TEST(RefusedCounter, FirstAtOnceThenAtMostOnceAMinute) {
    struct Step {
        std::int64_t now;
        long long logged;  // 0: counted only
    } steps[] = {
        {1000, 1},  // the first is logged at once
        {1000, 0},  // within the minute: counted
        {1030, 0},  // counted
        {1059, 0},  // counted
        {1060, 4},  // a minute on: the three and this one
        {1061, 0},  // and the minute starts again
        {5000, 2},  // long after: what came since
        {5001, 0},  // counted
    };
    RefusedCounter counter;
    for (const Step& s : steps) EXPECT_EQ(counter.add(s.now), s.logged) << "at " << s.now;
}

TEST(RefusedLine, Text) {
    RequestLine line;
    formatRefusedLine(line, 1234, "[fe80::1%eth0]:546");
    EXPECT_EQ(
        line.view(),
        "⚠️ 已忽略 1234 个来自不可回复地址的请求（伪造的 IPv4 映射源、IPv4 兼容地址、广播、组播、未指定地址或端口 "
        "0），最近一个来自 "
        "[fe80::1%eth0]:546\n");
}

}  // namespace
