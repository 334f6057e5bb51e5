// The reply's source from the packet information of a request, on canned
// control messages as a dual-stack socket receives them: an IPv4 datagram
// carries IP_PKTINFO (destination and the kernel's local address for it)
// and an IPv4-mapped IPV6_PKTINFO; an IPv6 datagram only IPV6_PKTINFO. Each
// build reads the messages its form of the system calls asks for.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <optional>
#include <string>

#include "core/address.h"
#include "sys/sys.h"

namespace {

void addMessage(Sender& sender, int level, int type, const void* data, std::size_t size) {
    auto* c = reinterpret_cast<cmsghdr*>(sender.control + sender.controlLength);
    c->cmsg_level = level;
    c->cmsg_type = type;
    c->cmsg_len = CMSG_LEN(size);
    std::memcpy(CMSG_DATA(c), data, size);
    sender.controlLength += static_cast<socklen_t>(CMSG_SPACE(size));
}

// A request that came as IPv4 to `dest`; `local` is what the kernel names
// as the local address for it (the destination itself for unicast).
Sender ipv4Request(const char* dest, const char* local) {
    Sender sender;
    in_pktinfo info{};
    ::inet_pton(AF_INET, dest, &info.ipi_addr);
    ::inet_pton(AF_INET, local, &info.ipi_spec_dst);
    addMessage(sender, IPPROTO_IP, IP_PKTINFO, &info, sizeof info);
    in6_pktinfo info6{};
    ::inet_pton(AF_INET6, ("::ffff:" + std::string(dest)).c_str(), &info6.ipi6_addr);
    addMessage(sender, IPPROTO_IPV6, IPV6_PKTINFO, &info6, sizeof info6);
    return sender;
}

Sender ipv6Request(const char* dest) {
    Sender sender;
    in6_pktinfo info6{};
    ::inet_pton(AF_INET6, dest, &info6.ipi6_addr);
    addMessage(sender, IPPROTO_IPV6, IPV6_PKTINFO, &info6, sizeof info6);
    return sender;
}

std::string sourceText(const Sender& sender) {
    std::optional<IPAddress> source = replySourceFor(sender);
    return source ? std::string(ipText(*source).view()) : "system's choice";
}

TEST(ReplySourceFor, UnicastDestinationsOnlyAreNamed) {
    struct Case {
        const char* name;
        Sender request;
        std::string want;
    };
    const Case cases[] = {
        {"IPv4 unicast", ipv4Request("10.77.1.1", "10.77.1.1"), "10.77.1.1"},
        {"loopback alias", ipv4Request("127.0.0.2", "127.0.0.2"), "127.0.0.2"},
        {"limited broadcast", ipv4Request("255.255.255.255", "10.77.0.1"), "system's choice"},
        {"IPv4 multicast", ipv4Request("224.0.0.251", "10.77.0.1"), "system's choice"},
        {"IPv6 unicast", ipv6Request("fd00:50::100"), "fd00:50::100"},
        {"IPv6 link-local", ipv6Request("fe80::51"), "fe80::51"},
        {"IPv6 multicast", ipv6Request("ff02::1"), "system's choice"},
        {"no packet information", Sender{}, "system's choice"},
    };
    for (const Case& c : cases) EXPECT_EQ(sourceText(c.request), c.want) << c.name;
}

}  // namespace
