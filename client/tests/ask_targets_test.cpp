#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sys/discover.h"

namespace {

using ask::BroadcastInterface;
using ask::Family;

// Returns the address in network byte order, as in_addr holds it. The interface fields and the
// arguments of onLocalSubnet use the same form, so no value here goes through htonl first.
std::uint32_t ipv4(const char* text) {
    in_addr a{};
    ::inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

BroadcastInterface v4(const char* name, unsigned index, const char* address, const char* netmask, const char* broadcast,
                      bool up = true) {
    BroadcastInterface i;
    i.name = name;
    i.index = index;
    i.up = up;
    i.canBroadcast = true;
    i.canMulticast = true;
    i.family = AF_INET;
    i.address = ipv4(address);
    i.netmask = ipv4(netmask);
    if (broadcast) i.givenBroadcast = ipv4(broadcast);
    return i;
}

// Sets no IPv6 address: the link's index and name are enough to build an ff02::1 target.
// sampleHostWithIPv6 fills in address6 where a test has to recognise the host's own address.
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
    if (family == AF_INET) {
        i.address = ipv4("127.0.0.1");
        i.netmask = ipv4("255.0.0.0");
    }
    return i;
}

// Keeps the order and any repeats, so comparing the result also checks the sequence of the targets
// and that duplicates are gone.
std::vector<std::string> labels(const std::vector<ask::Target>& targets) {
    std::vector<std::string> out;
    for (const ask::Target& t : targets) out.push_back(t.label);
    return out;
}

// lo, eth0 with two subnets, a down interface, a point-to-point link
// without broadcast, and br0 whose broadcast address repeats eth0's.
std::vector<BroadcastInterface> sampleHost() {
    BroadcastInterface tun = v4("tun0", 5, "10.8.0.2", "255.255.255.255", nullptr);
    tun.canBroadcast = false;
    tun.canMulticast = false;
    BroadcastInterface tun6 = v6("tun0", 5);
    tun6.canMulticast = false;
    return {loopback(AF_INET),
            v4("eth0", 2, "192.0.2.10", "255.255.255.0", "192.0.2.255"),
            v4("eth0", 2, "198.51.100.10", "255.255.255.0", "198.51.100.255"),
            v4("wlan0", 3, "203.0.113.5", "255.255.255.0", "203.0.113.255", false),
            tun,
            v4("br0", 6, "192.0.2.20", "255.255.255.0", "192.0.2.255"),
            loopback(AF_INET6),
            v6("eth0", 2),
            v6("eth0", 2),
            v6("wlan0", 3, false),
            tun6,
            v6("br0", 6)};
}

TEST(BroadcastTargets, BothFamilies) {
    EXPECT_EQ(labels(ask::broadcastTargets(sampleHost(), Family::Both, 9999)),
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
    EXPECT_EQ(labels(ask::broadcastTargets({}, Family::Both, 9999)), std::vector<std::string>{"255.255.255.255:9999"});
    // The limited broadcast needs no interface, but ff02::1 has to name a link, so IPv6 without
    // interfaces gives an empty list.
    EXPECT_TRUE(ask::broadcastTargets({}, Family::V6, 9999).empty());
}

TEST(BroadcastTargets, AddressesAndScopes) {
    std::vector<ask::Target> targets = ask::broadcastTargets(sampleHost(), Family::Both, 9999);
    // Fatal on a mismatch, because elements 0 and 4 are read below.
    ASSERT_EQ(targets.size(), 5u);
    const auto* limited = reinterpret_cast<const sockaddr_in*>(&targets[0].addr);
    EXPECT_EQ(limited->sin_family, AF_INET);
    EXPECT_EQ(limited->sin_addr.s_addr, htonl(INADDR_BROADCAST));
    EXPECT_EQ(ntohs(limited->sin_port), 9999);
    // The length is that of the family's own structure, not of the larger sockaddr_storage that
    // holds it.
    EXPECT_EQ(targets[0].length, sizeof(sockaddr_in));
    const auto* allNodes = reinterpret_cast<const sockaddr_in6*>(&targets[4].addr);
    EXPECT_EQ(allNodes->sin6_family, AF_INET6);
    // 6 is br0's index in sampleHost. The group address is the same on every link, so the scope
    // alone says which link is asked.
    EXPECT_EQ(allNodes->sin6_scope_id, 6u);
    EXPECT_EQ(targets[4].length, sizeof(sockaddr_in6));
    char text[INET6_ADDRSTRLEN];
    ::inet_ntop(AF_INET6, &allNodes->sin6_addr, text, sizeof text);
    EXPECT_STREQ(text, "ff02::1");
}

// Family 0 in the source means that none was chosen, shown here as "any". Otherwise the address is
// returned without its port.
std::string sourceOf(const ask::Target& t) {
    if (t.source.ss_family == 0) return "any";
    return ask::endpointOf(t.source).address;
}

TEST(BroadcastTargets, OneInterfaceFromItsAddresses) {
    std::vector<ask::Target> targets = ask::broadcastTargets(sampleHost(), Family::Both, 9999, "eth0");
    EXPECT_EQ(labels(targets),
              (std::vector<std::string>{"192.0.2.255:9999", "198.51.100.255:9999", "[ff02::1%eth0]:9999"}));
    std::vector<std::string> sources;
    for (const ask::Target& t : targets) sources.push_back(sourceOf(t));
    // Each IPv4 target carries the interface's address on that same subnet. The IPv6 target has no
    // source, since its scope already fixes the link.
    EXPECT_EQ(sources, (std::vector<std::string>{"192.0.2.10", "198.51.100.10", "any"}));
    // br0 shares eth0's broadcast address but is asked from its own.
    targets = ask::broadcastTargets(sampleHost(), Family::V4, 9999, "br0");
    ASSERT_EQ(labels(targets), std::vector<std::string>{"192.0.2.255:9999"});
    EXPECT_EQ(sourceOf(targets[0]), "192.0.2.20");
    // Without a broadcast address or link there is nothing to ask there.
    EXPECT_TRUE(ask::broadcastTargets(sampleHost(), Family::Both, 9999, "tun0").empty());
    EXPECT_TRUE(ask::broadcastTargets(sampleHost(), Family::Both, 9999, "wlan0").empty());
    // A down interface and an unknown name both give an empty list; unsentReason is what tells the
    // two apart for the user.
    EXPECT_TRUE(ask::broadcastTargets(sampleHost(), Family::Both, 9999, "nope").empty());
}

// What the system gives as an address's broadcast address, and what is
// asked: glibc's getifaddrs gives the address itself for one added without
// a broadcast address (`ip addr add 10.40.0.7/24 dev X`).
TEST(SubnetBroadcast, FromTheAddressWhereTheSystemGivesNone) {
    struct Case {
        const char* address;
        const char* netmask;
        const char* given;  // nullptr: none
        const char* broadcast;
    } cases[] = {
        {"192.0.2.10", "255.255.255.0", "192.0.2.255", "192.0.2.255"},
        {"192.168.1.10", "255.255.255.0", "192.168.1.127", "192.168.1.127"},  // the kernel's, though odd
        {"10.40.0.7", "255.255.255.0", "10.40.0.7", "10.40.0.255"},
        {"10.40.0.7", "255.255.255.0", nullptr, "10.40.0.255"},
        {"10.40.0.7", "255.255.255.0", "0.0.0.0", "10.40.0.255"},
        {"10.40.0.7", "255.255.0.0", "10.40.0.7", "10.40.255.255"},
        {"10.1.2.3", "255.0.0.0", "10.1.2.3", "10.255.255.255"},
        {"10.0.0.1", "255.255.255.252", "10.0.0.1", "10.0.0.3"},
        {"10.0.0.0", "255.255.255.254", "10.0.0.0", nullptr},  // /31: two peers, no broadcast
        {"10.0.0.1", "255.255.255.254", nullptr, nullptr},
        {"10.0.0.5", "255.255.255.255", "10.0.0.5", nullptr},
        {"10.0.0.5", "255.255.255.255", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        std::optional<std::uint32_t> given;
        if (c.given) given = ipv4(c.given);
        std::optional<std::uint32_t> expected;
        if (c.broadcast) expected = ipv4(c.broadcast);
        EXPECT_EQ(ask::subnetBroadcast(ipv4(c.address), ipv4(c.netmask), given), expected)
            << c.address << "/" << c.netmask << " given " << (c.given ? c.given : "none");
    }
}

// Auto gives IPv4 only when an interface that is up, is not loopback and matches the name, if one
// is given, has an IPv4 broadcast address; otherwise it gives IPv6. An explicit choice is returned
// unchanged, even when the interfaces do not suit it.
TEST(BroadcastFamily, IPv6OnlyWithoutAnIPv4BroadcastAddress) {
    BroadcastInterface tun = v4("tun0", 5, "10.8.0.2", "255.255.255.255", nullptr);
    tun.canBroadcast = false;
    // Differs from eth below only in being down, so that case depends on the up flag alone.
    BroadcastInterface down = v4("eth0", 2, "192.0.2.10", "255.255.255.0", "192.0.2.255", false);
    BroadcastInterface eth = v4("eth0", 2, "192.0.2.10", "255.255.255.0", "192.0.2.255");
    struct Case {
        const char* what;
        Family requested;
        std::vector<BroadcastInterface> interfaces;
        const char* interfaceName;
        Family family;
    } cases[] = {
        {"an IPv4 subnet", Family::Auto, {loopback(AF_INET), eth, v6("eth0", 2)}, "", Family::V4},
        {"loopback only", Family::Auto, {loopback(AF_INET), loopback(AF_INET6)}, "", Family::V6},
        {"IPv6 only", Family::Auto, {loopback(AF_INET), v6("eth0", 2)}, "", Family::V6},
        {"point-to-point IPv4", Family::Auto, {tun, v6("eth0", 2)}, "", Family::V6},
        {"interface down", Family::Auto, {down, v6("wlan0", 3)}, "", Family::V6},
        {"no list", Family::Auto, {}, "", Family::V6},
        {"the named interface has IPv4", Family::Auto, {eth, v6("wlan0", 3)}, "eth0", Family::V4},
        {"the named interface has none", Family::Auto, {eth, v6("wlan0", 3)}, "wlan0", Family::V6},
        {"-4 stays", Family::V4, {v6("eth0", 2)}, "", Family::V4},
        {"-6 stays", Family::V6, {eth}, "", Family::V6},
        {"both stay", Family::Both, {eth}, "", Family::Both},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ask::broadcastFamily(c.requested, c.interfaces, c.interfaceName), c.family) << c.what;
    }
}

TEST(OnLocalSubnet, Samples) {
    struct Case {
        const char* address;
        bool onSubnet;
    } cases[] = {
        {"192.0.2.10", true},  // this host's own address
        {"192.0.2.1", true},  {"192.0.2.255", true}, {"198.51.100.77", true},
        {"127.0.0.1", true},  // loopback counts: a responder on this host
        {"127.5.5.5", true},  {"192.0.3.1", false},  {"203.0.113.5", false},  // wlan0 is down
        {"10.8.0.2", true},                                                   // a /32 holds its own address only
        {"10.8.0.1", false},  {"0.0.0.0", false},    {"255.255.255.255", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ask::onLocalSubnet(ipv4(c.address), sampleHost()), c.onSubnet) << c.address;
    }
    EXPECT_FALSE(ask::onLocalSubnet(ipv4("192.0.2.10"), {}));
}

sockaddr_storage socketAddress(const char* text, unsigned scope = 0) {
    sockaddr_storage s{};
    if (::inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in&>(s).sin_addr) == 1) {
        s.ss_family = AF_INET;
    } else {
        auto& sin6 = reinterpret_cast<sockaddr_in6&>(s);
        ::inet_pton(AF_INET6, text, &sin6.sin6_addr);
        sin6.sin6_family = AF_INET6;
        sin6.sin6_scope_id = scope;
    }
    return s;
}

TEST(OriginOf, HostOrInterface) {
    std::vector<ask::Target> broadcast = ask::broadcastTargets(sampleHost(), Family::Both, 9999);
    ask::Target h1, h2;
    h1.addr = socketAddress("192.0.2.7");
    h1.host = 1;
    h2.addr = socketAddress("2001:db8::7");
    h2.host = 2;
    std::vector<ask::Target> unicast = {h1, h2};
    struct Case {
        const char* from;
        unsigned scope;
        const std::vector<ask::Target>* targets;
        unsigned origin;
    } cases[] = {
        {"192.0.2.7", 0, &broadcast, 2},     // eth0's subnet (listed before br0)
        {"198.51.100.1", 0, &broadcast, 2},  // eth0's second subnet
        {"fe80::1", 6, &broadcast, 6},       // the scope is the interface
        {"203.0.113.9", 0, &broadcast, 0},   // wlan0 is down
        {"127.0.0.1", 0, &broadcast, 0},     // loopback is no link
        {"2001:db8::9", 0, &broadcast, 0},   //
        {"192.0.2.7", 0, &unicast, 1},       // the host asked at that address
        {"2001:db8::7", 0, &unicast, 2},     //
        {"192.0.2.8", 0, &unicast, 2},       // another address: its interface
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ask::originOf(socketAddress(c.from, c.scope), *c.targets, sampleHost()), c.origin) << c.from;
    }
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
    // The zeros are shortened to "::", and with a scope of 0 no "%" part is added.
    EXPECT_EQ(ask::endpointOf(s6), (ask::Endpoint{"2001:db8::1", 53}));
}

// The key that bounds the junk warnings per source tells each source
// address and port apart, in both families.
TEST(SourceKeyOf, OneKeyPerSource) {
    auto withPort = [](const char* address, std::uint16_t port) {
        sockaddr_storage s = socketAddress(address);
        if (s.ss_family == AF_INET) {
            reinterpret_cast<sockaddr_in&>(s).sin_port = htons(port);
        } else {
            reinterpret_cast<sockaddr_in6&>(s).sin6_port = htons(port);
        }
        return s;
    };
    const struct {
        const char* a;
        std::uint16_t aPort;
        const char* b;
        std::uint16_t bPort;
        bool same;
    } cases[] = {
        {"192.0.2.7", 9999, "192.0.2.7", 9999, true},         {"192.0.2.7", 9999, "192.0.2.8", 9999, false},
        {"192.0.2.7", 9999, "192.0.2.7", 9998, false},        {"2001:db8::7", 9999, "2001:db8::7", 9999, true},
        {"2001:db8::7", 9999, "2001:db8::8", 9999, false},    {"2001:db8::7", 9999, "2001:db8::7", 9998, false},
        {"::ffff:192.0.2.7", 9999, "192.0.2.7", 9999, false},  // the same bytes in another family
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ask::sourceKeyOf(withPort(c.a, c.aPort)) == ask::sourceKeyOf(withPort(c.b, c.bPort)), c.same)
            << c.a << " port " << c.aPort << ", " << c.b << " port " << c.bPort;
    }
}

// sampleHost with an IPv6 address on eth0.
std::vector<BroadcastInterface> sampleHostWithIPv6() {
    std::vector<BroadcastInterface> host = sampleHost();
    BroadcastInterface eth0 = v6("eth0", 2);
    in6_addr a{};
    ::inet_pton(AF_INET6, "2001:db8::10", &a);
    std::memcpy(eth0.address6.data(), a.s6_addr, 16);
    host.push_back(eth0);
    return host;
}

// Broadcast addresses are asked without a connection; everything else on
// a socket connected to it.
TEST(IsBroadcastAddress, Samples) {
    struct Case {
        const char* address;
        bool broadcast;
    } cases[] = {
        {"255.255.255.255", true}, {"192.0.2.255", true},  {"198.51.100.255", true}, {"224.0.0.1", true},
        {"239.1.2.3", true},       {"ff02::1", true},      {"192.0.2.10", false},    {"127.0.0.1", false},
        {"10.8.0.255", false},     {"203.0.113.7", false}, {"::1", false},           {"2001:db8::10", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ask::isBroadcastAddress(socketAddress(c.address), sampleHost()), c.broadcast) << c.address;
    }
    std::vector<ask::Target> targets(2);
    targets[0].addr = socketAddress("192.0.2.255");
    targets[1].addr = socketAddress("192.0.2.7");
    ask::markConnected(targets, sampleHost(), false);
    EXPECT_FALSE(targets[0].connected);
    EXPECT_TRUE(targets[1].connected);
    // The same vector is marked again, so the second target must go from connected back to
    // unconnected: the flag is written both ways, not only set.
    ask::markConnected(targets, sampleHost(), true);  // -b
    EXPECT_FALSE(targets[1].connected);
}

// Addresses added without a broadcast address, as each interface list
// holds them: the subnet's broadcast address is asked, over every interface
// and over the one named, and is taken as one in a HOST; the address
// itself is no broadcast address.
std::vector<BroadcastInterface> hostWithoutBroadcasts() {
    return {loopback(AF_INET), v4("lab0", 2, "10.40.0.7", "255.255.255.0", "10.40.0.7"),
            v4("lab1", 3, "10.41.0.7", "255.255.255.0", nullptr),
            v4("lab2", 4, "10.42.0.0", "255.255.255.254", "10.42.0.0"),
            v4("lab3", 5, "10.43.0.5", "255.255.255.255", "10.43.0.5")};
}

TEST(BroadcastTargets, SubnetOfAnAddressWithoutBroadcast) {
    EXPECT_EQ(labels(ask::broadcastTargets(hostWithoutBroadcasts(), Family::V4, 9999)),
              (std::vector<std::string>{"255.255.255.255:9999", "10.40.0.255:9999", "10.41.0.255:9999"}));
    std::vector<ask::Target> targets = ask::broadcastTargets(hostWithoutBroadcasts(), Family::V4, 9999, "lab0");
    ASSERT_EQ(labels(targets), std::vector<std::string>{"10.40.0.255:9999"});
    EXPECT_EQ(sourceOf(targets[0]), "10.40.0.7");
    EXPECT_TRUE(ask::broadcastTargets(hostWithoutBroadcasts(), Family::V4, 9999, "lab2").empty());
    EXPECT_TRUE(ask::broadcastTargets(hostWithoutBroadcasts(), Family::V4, 9999, "lab3").empty());

    std::vector<BroadcastInterface> host = hostWithoutBroadcasts();
    EXPECT_EQ(ask::broadcastFamily(Family::Auto, {host[0], host[1]}, ""), Family::V4);
    EXPECT_EQ(ask::broadcastFamily(Family::Auto, host, "lab1"), Family::V4);
    EXPECT_EQ(ask::broadcastFamily(Family::Auto, {host[0], host[3], host[4]}, ""), Family::V6);

    struct Case {
        const char* address;
        bool broadcast;
    } cases[] = {
        {"10.40.0.255", true}, {"10.41.0.255", true}, {"10.40.0.7", false}, {"10.41.0.7", false},
        {"10.42.0.0", false},  {"10.42.0.1", false},  {"10.43.0.5", false}, {"10.43.0.255", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ask::isBroadcastAddress(socketAddress(c.address), host), c.broadcast) << c.address;
    }
}

// A loopback address means the responder's own host: usable only when that
// host is this one.
TEST(PlacementOf, LoopbackOnlyFromThisHost) {
    using ask::Placement;
    struct Case {
        const char* announced;
        const char* from;
        Placement placement;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", Placement::OnSubnet},
        {"127.0.0.1", "127.0.0.66", Placement::OnSubnet},
        {"127.0.0.1", "::1", Placement::OnSubnet},
        {"127.0.0.1", "192.0.2.10", Placement::OnSubnet},    // this host's eth0
        {"127.0.0.1", "2001:db8::10", Placement::OnSubnet},  // this host's eth0
        {"127.0.0.1", "192.0.2.7", Placement::ForeignLoopback},
        {"127.0.1.1", "192.0.2.7", Placement::ForeignLoopback},
        {"127.0.0.1", "fe80::7", Placement::ForeignLoopback},
        {"127.0.0.1", "2001:db8::7", Placement::ForeignLoopback},
        {"192.0.2.7", "192.0.2.7", Placement::OnSubnet},
        {"192.168.77.1", "2001:db8::7", Placement::OffSubnet},
    };
    for (const Case& c : cases) {
        ask::Reply reply{c.announced, 8080};
        EXPECT_EQ(ask::placementOf(reply, socketAddress(c.from), sampleHostWithIPv6()), c.placement)
            << c.announced << " from " << c.from;
    }
    // Without the interface list nothing can be told against the responder.
    EXPECT_EQ(ask::placementOf(ask::Reply{"127.0.0.1", 80}, socketAddress("192.0.2.7"), {}), Placement::OnSubnet);
}

TEST(UnsentReason, Samples) {
    auto options = [](std::vector<ask::HostPort> hosts, std::string interface) {
        ask::Options o;
        o.hosts = std::move(hosts);
        o.interface = std::move(interface);
        return o;
    };
    // Over IPv4 this host still has one target, the limited broadcast, but over IPv6 none; hence
    // anyTarget is true in one of its cases and false in the other.
    std::vector<BroadcastInterface> loopbackOnly = {loopback(AF_INET), loopback(AF_INET6)};
    struct Case {
        ask::Options options;
        Family family;
        std::vector<BroadcastInterface> interfaces;
        bool anyTarget;
        const char* reason;
    } cases[] = {
        {options({{"h", {}}}, ""), Family::Auto, sampleHost(), false, "no host could be resolved"},
        {options({{"h", {}}}, ""), Family::Auto, sampleHost(), true, "every send failed"},
        {options({}, "eth\x1b"), Family::V4, sampleHost(), false, "there is no interface \"eth\\x1B\""},
        {options({}, "tun0"), Family::V4, sampleHost(), false,
         "the interface \"tun0\" is down or has no address to broadcast to"},
        {options({}, ""), Family::V4, loopbackOnly, true,
         "no interface besides loopback is up with an IPv4 broadcast address, and 255.255.255.255 has no route"},
        {options({}, ""), Family::V6, loopbackOnly, false,
         "no interface besides loopback is up with IPv6 and multicast"},
        {options({}, ""), Family::V4, sampleHost(), true, "every send failed"},
    };
    for (const Case& c : cases) {
        // Hosts given on the command line take the interfaces out of the message. Without them the
        // text goes from an unknown name, to a named but unusable interface, to a host with no
        // usable link, and a failed send is blamed only when a suitable interface exists. The
        // escape byte in a name must come out as visible \x1B.
        EXPECT_EQ(ask::unsentReason(c.options, c.family, c.interfaces, c.anyTarget), c.reason);
    }
}

}  // namespace
