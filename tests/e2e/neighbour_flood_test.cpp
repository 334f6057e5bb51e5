// A flood of known-word requests forged from on-link addresses that no host
// owns. Every reply to such a source waits in the kernel for an address
// resolution that never completes, and is charged to the listening
// socket's send buffer; once that is full a blocking send would stall the
// loop, and a non-blocking one would drop honest replies. The responder
// passes over replies to unresolved neighbours while its send queue is
// congested, so an honest client on another link is still answered every
// time. Needs root, `ip netns` and the forge_flood tool.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "sys/platform.h"

namespace {

using namespace e2e;
using namespace testsupport;

const std::string kSeparator = std::string(50, '-') + "\n";
constexpr std::uint16_t kResponderPort = 9999;

// Whether this build's system calls can read a socket's send queue; the
// portable ones cannot, and need not: where they are meant to run, a UDP
// reply never waits in the send buffer for address resolution.
bool canSeeSendQueue() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    bool can = fd >= 0 && unsentBytes(fd).has_value();
    if (fd >= 0) ::close(fd);
    return can;
}

struct FloodCase {
    const char* name;
    std::string server, attacker, forgedFrom;  // the attacker's link
    std::string honestServer, honestClient;    // the honest client's link
    friend void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }
};

class NeighbourFlood : public testing::TestWithParam<FloodCase> {
protected:
    void SetUp() override {
#ifndef FORGE_FLOOD_BINARY
        GTEST_SKIP() << "forge_flood is not built in this configuration";
#endif
        if (!canUseNetns()) GTEST_SKIP() << kNeedsNetns;
#ifdef PELORIN_UNDER_EMULATOR
        // Under qemu user mode the replies' sends fail for want of buffer
        // room after a handful of forged requests while the queue reads
        // nearly empty; what is measured there is the emulator.
        GTEST_SKIP() << "the send queue under the emulator does not behave as the kernel's own";
#endif
        if (!canSeeSendQueue()) {
            GTEST_SKIP() << "the portable system calls cannot read the send queue; replies there never wait in it";
        }
    }

    Namespaces namespaces_;
    TempDir dir_;
};

TEST_P(NeighbourFlood, HonestClientOnAnotherLinkIsAnsweredEveryTime) {
#ifdef FORGE_FLOOD_BINARY
    const FloodCase& c = GetParam();
    std::string server = namespaces_.add("nfsrv");
    std::string attacker = namespaces_.add("nfatk");
    std::string honest = namespaces_.add("nfhon");
    const bool v6 = c.server.find(':') != std::string::npos;
    const std::string bits = v6 ? "/64" : "/24";
    addVeth({server, "atk", {c.server + bits}}, {attacker, "eth0", {c.attacker + bits}});
    addVeth({server, "hon", {c.honestServer + bits}}, {honest, "eth0", {c.honestClient + bits}});

    std::unique_ptr<TcpListener> service;
    inNetns(server, [&] { service = std::make_unique<TcpListener>(); });
    ASSERT_TRUE(service);
    std::vector<std::string> report;
    std::unique_ptr<Process> responder = startInNetns(server, dir_, kResponderPort, service->port(), report);
    ASSERT_FALSE(report.empty());
    ASSERT_EQ(report.back(), kSeparator) << responder->stderrText();

    // Several hundred forged requests a second for longer than the honest
    // client needs; each forged source waits about 3 s for resolution.
    Process flood(programCommandInNetns(
                      attacker, FORGE_FLOOD_BINARY,
                      {"--to", c.server, "--port", std::to_string(kResponderPort), "--from", c.forgedFrom, "--skip",
                       c.server, "--skip", c.attacker, "--rate", "800", "--seconds", "20", "--payload", "web"}),
                  dir_.path());
    // Long enough for the forged replies to fill an unguarded send buffer.
    std::this_thread::sleep_for(3s);

    std::unique_ptr<UdpClient> client;
    inNetns(honest, [&] { client = std::make_unique<UdpClient>(c.honestServer); });
    ASSERT_TRUE(client);
    const std::string want =
        "SERVER_IP:" + (v6 ? std::string("127.0.0.1") : c.honestServer) + ":" + std::to_string(service->port());
    int answered = 0;
    for (int i = 0; i < 20; ++i) {
        client->send(kResponderPort, "web");
        std::optional<std::string> got = client->receive(2000ms);
        if (got && *got == want) ++answered;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(answered, 20) << responder->stderrText();
    EXPECT_TRUE(responder->running());

    // The passed-over replies are counted in a log line (the first at once).
    const std::string counted = "⚠️ 发送队列拥塞，已跳过 ";
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (responder->stderrText().find(counted) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(responder->stderrText().find(counted), std::string::npos) << responder->stderrText();
    flood.kill();
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NeighbourFlood,
    testing::Values(FloodCase{"IPv4", "10.88.0.1", "10.88.0.2", "10.88.0.0/24", "10.89.0.1", "10.89.0.2"},
                    FloodCase{"IPv6", "fd00:88::1", "fd00:88::2", "fd00:88::/64", "fd00:89::1", "fd00:89::2"}),
    [](const testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

}  // namespace
