// A datagram's sender as the system hands it over, read back as address,
// port and log text: canned socket addresses of both families (an IPv4-only
// listening socket gets plain IPv4 ones, a dual-stack one IPv6 ones with a
// zone for link-local senders), and one real datagram on an IPv4 socket.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/address.h"
#include "sys/sys.h"

namespace {

Sender ipv4Sender(const char* ip, std::uint16_t port) {
    Sender s;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    EXPECT_EQ(::inet_pton(AF_INET, ip, &sin.sin_addr), 1) << ip;
    std::memcpy(&s.storage, &sin, sizeof sin);
    s.length = sizeof sin;
    return s;
}

Sender ipv6Sender(const char* ip, std::uint16_t port, std::uint32_t scope) {
    Sender s;
    sockaddr_in6 sin6{};
    sin6.sin6_family = AF_INET6;
    sin6.sin6_port = htons(port);
    sin6.sin6_scope_id = scope;
    EXPECT_EQ(::inet_pton(AF_INET6, ip, &sin6.sin6_addr), 1) << ip;
    std::memcpy(&s.storage, &sin6, sizeof sin6);
    s.length = sizeof sin6;
    return s;
}

// The loopback interface: its index and name ("lo" on Linux, "lo0" on macOS).
struct Loopback {
    unsigned index = 0;
    std::string name;
};

Loopback loopback() {
    for (const char* name : {"lo", "lo0"}) {
        if (unsigned index = ::if_nametoindex(name); index != 0) return {index, name};
    }
    return {};
}

TEST(SenderConversion, PortAddressAndTextOfBothFamilies) {
    Loopback lo = loopback();
    ASSERT_NE(lo.index, 0u) << "no loopback interface";
    // An index no interface has: the zone is then written as its number.
    constexpr std::uint32_t kNoInterface = 0x7ffffff0;
    char unused[IF_NAMESIZE];
    ASSERT_EQ(::if_indextoname(kNoInterface, unused), nullptr);

    struct Case {
        const char* what;
        Sender sender;
        std::uint16_t port;
        std::string ip;
        std::string text;
    } cases[] = {
        {"IPv4, a port whose two bytes differ", ipv4Sender("192.168.1.7", 50123), 50123, "192.168.1.7",
         "192.168.1.7:50123"},
        {"IPv4, low port", ipv4Sender("10.0.0.1", 1), 1, "10.0.0.1", "10.0.0.1:1"},
        {"IPv4, highest port", ipv4Sender("10.0.0.1", 65535), 65535, "10.0.0.1", "10.0.0.1:65535"},
        {"IPv4-mapped on the dual-stack socket", ipv6Sender("::ffff:192.168.1.7", 50123, 0), 50123, "192.168.1.7",
         "192.168.1.7:50123"},
        {"IPv6 without zone", ipv6Sender("fd00::2", 258, 0), 258, "fd00::2", "[fd00::2]:258"},
        {"link-local, zone of a known interface", ipv6Sender("fe80::1", 546, lo.index), 546, "fe80::1",
         "[fe80::1%" + lo.name + "]:546"},
        {"link-local, zone of no interface", ipv6Sender("fe80::1", 546, kNoInterface), 546, "fe80::1",
         "[fe80::1%" + std::to_string(kNoInterface) + "]:546"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(senderPort(c.sender), c.port);
        EXPECT_EQ(ipText(senderIP(c.sender)).view(), c.ip);
        EXPECT_EQ(senderEndpointText(c.sender).view(), c.text);
    }
}

// What the listening socket gets when it is IPv4 only: a datagram on
// 127.0.0.1 read with receiveDatagram, its sender read back.
TEST(SenderConversion, RealDatagramOnAnIPv4Socket) {
    auto boundLoopback = [](int fd) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
            return std::uint16_t{0};
        }
        return ntohs(at.sin_port);
    };
    int listener = ::socket(AF_INET, SOCK_DGRAM, 0);
    int client = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(listener, 0);
    ASSERT_GE(client, 0);
    // A datagram that does not come within two seconds fails the test
    // rather than holding it.
    timeval wait{2, 0};
    ASSERT_EQ(::setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait), 0);
    std::uint16_t listenerPort = boundLoopback(listener);
    std::uint16_t clientPort = boundLoopback(client);
    ASSERT_NE(listenerPort, 0);
    ASSERT_NE(clientPort, 0);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(listenerPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::sendto(client, "word", 4, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 4);

    char buffer[16];
    Sender sender;
    SystemResult<std::size_t> got = receiveDatagram(listener, buffer, sizeof buffer, sender);
    ASSERT_TRUE(got) << std::strerror(got.error().code);
    EXPECT_EQ(std::string(buffer, *got), "word");
    EXPECT_EQ(senderPort(sender), clientPort);
    EXPECT_EQ(ipText(senderIP(sender)).view(), "127.0.0.1");
    EXPECT_EQ(senderEndpointText(sender).view(), "127.0.0.1:" + std::to_string(clientPort));
    EXPECT_FALSE(isForgedMappedSender(sender));
    ::close(listener);
    ::close(client);
}

}  // namespace
