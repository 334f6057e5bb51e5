// The neighbour check that decides, while the send queue is congested,
// which replies are passed over: a sender reached through a router is
// Ready whatever its own address would resolve to, as the reply waits for
// the router's entry only; an on-link sender without an entry is
// Unresolved. It runs in a network namespace of its own, made for one
// thread and gone with it: a veth pair (both ends there) with routes
// through a gateway on it. Linux only; it needs root and `ip`.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/netns.h"
#include "sys/platform.h"
#include "sys/sys.h"

namespace {

using namespace testsupport;

// A sender as the dual-stack socket hands it over: IPv4 ones mapped.
Sender senderFrom(const std::string& ip) {
    Sender s;
    sockaddr_in6 sin6{};
    sin6.sin6_family = AF_INET6;
    sin6.sin6_port = htons(50000);
    std::string text = ip.find(':') == std::string::npos ? "::ffff:" + ip : ip;
    EXPECT_EQ(::inet_pton(AF_INET6, text.c_str(), &sin6.sin6_addr), 1) << ip;
    std::memcpy(&s.storage, &sin6, sizeof sin6);
    s.length = sizeof sin6;
    return s;
}

// Whether this build reads the kernel's tables; the portable forms answer
// Ready for every sender, as their systems never hold a reply in the send
// queue for address resolution.
bool readsNeighbourTables() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    bool reads = fd >= 0 && unsentBytes(fd).has_value();
    if (fd >= 0) ::close(fd);
    return reads;
}

struct Case {
    const char* what;
    std::string sender;
    NeighbourState state;
};

TEST(NeighbourState, SenderBehindARouterIsReadyAndUnresolvedOnLinkIsNot) {
    if (!readsNeighbourTables()) GTEST_SKIP() << "the portable system calls read no neighbour table";
#ifdef PELORIN_UNDER_EMULATOR
    // qemu user mode passes only link, address and route messages through
    // netlink; a neighbour request fails there, and every sender reads Ready.
    GTEST_SKIP() << "the emulator refuses neighbour requests over netlink (RTM_GETNEIGH)";
#endif
    const std::vector<Case> cases = {
        {"IPv4 through a gateway route", "10.61.0.7", NeighbourState::Ready},
        {"IPv4 through the default route", "192.0.2.7", NeighbourState::Ready},
        {"IPv6 through a gateway route", "fd00:61::7", NeighbourState::Ready},
        {"IPv6 through the default route", "2001:db8::7", NeighbourState::Ready},
        {"IPv4 on-link, no entry", "10.60.0.9", NeighbourState::Unresolved},
        {"IPv6 on-link, no entry", "fd00:60::9", NeighbourState::Unresolved},
    };

    std::string setupFailure;  // the command that failed; empty when none did
    std::vector<NeighbourState> states;
    OwnNetns made = inOwnNetns([&] {
        // The gateways have no neighbour entry either: only the sender's own
        // entry is asked for.
        addVeth({"", "lan", {"10.60.0.1/24", "fd00:60::1/64"}}, {"", "far"});
        for (const char* command : {
                 "ip route add 10.61.0.0/24 via 10.60.0.2 dev lan",
                 "ip route add default via 10.60.0.3 dev lan",
                 "ip -6 route add fd00:61::/64 via fd00:60::2 dev lan",
                 "ip -6 route add default via fd00:60::3 dev lan",
             }) {
            if (sh(std::string(command) + " 2>&1") != 0) {
                setupFailure = command;
                return;
            }
        }
        for (const Case& c : cases) states.push_back(neighbourStateOf(senderFrom(c.sender)));
    });
    if (made.denied) GTEST_SKIP() << "needs root to make a network namespace: " << made.failure;
    ASSERT_EQ(made.failure, "");
    ASSERT_EQ(setupFailure, "");

    ASSERT_EQ(states.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_TRUE(states[i] == cases[i].state) << cases[i].what << " (" << cases[i].sender << ")";
    }
}

}  // namespace
