// Requests whose source no unicast host can have, written with raw sockets
// from a client namespace: IPv6 packets with IPv4-mapped sources (which the
// dual-stack socket would otherwise take for IPv4 senders), unspecified and
// multicast sources, port 0, and over IPv4 a subnet broadcast source and
// broadcast addresses configured apart from the prefix's. None
// may draw a reply, a probe or a console line; an unknown word from such a
// source draws no log line either; real IPv4 and IPv6 senders are still
// answered, those whose address ends in binary 11 among them. Needs root
// and `ip netns`.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/address.h"
#include "harness.h"
#include "sys/platform.h"
#include "sys/sys.h"

namespace {

using namespace e2e;
using namespace testsupport;
using Bytes = std::vector<std::uint8_t>;

const std::string kSeparator = std::string(50, '-') + "\n";
constexpr std::uint16_t kResponderPort = 9999;

// The warning, after its time stamp, for the first request of a minute from
// a sender that cannot be answered (the rest are only counted).
std::string firstUnrepliableLine(const std::string& from) {
    return "⚠️ 已忽略 1 个来自不可回复地址的请求（伪造的 IPv4 映射源、IPv4 兼容地址、广播、组播、未指定地址或端口 0），最近一个来自 " +
           from + "\n";
}

std::uint16_t checksum(const Bytes& bytes) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) sum += (bytes[i] << 8) | bytes[i + 1];
    if (bytes.size() % 2 != 0) sum += bytes.back() << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    std::uint16_t folded = static_cast<std::uint16_t>(~sum);
    return folded == 0 ? 0xFFFF : folded;
}

void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

Bytes udpHeader(std::uint16_t sourcePort, std::uint16_t destPort, const std::string& payload) {
    Bytes udp(8 + payload.size());
    put16(udp, 0, sourcePort);
    put16(udp, 2, destPort);
    put16(udp, 4, static_cast<std::uint16_t>(udp.size()));
    std::memcpy(udp.data() + 8, payload.data(), payload.size());
    return udp;
}

// A whole IPv6 packet: header, UDP header with its checksum, payload.
Bytes ipv6Packet(const in6_addr& source, std::uint16_t sourcePort, const in6_addr& dest, const std::string& payload) {
    Bytes udp = udpHeader(sourcePort, kResponderPort, payload);
    Bytes pseudo(40);
    std::memcpy(pseudo.data(), &source, 16);
    std::memcpy(pseudo.data() + 16, &dest, 16);
    put16(pseudo, 34, static_cast<std::uint16_t>(udp.size()));
    pseudo[39] = IPPROTO_UDP;
    pseudo.insert(pseudo.end(), udp.begin(), udp.end());
    put16(udp, 6, checksum(pseudo));

    Bytes packet(40 + udp.size());
    packet[0] = 0x60;
    put16(packet, 4, static_cast<std::uint16_t>(udp.size()));
    packet[6] = IPPROTO_UDP;
    packet[7] = 64;
    std::memcpy(packet.data() + 8, &source, 16);
    std::memcpy(packet.data() + 24, &dest, 16);
    std::copy(udp.begin(), udp.end(), packet.begin() + 40);
    return packet;
}

// A whole IPv4 packet; the kernel fills in the header checksum.
Bytes ipv4Packet(in_addr source, std::uint16_t sourcePort, in_addr dest, const std::string& payload) {
    Bytes udp = udpHeader(sourcePort, kResponderPort, payload);
    Bytes pseudo(12);
    std::memcpy(pseudo.data(), &source, 4);
    std::memcpy(pseudo.data() + 4, &dest, 4);
    pseudo[9] = IPPROTO_UDP;
    put16(pseudo, 10, static_cast<std::uint16_t>(udp.size()));
    pseudo.insert(pseudo.end(), udp.begin(), udp.end());
    put16(udp, 6, checksum(pseudo));

    Bytes packet(20);
    packet[0] = 0x45;
    put16(packet, 2, static_cast<std::uint16_t>(20 + udp.size()));
    packet[8] = 64;
    packet[9] = IPPROTO_UDP;
    std::memcpy(packet.data() + 12, &source, 4);
    std::memcpy(packet.data() + 16, &dest, 4);
    packet.insert(packet.end(), udp.begin(), udp.end());
    return packet;
}

in6_addr v6(const char* text) {
    in6_addr a{};
    EXPECT_EQ(inet_pton(AF_INET6, text, &a), 1) << text;
    return a;
}

in_addr v4(const char* text) {
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
    return a;
}

// Sends raw packets (with the IP header written here) from the current
// namespace; IPPROTO_RAW sockets take the header as given.
bool sendRaw(int family, const Bytes& packet, const sockaddr* to, socklen_t toLength) {
    int fd = ::socket(family, SOCK_RAW, IPPROTO_RAW);
    if (fd < 0) return false;
    bool sent = ::sendto(fd, packet.data(), packet.size(), 0, to, toLength) == static_cast<ssize_t>(packet.size());
    ::close(fd);
    return sent;
}

// A UDP socket that reports whatever reaches it.
class Catcher {
public:
    Catcher(int family, const char* address, std::uint16_t port, const char* group = nullptr)
        : error_(open(family, address, port, group)) {}
    ~Catcher() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Empty when the socket is ready, else the step that failed and why.
    const std::string& error() const { return error_; }
    // Datagrams waiting now, without waiting for more.
    int waiting() const {
        int count = 0;
        char buffer[64];
        while (::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) >= 0 && count < 100) ++count;
        return count;
    }

private:
    static std::string failed(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

    std::string open(int family, const char* address, std::uint16_t port, const char* group) {
        fd_ = ::socket(family, SOCK_DGRAM, 0);
        if (fd_ < 0) return failed("socket");
        int on = 1;
        if (family == AF_INET6) {
            int off = 0;
            if (::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) return failed("IPV6_V6ONLY");
            sockaddr_in6 sin6{};
            sin6.sin6_family = AF_INET6;
            sin6.sin6_port = htons(port);
            inet_pton(AF_INET6, address, &sin6.sin6_addr);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&sin6), sizeof sin6) != 0) return failed("bind");
            return "";
        }
        if (::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return failed("SO_BROADCAST");
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(port);
        inet_pton(AF_INET, address, &sin.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) return failed("bind");
        if (group == nullptr) return "";
        // Joined on the client's own address, 10.9.0.2.
        ip_mreq join{};
        inet_pton(AF_INET, group, &join.imr_multiaddr);
        inet_pton(AF_INET, "10.9.0.2", &join.imr_interface);
        if (::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) {
            return failed("IP_ADD_MEMBERSHIP");
        }
        return "";
    }

    int fd_ = -1;
    std::string error_;
};

class ForgedSenders : public NetnsResponderTest {};

TEST_F(ForgedSenders, GetNoReplyNoProbeNoConsoleLineWhileRealSendersAreAnswered) {
    std::string server = namespaces_.add("srv");
    std::string client = namespaces_.add("cli");
    addVeth({server, "eth0", {"10.9.0.1/24 broadcast 10.9.0.255", "fd00::1/64"}},
            {client, "eth0", {"10.9.0.2/24 broadcast 10.9.0.255", "fd00::2/64"}});
    // A default route, so replies to broadcast and multicast sources would
    // have a way out, as on a LAN host.
    run(ip(server) + "route add default dev eth0");

    constexpr std::uint16_t kVictimPort = 5353;
    std::unique_ptr<Catcher> localVictim, serverAny, clientBroadcast, clientV6;
    inNetns(server, [&] {
        localVictim = std::make_unique<Catcher>(AF_INET, "127.0.0.1", kVictimPort);
        serverAny = std::make_unique<Catcher>(AF_INET6, "::", kVictimPort + 1);
    });
    inNetns(client, [&] {
        clientBroadcast = std::make_unique<Catcher>(AF_INET, "0.0.0.0", kVictimPort + 1, "224.0.0.1");
        clientV6 = std::make_unique<Catcher>(AF_INET6, "::", kVictimPort + 2);
    });
    ASSERT_TRUE(localVictim && serverAny && clientBroadcast && clientV6);
    for (const Catcher* c : {localVictim.get(), serverAny.get(), clientBroadcast.get(), clientV6.get()}) {
        ASSERT_EQ(c->error(), "");
    }

    std::vector<std::string> startup = startResponderIn(server, kResponderPort);
    ASSERT_TRUE(service_);
    ASSERT_FALSE(startup.empty());
    ASSERT_EQ(startup.back(), kSeparator) << responder_->stderrText();

    struct Forged {
        const char* source;
        std::uint16_t port;
    };
    const Forged forged6[] = {
        {"::ffff:127.0.0.1", kVictimPort},            // a UDP service of the server itself
        {"::ffff:255.255.255.255", kVictimPort + 1},  // every host of the LAN
        {"::ffff:10.9.0.255", kVictimPort + 1},       // the subnet's broadcast
        {"::ffff:224.0.0.1", kVictimPort + 1},        // all hosts, multicast
        {"::", kVictimPort + 1},                      // unspecified: Linux sends to itself
        {"::10.9.0.2", kVictimPort + 2},              // IPv4-compatible: deprecated, never a sender
        {"fd00::2", 0},                               // port 0
    };
    std::vector<std::pair<int, Bytes>> packets;
    in6_addr to6 = v6("fd00::1");
    // First a word that is not in the table, from a sender that would be
    // refused: it is ignored before its sender is looked at, so the refused
    // line below names only the known word's sender.
    packets.emplace_back(AF_INET6, ipv6Packet(v6("fd00::2"), 0, to6, "nope"));
    for (const Forged& f : forged6) packets.emplace_back(AF_INET6, ipv6Packet(v6(f.source), f.port, to6, "web"));
    in_addr to4 = v4("10.9.0.1");
    for (const Forged& f : {Forged{"10.9.0.255", kVictimPort + 1}, Forged{"10.9.0.2", 0}}) {
        packets.emplace_back(AF_INET, ipv4Packet(v4(f.source), f.port, to4, "web"));
    }
    auto send = [&](std::size_t from, std::size_t to) {
        bool allSent = true;
        inNetns(client, [&] {
            sockaddr_in6 dest6{};
            dest6.sin6_family = AF_INET6;
            dest6.sin6_addr = to6;
            sockaddr_in dest4{};
            dest4.sin_family = AF_INET;
            dest4.sin_addr = to4;
            for (std::size_t i = from; i < to; ++i) {
                bool six = packets[i].first == AF_INET6;
                allSent = sendRaw(packets[i].first, packets[i].second,
                                  six ? reinterpret_cast<sockaddr*>(&dest6) : reinterpret_cast<sockaddr*>(&dest4),
                                  six ? sizeof dest6 : sizeof dest4) &&
                          allSent;
            }
        });
        return allSent;
    };

    // The first is logged at once, the rest of the minute only counted.
    ASSERT_TRUE(send(0, 2)) << "raw sockets in the client namespace";
    std::vector<std::string> logged = responder_->stderrLines(1, 3000ms);
    ASSERT_EQ(logged.size(), 1u) << responder_->stderrText();
    ASSERT_GT(logged[0].size(), 20u);
    EXPECT_EQ(logged[0].substr(20), firstUnrepliableLine("127.0.0.1:" + std::to_string(kVictimPort)));
    ASSERT_TRUE(send(2, packets.size()));

    // Real senders after them: their replies show the forged ones were read.
    std::string expected = "SERVER_IP:10.9.0.1:" + std::to_string(service_->port());
    for (const char* to : {"10.9.0.1", "fd00::1"}) {
        std::unique_ptr<UdpClient> asker;
        inNetns(client, [&] { asker = std::make_unique<UdpClient>(to); });
        ASSERT_TRUE(asker);
        asker->send(kResponderPort, "web");
        EXPECT_EQ(asker->receive(3000ms).value_or("no reply"), expected) << "asking " << to;
    }

    EXPECT_EQ(localVictim->waiting(), 0) << "a reply reached 127.0.0.1 on the server";
    EXPECT_EQ(serverAny->waiting(), 0) << "a reply reached the server itself";
    EXPECT_EQ(clientBroadcast->waiting(), 0) << "a reply went out as broadcast or multicast";
    EXPECT_EQ(clientV6->waiting(), 0);
    EXPECT_EQ(service_->acceptAll(500ms), 2) << "one probe per real sender, none for the forged ones";

    std::vector<std::string> answered = responder_->stdoutLines(startup.size() + 2, 5000ms);
    answered.erase(answered.begin(), answered.begin() + static_cast<long>(startup.size()));
    ASSERT_EQ(answered.size(), 2u) << responder_->stdoutText();
    EXPECT_EQ(answered[0],
              "📡 收到来自 10.9.0.2 的有效请求 [web] -> 选择回包 IP: 10.9.0.1，返回地址: " + expected + "\n");
    EXPECT_EQ(answered[1],
              "📡 收到来自 fd00::2 的有效请求 [web] -> 选择回包 IP: 10.9.0.1，返回地址: " + expected + "\n");

    EXPECT_EQ(responder_->stderrLines(2, 200ms).size(), 1u) << responder_->stderrText();
}

// Two links' worth of broadcast addresses on one server interface: a /24
// with `brd 192.168.1.127` (the shape seen on real hosts) and one with `brd
// 10.40.0.100`, which does not end in binary 11. The client holds addresses
// of both subnets that end in binary 11 (.3, .7) and the same broadcast
// addresses, so it receives what the server would broadcast there.
class ConfiguredBroadcast : public NetnsResponderTest {
protected:
    void SetUp() override {
        NetnsResponderTest::SetUp();
        if (IsSkipped()) return;
        server_ = namespaces_.add("bsrv");
        client_ = namespaces_.add("bcli");
        addVeth({server_, "eth0", {"192.168.1.20/24 brd 192.168.1.127", "10.40.0.1/24 brd 10.40.0.100"}},
                {client_, "eth0", {"192.168.1.3/24 brd 192.168.1.127", "10.40.0.7/24 brd 10.40.0.100"}});
        // A link that is down holds no routes; the broadcast of its prefix
        // is still this host's.
        addVeth({.netns = server_, .name = "wan", .addresses = {"172.16.5.1/24 brd +"}, .up = false},
                {.netns = server_, .name = "wan-peer", .up = false});
    }

    std::string server_, client_;
};

// The sender check's own call, on the route toward each sender.
TEST_F(ConfiguredBroadcast, EveryBroadcastAddressOfThisHostIsOneAndNoHonestSenderIs) {
    struct Case {
        const char* sender;
        bool broadcast;
    } cases[] = {
        {"192.168.1.127", true},                          // configured, ends in binary 11
        {"192.168.1.255", true},                          // the prefix's, beside the configured one
        {"10.40.0.100", true},                            // configured, ends in binary 00
        {"10.40.0.255", true},   {"172.16.5.255", true},  // of a link that is down
        {"192.168.1.3", false},                           // honest senders that end in binary 11
        {"192.168.1.7", false},  {"192.168.1.11", false}, {"10.40.0.3", false},
        {"10.40.0.7", false},    {"10.40.0.99", false},   {"192.168.1.20", false},  // this host itself
        {"172.16.5.3", false},   {"203.0.113.3", false},                            // no route at all
    };
    for (const Case& c : cases) {
        bool broadcast = !c.broadcast;
        // The listing alone, where the form reads it without a route's
        // answer: every sender on the portable form, those ending in binary
        // 11 on Linux.
        std::optional<bool> listed;
        ASSERT_TRUE(inNetns(server_, [&] {
            IPAddress ip;
            ip.size = 4;
            ASSERT_EQ(inet_pton(AF_INET, c.sender, ip.bytes), 1);
            broadcast = isLocalBroadcast(*ipv4Form(ip), routeToSender(ip));
            if (broadcastNeedsListing(*ipv4Form(ip))) listed = isLocalBroadcast(*ipv4Form(ip), SenderRoute{});
        }));
        EXPECT_EQ(broadcast, c.broadcast) << c.sender;
        if (listed) {
            EXPECT_EQ(*listed, c.broadcast) << c.sender << ", listing only";
        }
    }
}

// Forged requests from the configured broadcast addresses get no reply; the
// honest clients at .3 and .7 are answered.
TEST_F(ConfiguredBroadcast, RequestsFromThemAreRefusedAndHonestOnesAnswered) {
    constexpr std::uint16_t kVictimPort = 5353;
    std::unique_ptr<Catcher> clientBroadcast;
    inNetns(client_, [&] { clientBroadcast = std::make_unique<Catcher>(AF_INET, "0.0.0.0", kVictimPort); });
    ASSERT_TRUE(clientBroadcast);
    ASSERT_EQ(clientBroadcast->error(), "");

    std::vector<std::string> startup = startResponderIn(server_, kResponderPort);
    ASSERT_TRUE(service_);
    ASSERT_FALSE(startup.empty());
    ASSERT_EQ(startup.back(), kSeparator) << responder_->stderrText();

    bool sent = false;
    inNetns(client_, [&] {
        sent = true;
        for (const auto& [source, to] :
             {std::pair{"192.168.1.127", "192.168.1.20"}, std::pair{"10.40.0.100", "10.40.0.1"}}) {
            sockaddr_in dest{};
            dest.sin_family = AF_INET;
            dest.sin_addr = v4(to);
            Bytes packet = ipv4Packet(v4(source), kVictimPort, dest.sin_addr, "web");
            sent = sendRaw(AF_INET, packet, reinterpret_cast<sockaddr*>(&dest), sizeof dest) && sent;
        }
    });
    ASSERT_TRUE(sent) << "raw sockets in the client namespace";
    std::vector<std::string> logged = responder_->stderrLines(1, 3000ms);
    ASSERT_EQ(logged.size(), 1u) << responder_->stderrText();
    ASSERT_GT(logged[0].size(), 20u);
    EXPECT_EQ(logged[0].substr(20), firstUnrepliableLine("192.168.1.127:" + std::to_string(kVictimPort)));

    for (const auto& [asked, from] : {std::pair{"192.168.1.20", "192.168.1.3"}, std::pair{"10.40.0.1", "10.40.0.7"}}) {
        // clang 14 cannot capture a structured binding.
        const char* to = asked;
        std::unique_ptr<UdpClient> asker;
        inNetns(client_, [&] { asker = std::make_unique<UdpClient>(to); });
        ASSERT_TRUE(asker);
        asker->send(kResponderPort, "web");
        std::string expected = std::string("SERVER_IP:") + to + ":" + std::to_string(service_->port());
        EXPECT_EQ(asker->receive(3000ms).value_or("no reply"), expected) << "asking " << to << " from " << from;
    }
    EXPECT_EQ(clientBroadcast->waiting(), 0) << "a reply went out to a broadcast address";
    EXPECT_EQ(service_->acceptAll(500ms), 2) << "one probe per honest sender, none for the forged ones";

    std::vector<std::string> answered = responder_->stdoutLines(startup.size() + 2, 5000ms);
    answered.erase(answered.begin(), answered.begin() + static_cast<long>(startup.size()));
    ASSERT_EQ(answered.size(), 2u) << responder_->stdoutText();
    EXPECT_NE(answered[0].find("收到来自 192.168.1.3 的有效请求"), std::string::npos) << answered[0];
    EXPECT_NE(answered[1].find("收到来自 10.40.0.7 的有效请求"), std::string::npos) << answered[1];
}

}  // namespace
