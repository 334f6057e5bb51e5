#include "core/address.h"
#include "support/addresses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

InterfaceAddress entry(IPAddress ip, bool hasMask = true) { return {ip, hasMask, 24}; }

std::string chooseFrom(const std::vector<InterfaceAddress>& list) {
    LocalIPChooser chooser;
    for (const InterfaceAddress& e : list) chooser.offer(e);
    return std::string(chooser.result().view());
}

TEST(IPv4Form, OfEachShape) {
    EXPECT_EQ(ipv4Form(v4(192, 168, 1, 20)), 0xC0A80114u);
    EXPECT_EQ(ipv4Form(mapped(192, 168, 1, 20)), 0xC0A80114u);
    EXPECT_FALSE(ipv4Form(IPAddress{}));                                                 // absent
    EXPECT_FALSE(ipv4Form(v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4})));        // compatible, not mapped
    EXPECT_FALSE(ipv4Form(v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xff, 0xff, 1, 2, 3, 4})));  // byte 9 set
    EXPECT_FALSE(ipv4Form(v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0, 1, 2, 3, 4})));     // byte 11 not ff
    EXPECT_FALSE(ipv4Form(v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 1, 2, 3, 4})));     // byte 10 not ff
    EXPECT_FALSE(ipv4Form(v6({0x20, 0x01, 0x0d, 0xb8})));
    IPAddress odd = v4(1, 2, 3, 4);
    odd.size = 5;
    EXPECT_FALSE(ipv4Form(odd));
}

TEST(IsLoopback, BothFamiliesAndForms) {
    EXPECT_TRUE(isLoopback(v4(127, 0, 0, 1)));
    EXPECT_TRUE(isLoopback(v4(127, 255, 3, 9)));
    EXPECT_TRUE(isLoopback(mapped(127, 0, 0, 1)));
    EXPECT_TRUE(isLoopback(v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})));
    EXPECT_FALSE(isLoopback(v4(128, 0, 0, 1)));
    EXPECT_FALSE(isLoopback(v4(10, 127, 0, 1)));
    EXPECT_FALSE(isLoopback(v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2})));
    EXPECT_FALSE(isLoopback(v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})));
    EXPECT_FALSE(isLoopback(IPAddress{}));
}

TEST(IpText, Samples) {
    const struct {
        IPAddress ip;
        std::string want;
    } cases[] = {
        {v4(10, 0, 0, 1), "10.0.0.1"},
        {v4(192, 168, 1, 10), "192.168.1.10"},
        {v4(0, 0, 0, 0), "0.0.0.0"},
        {v4(255, 255, 255, 255), "255.255.255.255"},
        {mapped(192, 168, 1, 20), "192.168.1.20"},
        {v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
        {v6({}), "::"},
        {v6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x11, 0x22, 0xff, 0xfe, 0x33, 0x44, 0x55}),
         "fe80::211:22ff:fe33:4455"},
        {v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}), "2001:db8:0:1::1"},  // one zero group stays
        {v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}), "2001:db8::1:0:0:1"},  // first of equal runs
        {v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}), "2001:db8:0:1::"},
        {v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}), "::102:304"},
        {v6({0xAB, 0xCD, 0, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0}), "abcd:f::1000"},
    };
    for (const auto& c : cases) EXPECT_EQ(std::string(ipText(c.ip).view()), c.want);
    EXPECT_TRUE(ipText(IPAddress{}).empty());
}

TEST(ScoreIPv4Text, PrefixTable) {
    const struct {
        const char* ip;
        int score;
    } cases[] = {
        {"192.168.1.5", 100},
        {"192.168.0.1", 100},
        {"192.169.1.1", 20},
        {"10.0.0.7", 90},
        {"100.64.0.1", 20},
        {"101.2.3.4", 20},
        {"172.16.4.4", 80},
        {"172.31.0.9", 80},
        {"172.17.0.2", 10},
        {"172.17.1.2", 20},
        {"172.20.0.3", 20},
        {"172.30.255.255", 20},
        {"172.160.0.1", 20},
        {"169.254.1.1", 20},
        {"203.0.113.5", 20},
        {"8.8.8.8", 20},
        {"", 20},
        {"10", 20},
    };
    for (const auto& c : cases) EXPECT_EQ(scoreIPv4Text(c.ip), c.score) << c.ip;
}

TEST(LocalIPChooser, PicksBestFirstOfEqualAndSkipsUnusable) {
    const struct {
        std::vector<InterfaceAddress> list;
        std::string want;
    } cases[] = {
        {{entry(v4(10, 0, 0, 7)), entry(v4(192, 168, 1, 5))}, "192.168.1.5"},
        {{entry(v4(10, 0, 0, 7)), entry(v4(10, 0, 0, 8))}, "10.0.0.7"},
        {{entry(v4(172, 17, 0, 1)), entry(v4(203, 0, 113, 5))}, "203.0.113.5"},
        {{entry(v4(172, 17, 0, 1))}, "172.17.0.1"},
        {{entry(v4(169, 254, 3, 3)), entry(v4(8, 8, 8, 8))}, "169.254.3.3"},
        {{entry(v4(172, 20, 0, 3)), entry(v4(172, 16, 4, 4)), entry(v4(10, 1, 1, 1))}, "10.1.1.1"},
        {{entry(v4(127, 0, 0, 1)), entry(v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})),
          entry(v6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}))},
         "127.0.0.1"},
        {{}, "127.0.0.1"},
        // Entries without a mask are not usable, however well they would score.
        {{entry(v4(192, 168, 9, 9), false), entry(v4(10, 0, 0, 1))}, "10.0.0.1"},
        // IPv4-mapped entries count as their IPv4 address; mapped loopback does not.
        {{entry(mapped(127, 0, 0, 1)), entry(mapped(192, 168, 2, 2))}, "192.168.2.2"},
    };
    for (const auto& c : cases) EXPECT_EQ(chooseFrom(c.list), c.want);
}

TEST(UsableIPv4, MaskLoopbackAndForm) {
    EXPECT_TRUE(usableIPv4(entry(v4(10, 0, 0, 1))));
    EXPECT_FALSE(usableIPv4(entry(v4(10, 0, 0, 1), false)));
    EXPECT_FALSE(usableIPv4(entry(v4(127, 1, 2, 3))));
    EXPECT_FALSE(usableIPv4(entry(v6({0x20, 0x01}))));
}

}  // namespace
