// The reply leaves from the address that was asked. A host with several
// addresses on one link (a secondary IPv4 address, SLAAC's temporary IPv6
// addresses, 127.0.0.2 on loopback) would otherwise answer from the
// system's preferred source, and a client that connected its UDP socket,
// as most libraries do, drops such a reply. Broadcast requests are still
// answered, from the system's choice; so is a request whose address went
// away before it was read. Needs root and `ip netns`.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

using namespace e2e;
using namespace testsupport;

const std::string kSeparator = std::string(50, '-') + "\n";
constexpr std::uint16_t kResponderPort = 9999;

// A numeric address and port of either family.
sockaddr_storage endpoint(const std::string& host, std::uint16_t port, socklen_t& length) {
    sockaddr_storage ss{};
    if (host.find(':') == std::string::npos) {
        auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(port);
        ::inet_pton(AF_INET, host.c_str(), &sin->sin_addr);
        length = sizeof(sockaddr_in);
    } else {
        // "address%interface" for a link-local address, named in the
        // namespace the caller runs in.
        std::string::size_type percent = host.find('%');
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(port);
        ::inet_pton(AF_INET6, host.substr(0, percent).c_str(), &sin6->sin6_addr);
        if (percent != std::string::npos) sin6->sin6_scope_id = ::if_nametoindex(host.substr(percent + 1).c_str());
        length = sizeof(sockaddr_in6);
    }
    return ss;
}

// What one ask brought back: the payload and the address it came from.
struct Answer {
    std::string payload;
    std::string from;
};

// Reads one datagram from `fd` within `timeout`, with the address it came from.
Answer receiveAnswer(int fd, Millis timeout) {
    Answer answer;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return answer;
    char buffer[256];
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) return answer;
    answer.payload.assign(buffer, static_cast<std::size_t>(n));
    char text[INET6_ADDRSTRLEN] = {};
    if (from.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&from)->sin_addr, text, sizeof text);
    } else {
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&from)->sin6_addr, text, sizeof text);
    }
    answer.from = text;
    return answer;
}

// Asks `to` once from a socket made in the current thread's namespace.
// Connected: the system delivers only datagrams from `to` itself.
// Unconnected (a broadcast): any datagram, with its source.
Answer askOnce(const std::string& to, bool connected, Millis timeout = 3000ms) {
    socklen_t length = 0;
    sockaddr_storage target = endpoint(to, kResponderPort, length);
    int fd = ::socket(target.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {"socket failed", ""};
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    const auto* sa = reinterpret_cast<const sockaddr*>(&target);
    bool sent = connected ? ::connect(fd, sa, length) == 0 && ::send(fd, "web", 3, 0) == 3
                          : ::sendto(fd, "web", 3, 0, sa, length) == 3;
    Answer answer = sent ? receiveAnswer(fd, timeout) : Answer{};
    ::close(fd);
    return answer;
}

// Whether process `pid` has stopped (state T in /proc/<pid>/stat), waited
// for up to `timeout`.
bool stoppedWithin(pid_t pid, Millis timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The state follows the command name, which is in parentheses.
        std::string::size_type close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T') return true;
        std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Whether the UDP socket of `pid`'s namespace bound to `port` holds
// unread data, waited for up to `timeout` (/proc/<pid>/net/udp6, whose
// fifth column is tx_queue:rx_queue in hexadecimal).
bool datagramWaitingWithin(pid_t pid, std::uint16_t port, Millis timeout) {
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        std::ifstream table("/proc/" + std::to_string(pid) + "/net/udp6");
        std::string line;
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            fields >> slot >> local >> remote >> state >> queues;
            std::string::size_type colon = queues.find(':');
            if (local.size() < 5 || local.compare(local.size() - 5, 5, wanted) != 0 || colon == std::string::npos) {
                continue;
            }
            if (std::stoul(queues.substr(colon + 1), nullptr, 16) != 0) return true;
        }
        std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

class ReplySource : public NetnsResponderTest {
protected:
    // Starts pelorin in `netns` with the service `web` listening there and
    // waits for the end of its start-up report.
    void startResponder(const std::string& netns) {
        std::vector<std::string> lines = startResponderIn(netns, kResponderPort);
        ASSERT_TRUE(service_);
        ASSERT_FALSE(lines.empty());
        ASSERT_EQ(lines.back(), kSeparator) << responder_->stderrText();
        answered_ = lines.size();
    }

    Answer ask(const std::string& netns, const std::string& to, bool connected) {
        Answer answer{"no namespace", ""};
        inNetns(netns, [&] { answer = askOnce(to, connected); });
        return answer;
    }

    // Waits for the next 📡 line, which comes after the reply was sent.
    std::string nextAnsweredLine() {
        std::vector<std::string> lines = responder_->stdoutLines(answered_ + 1);
        if (lines.size() <= answered_) return "no line; stderr: " + responder_->stderrText();
        return lines[answered_++];
    }

    std::size_t answered_ = 0;
};

TEST_F(ReplySource, ConnectedClientIsAnsweredFromEachAddressItAsks) {
    std::string server = namespaces_.add("srcsrv");
    std::string client = namespaces_.add("srccli");
    // Two subnets and two IPv6 addresses on one link; the first of each is
    // what the system prefers as the source toward the client.
    addVeth({server,
             "lan",
             {"10.77.0.1/24 broadcast 10.77.0.255", "10.77.1.1/24 broadcast 10.77.1.255", "fd00:50::1/64",
              "fd00:50::100/64", "fe80::50/64", "fe80::51/64"}},
            {client, "eth0", {"10.77.0.2/24 broadcast 10.77.0.255", "fd00:50::2/64"}});
    // 10.77.1.0/24 is on the same link for the client, without an address
    // of its own there.
    run(ip(client) + "route add 10.77.1.0/24 dev eth0 src 10.77.0.2");
    run(ip(server) + "addr add 127.0.0.2/8 dev lo");
    startResponder(server);

    struct Case {
        std::string netns, asked, announced, sender;
        std::string from = asked;  // the reply's source as the client sees it
    };
    const std::vector<Case> cases = {
        {client, "10.77.0.1", "10.77.0.1", "10.77.0.2"},        {client, "10.77.1.1", "10.77.0.1", "10.77.0.2"},
        {client, "fd00:50::1", "10.77.0.1", "fd00:50::2"},      {client, "fd00:50::100", "10.77.0.1", "fd00:50::2"},
        {client, "fe80::50%eth0", "10.77.0.1", "", "fe80::50"}, {client, "fe80::51%eth0", "10.77.0.1", "", "fe80::51"},
        {server, "127.0.0.2", "10.77.0.1", "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        Answer answer = ask(c.netns, c.asked, true);
        // The address inside the reply is still the one the route probe or
        // the scoring picks; only the datagram's source follows the ask.
        EXPECT_EQ(answer.payload, reply(c.announced));
        EXPECT_EQ(answer.from, c.from);
        std::string line = nextAnsweredLine();
        // A link-local sender is named by its own address, which the system made.
        if (!c.sender.empty()) {
            EXPECT_EQ(line, "📡 收到来自 " + c.sender + " 的有效请求 [web] -> 选择回包 IP: " + c.announced +
                                "，返回地址: " + reply(c.announced) + "\n");
        } else {
            EXPECT_EQ(line.rfind("📡 收到来自 fe80::", 0), 0u) << line;
        }
    }

    // A broadcast is answered from an address of the subnet, never from the
    // broadcast address itself.
    Answer broadcast = ask(client, "10.77.0.255", false);
    EXPECT_EQ(broadcast.payload, reply("10.77.0.1"));
    EXPECT_EQ(broadcast.from, "10.77.0.1");
    EXPECT_EQ(nextAnsweredLine(), "📡 收到来自 10.77.0.2 的有效请求 [web] -> 选择回包 IP: 10.77.0.1，返回地址: " +
                                      reply("10.77.0.1") + "\n");
}

// The asked address is deleted while the request waits unread: the reply
// from it is refused (Linux: ENETUNREACH for IPv4, EINVAL for IPv6), and
// the system's own source answers a client that did not connect.
TEST_F(ReplySource, AddressGoneBeforeTheRequestIsReadIsAnsweredFromAnother) {
    std::string server = namespaces_.add("srcgone");
    std::string client = namespaces_.add("srcgcli");
    // The first address of each family stays; the second is the one asked.
    addVeth({server,
             "lan",
             {"10.78.0.1/24 broadcast 10.78.0.255", "10.78.0.5/24 broadcast 10.78.0.255", "fd00:51::1/64",
              "fd00:51::5/64"}},
            {client, "eth0", {"10.78.0.2/24 broadcast 10.78.0.255", "fd00:51::2/64"}});
    startResponder(server);
    const pid_t pid = responder_->pid();

    struct Case {
        std::string asked, prefix, kept, sender;
    };
    const std::vector<Case> cases = {
        {"10.78.0.5", "/24", "10.78.0.1", "10.78.0.2"},
        {"fd00:51::5", "/64", "fd00:51::1", "fd00:51::2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        // The responder goes on whatever happens below.
        struct Resume {
            pid_t pid;
            ~Resume() { ::kill(pid, SIGCONT); }
        } resumeGuard{pid};
        ASSERT_TRUE(stoppedWithin(pid, 3000ms));

        int fd = -1;
        inNetns(client, [&] {
            socklen_t length = 0;
            sockaddr_storage target = endpoint(c.asked, kResponderPort, length);
            fd = ::socket(target.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd >= 0 && ::sendto(fd, "web", 3, 0, reinterpret_cast<const sockaddr*>(&target), length) != 3) {
                ::close(fd);
                fd = -1;
            }
        });
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(datagramWaitingWithin(pid, kResponderPort, 3000ms));
        run(ip(server) + "addr del " + c.asked + c.prefix + " dev lan");
        ASSERT_EQ(::kill(pid, SIGCONT), 0);

        Answer answer = receiveAnswer(fd, 3000ms);
        ::close(fd);
        EXPECT_EQ(answer.payload, reply("10.78.0.1")) << responder_->stderrText();
        EXPECT_EQ(answer.from, c.kept);
        EXPECT_EQ(nextAnsweredLine(),
                  "📡 收到来自 " + c.sender +
                      " 的有效请求 [web] -> 选择回包 IP: 10.78.0.1，返回地址: " + reply("10.78.0.1") + "\n");
    }
    EXPECT_EQ(responder_->stderrText(), "");
}

}  // namespace
