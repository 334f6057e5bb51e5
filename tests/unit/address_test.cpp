#include "core/address.h"
#include "support/addresses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

InterfaceAddress entry(IPAddress ip, bool hasMask = true) {
    return {ip, hasMask, 24, LinkState::Unknown, std::nullopt};
}

// The text is copied into a string before the chooser goes out of scope, so the caller holds no
// view into it.
std::string chooseFrom(const std::vector<InterfaceAddress>& list) {
    LocalIPChooser chooser;
    for (const InterfaceAddress& e : list) chooser.offer(e);
    return std::string(chooser.result().view());
}

TEST(IPv4Form, OfEachShape) {
    // The first byte is the highest: 192, 168, 1, 20 are C0, A8, 01, 14 in hex. The mapped form
    // must give the same number, as later rules work on it without asking which form came in.
    EXPECT_EQ(ipv4Form(v4(192, 168, 1, 20)), 0xC0A80114u);
    EXPECT_EQ(ipv4Form(mapped(192, 168, 1, 20)), 0xC0A80114u);
    EXPECT_FALSE(ipv4Form(IPAddress{}));                                                 // absent
    EXPECT_FALSE(ipv4Form(v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4})));        // compatible, not mapped
    EXPECT_FALSE(ipv4Form(v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xff, 0xff, 1, 2, 3, 4})));  // byte 9 set
    EXPECT_FALSE(ipv4Form(v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0, 1, 2, 3, 4})));     // byte 11 not ff
    EXPECT_FALSE(ipv4Form(v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 1, 2, 3, 4})));     // byte 10 not ff
    // Only four bytes are listed; the others keep their initial zero, as the "::" case made from
    // an empty list shows.
    EXPECT_FALSE(ipv4Form(v6({0x20, 0x01, 0x0d, 0xb8})));
    IPAddress odd = v4(1, 2, 3, 4);
    // The size tells the kind of address. With 5 it is neither IPv4 nor IPv6, so good IPv4 bytes
    // do not help.
    odd.size = 5;
    EXPECT_FALSE(ipv4Form(odd));
}

TEST(IPv4Form, MappedOnlyWithEveryLeadingByteZero) {
    // ::ffff:1.2.3.4 with one of bytes 0 to 9 set is no IPv4-mapped address.
    for (int i = 0; i < 10; ++i) {
        // Built anew each turn, so byte i is the only wrong one. Bytes 10 and 11 keep their ff,
        // and a check of those two alone would fail here.
        IPAddress ip = mapped(1, 2, 3, 4);
        ip.bytes[i] = 0x01;
        EXPECT_FALSE(ipv4Form(ip)) << "byte " << i << " set";
    }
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

// The longest run of zero groups becomes "::", the first one when runs are equal. The groups 2001,
// db8, 0, 1, 0, 0, 0, 1 keep their lone zero and lose the run of three, giving 2001:db8:0:1::1. A
// mapped address is written as its IPv4 address, while ::102:304, which lacks the ff bytes, stays
// in hex.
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

InterfaceAddress on(LinkState link, IPAddress ip) { return {ip, true, 24, link, std::nullopt}; }

// Offers the list as a reader does: the link state only of the entries the
// chooser asks about, the others as not read.
std::string chooseReadingAskedStatesOnly(const std::vector<InterfaceAddress>& list) {
    LocalIPChooser chooser;
    // Taken by value, since the link state may be overwritten and the table is const.
    for (InterfaceAddress e : list) {
        // The question must come before the offer, as its answer depends on the live entries
        // offered so far. Unknown counts as live, so an unread dead entry passes for a live one;
        // the choice stays right because an entry not asked about cannot win anyway.
        if (!chooser.needsLinkState(e)) e.link = LinkState::Unknown;
        chooser.offer(e);
    }
    return std::string(chooser.result().view());
}

TEST(LocalIPChooser, PrefersAddressesOnLiveLinksElseTheOldChoice) {
    constexpr LinkState live = LinkState::Live, dead = LinkState::Dead, unknown = LinkState::Unknown;
    // It has no IPv4 form, so even on a live link it cannot be chosen.
    const IPAddress ipv6LinkLocal = v6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5});
    const struct {
        const char* name;
        std::vector<InterfaceAddress> list;
        std::string want;
    } cases[] = {
        {"bridge without carrier outscores the LAN",
         {on(dead, v4(192, 168, 122, 1)), on(live, v4(10, 9, 0, 1))},
         "10.9.0.1"},
        {"live first", {on(live, v4(10, 9, 0, 1)), on(dead, v4(192, 168, 122, 1))}, "10.9.0.1"},
        {"live one scores lowest", {on(dead, v4(192, 168, 1, 1)), on(live, v4(172, 17, 0, 2))}, "172.17.0.2"},
        {"unknown counts as live", {on(dead, v4(192, 168, 1, 1)), on(unknown, v4(203, 0, 113, 5))}, "203.0.113.5"},
        {"first of equal live scores",
         {on(dead, v4(10, 0, 0, 1)), on(live, v4(10, 0, 0, 2)), on(live, v4(10, 0, 0, 3))},
         "10.0.0.2"},
        {"later better live one",
         {on(live, v4(10, 0, 0, 1)), on(dead, v4(192, 168, 122, 1)), on(live, v4(192, 168, 1, 5))},
         "192.168.1.5"},
        {"all dead: best score", {on(dead, v4(10, 9, 0, 1)), on(dead, v4(192, 168, 122, 1))}, "192.168.122.1"},
        {"all dead: first of equal scores", {on(dead, v4(10, 0, 0, 1)), on(dead, v4(10, 0, 0, 2))}, "10.0.0.1"},
        {"dead beats loopback", {on(dead, v4(192, 168, 1, 1))}, "192.168.1.1"},
        // Live entries that are not usable make no live choice.
        {"live loopback and IPv6 only",
         {on(live, v4(127, 0, 0, 1)), on(live, ipv6LinkLocal), on(dead, v4(10, 0, 0, 1))},
         "10.0.0.1"},
        {"live without mask", {entry(v4(10, 0, 0, 1), false), on(dead, v4(172, 16, 0, 1))}, "172.16.0.1"},
        {"mapped form", {on(dead, mapped(192, 168, 122, 1)), on(live, mapped(10, 9, 0, 1))}, "10.9.0.1"},
        {"only dead unusable entries", {on(dead, v4(127, 0, 0, 1)), on(dead, ipv6LinkLocal)}, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chooseFrom(c.list), c.want) << c.name;
        EXPECT_EQ(chooseReadingAskedStatesOnly(c.list), c.want) << c.name;
    }
}

TEST(LocalIPChooser, AsksForTheLinkStateOnlyOfUsableEntriesThatOutscoreTheBestLiveOne) {
    const struct {
        InterfaceAddress entry;
        bool asked;
    } steps[] = {
        {on(LinkState::Live, v4(127, 0, 0, 1)), false},
        {on(LinkState::Live, v6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5})), false},
        {entry(v4(10, 0, 0, 1), false), false},
        {on(LinkState::Live, v4(172, 17, 0, 1)), true},
        {on(LinkState::Live, v4(10, 0, 0, 1)), true},
        {on(LinkState::Live, v4(10, 0, 0, 2)), false},  // equal score: cannot win
        {on(LinkState::Live, v4(172, 16, 0, 1)), false},
        {on(LinkState::Dead, v4(192, 168, 122, 1)), true},
        {on(LinkState::Dead, v4(192, 168, 122, 2)), true},  // a dead one does not raise the bar
        {on(LinkState::Live, v4(192, 168, 1, 5)), true},
        {on(LinkState::Live, v4(192, 168, 1, 6)), false},
    };
    LocalIPChooser chooser;
    for (const auto& s : steps) {
        EXPECT_EQ(chooser.needsLinkState(s.entry), s.asked) << ipText(s.entry.address).view();
        chooser.offer(s.entry);
    }
    EXPECT_EQ(chooser.result().view(), "192.168.1.5");
}

// Three conditions must hold together: a mask, an IPv4 form, and no loopback. Each false case
// breaks just one of them.
TEST(UsableIPv4, MaskLoopbackAndForm) {
    EXPECT_TRUE(usableIPv4(entry(v4(10, 0, 0, 1))));
    EXPECT_FALSE(usableIPv4(entry(v4(10, 0, 0, 1), false)));
    EXPECT_FALSE(usableIPv4(entry(v4(127, 1, 2, 3))));
    EXPECT_FALSE(usableIPv4(entry(v6({0x20, 0x01}))));
}

}  // namespace
