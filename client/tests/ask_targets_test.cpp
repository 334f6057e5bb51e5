#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "discover.h"

namespace {

using ask::BroadcastInterface;
using ask::Family;

BroadcastInterface v4(const char* name, unsigned index, const char* broadcast, bool up = true) {
    BroadcastInterface i;
    i.name = name;
    i.index = index;
    i.up = up;
    i.canBroadcast = true;
    i.canMulticast = true;
    i.family = AF_INET;
    i.hasBroadcast = broadcast != nullptr;
    if (broadcast) ::inet_pton(AF_INET, broadcast, &i.broadcast);
    return i;
}

BroadcastInterface v6(const char* name, unsigned index, bool up = true) {
    BroadcastInterface i;
    i.name = name;
    i.index = index;
    i.up = up;
    i.canBroadcast = true;
    i.canMulticast = true;
    i.family = AF_INET6;
    return i;
}

BroadcastInterface loopback(int family) {
    BroadcastInterface i;
    i.name = "lo";
    i.index = 1;
    i.up = true;
    i.loopback = true;
    i.family = family;
    return i;
}

std::vector<std::string> labels(const std::vector<ask::Target>& targets) {
    std::vector<std::string> out;
    for (const ask::Target& t : targets) out.push_back(t.label);
    return out;
}

// lo, eth0 with two subnets, a down interface, a point-to-point link
// without broadcast, and br0 whose broadcast address repeats eth0's.
std::vector<BroadcastInterface> sampleHost() {
    BroadcastInterface tun = v4("tun0", 5, nullptr);
    tun.canBroadcast = false;
    tun.canMulticast = false;
    BroadcastInterface tun6 = v6("tun0", 5);
    tun6.canMulticast = false;
    return {loopback(AF_INET),
            v4("eth0", 2, "192.0.2.255"),
            v4("eth0", 2, "198.51.100.255"),
            v4("wlan0", 3, "203.0.113.255", false),
            tun,
            v4("br0", 6, "192.0.2.255"),
            loopback(AF_INET6),
            v6("eth0", 2),
            v6("eth0", 2),
            v6("wlan0", 3, false),
            tun6,
            v6("br0", 6)};
}

TEST(BroadcastTargets, BothFamilies) {
    EXPECT_EQ(labels(ask::broadcastTargets(sampleHost(), Family::Any, 9999)),
              (std::vector<std::string>{"255.255.255.255:9999", "192.0.2.255:9999", "198.51.100.255:9999",
                                        "[ff02::1%eth0]:9999", "[ff02::1%br0]:9999"}));
}

TEST(BroadcastTargets, OneFamily) {
    EXPECT_EQ(labels(ask::broadcastTargets(sampleHost(), Family::V4, 7)),
              (std::vector<std::string>{"255.255.255.255:7", "192.0.2.255:7", "198.51.100.255:7"}));
    EXPECT_EQ(labels(ask::broadcastTargets(sampleHost(), Family::V6, 7)),
              (std::vector<std::string>{"[ff02::1%eth0]:7", "[ff02::1%br0]:7"}));
}

TEST(BroadcastTargets, NoInterfacesStillTheLimitedBroadcast) {
    EXPECT_EQ(labels(ask::broadcastTargets({}, Family::Any, 9999)), std::vector<std::string>{"255.255.255.255:9999"});
    EXPECT_TRUE(ask::broadcastTargets({}, Family::V6, 9999).empty());
}

TEST(BroadcastTargets, AddressesAndScopes) {
    std::vector<ask::Target> targets = ask::broadcastTargets(sampleHost(), Family::Any, 9999);
    ASSERT_EQ(targets.size(), 5u);
    const auto* limited = reinterpret_cast<const sockaddr_in*>(&targets[0].addr);
    EXPECT_EQ(limited->sin_family, AF_INET);
    EXPECT_EQ(limited->sin_addr.s_addr, htonl(INADDR_BROADCAST));
    EXPECT_EQ(ntohs(limited->sin_port), 9999);
    EXPECT_EQ(targets[0].length, sizeof(sockaddr_in));
    const auto* allNodes = reinterpret_cast<const sockaddr_in6*>(&targets[4].addr);
    EXPECT_EQ(allNodes->sin6_family, AF_INET6);
    EXPECT_EQ(allNodes->sin6_scope_id, 6u);
    EXPECT_EQ(targets[4].length, sizeof(sockaddr_in6));
    char text[INET6_ADDRSTRLEN];
    ::inet_ntop(AF_INET6, &allNodes->sin6_addr, text, sizeof text);
    EXPECT_STREQ(text, "ff02::1");
}

TEST(EndpointOf, NumericForms) {
    sockaddr_storage s{};
    auto* sin = reinterpret_cast<sockaddr_in*>(&s);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(9999);
    ::inet_pton(AF_INET, "192.0.2.7", &sin->sin_addr);
    EXPECT_EQ(ask::endpointOf(s), (ask::Endpoint{"192.0.2.7", 9999}));

    sockaddr_storage s6{};
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&s6);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(53);
    ::inet_pton(AF_INET6, "2001:db8:0:0:0:0:0:1", &sin6->sin6_addr);
    EXPECT_EQ(ask::endpointOf(s6), (ask::Endpoint{"2001:db8::1", 53}));
}

}  // namespace
