// The reply leaves from the address that was asked. A host with several
// addresses on one link (a secondary IPv4 address, SLAAC's temporary IPv6
// addresses, 127.0.0.2 on loopback) would otherwise answer from the
// system's preferred source, and a client that connected its UDP socket,
// as most libraries do, drops such a reply. Broadcast requests are still
// answered, from the system's choice. Needs root and `ip netns`.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using namespace e2e;

const std::string kSeparator = std::string(50, '-') + "\n";
constexpr std::uint16_t kResponderPort = 9999;

void run(const std::string& command) { ASSERT_EQ(sh(command), 0) << command; }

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
    Answer answer;
    pollfd p{fd, POLLIN, 0};
    if (sent && ::poll(&p, 1, static_cast<int>(timeout.count())) == 1) {
        char buffer[256];
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n >= 0) {
            answer.payload.assign(buffer, static_cast<std::size_t>(n));
            char text[INET6_ADDRSTRLEN] = {};
            if (from.ss_family == AF_INET) {
                ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&from)->sin_addr, text, sizeof text);
            } else {
                ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&from)->sin6_addr, text, sizeof text);
            }
            answer.from = text;
        }
    }
    ::close(fd);
    return answer;
}

class ReplySource : public testing::Test {
protected:
    void SetUp() override {
        if (!canUseNetns()) GTEST_SKIP() << "needs root and `ip netns` to create network namespaces";
    }

    // Starts pelorin in `netns` with the service `web` listening there and
    // waits for the end of its start-up report.
    void startResponder(const std::string& netns) {
        inNetns(netns, [&] { service_ = std::make_unique<TcpListener>(); });
        ASSERT_TRUE(service_);
        std::vector<std::string> lines;
        responder_ = startInNetns(netns, dir_, kResponderPort, service_->port(), lines);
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

    std::string reply(const std::string& ip) const {
        return "SERVER_IP:" + ip + ":" + std::to_string(service_->port());
    }

    Namespaces namespaces_;  // deleted last, after the processes below
    TempDir dir_;
    std::unique_ptr<TcpListener> service_;
    std::unique_ptr<Process> responder_;
    std::size_t answered_ = 0;
};

TEST_F(ReplySource, ConnectedClientIsAnsweredFromEachAddressItAsks) {
    std::string server = namespaces_.add("srcsrv");
    std::string client = namespaces_.add("srccli");
    run("ip -n " + server + " link add lan type veth peer name eth0 netns " + client);
    // Two subnets and two IPv6 addresses on one link; the first of each is
    // what the system prefers as the source toward the client.
    run("ip -n " + server + " addr add 10.77.0.1/24 broadcast 10.77.0.255 dev lan");
    run("ip -n " + server + " addr add 10.77.1.1/24 broadcast 10.77.1.255 dev lan");
    run("ip -n " + server + " addr add fd00:50::1/64 dev lan nodad");
    run("ip -n " + server + " addr add fd00:50::100/64 dev lan nodad");
    run("ip -n " + server + " addr add fe80::50/64 dev lan nodad");
    run("ip -n " + server + " addr add fe80::51/64 dev lan nodad");
    run("ip -n " + client + " addr add 10.77.0.2/24 broadcast 10.77.0.255 dev eth0");
    run("ip -n " + client + " addr add fd00:50::2/64 dev eth0 nodad");
    run("ip -n " + server + " link set lan up");
    run("ip -n " + client + " link set eth0 up");
    // 10.77.1.0/24 is on the same link for the client, without an address
    // of its own there.
    run("ip -n " + client + " route add 10.77.1.0/24 dev eth0 src 10.77.0.2");
    run("ip -n " + server + " addr add 127.0.0.2/8 dev lo");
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

}  // namespace
