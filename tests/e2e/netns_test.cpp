// The responder inside network namespaces made by the test: clients on
// two subnets, broadcasts, the interface scoring on a known address list,
// and a host that has nothing but loopback. Needs root and `ip netns`.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/address.h"
#include "sys/sys.h"
#include "harness.h"
#include "support/addresses.h"

namespace {

using namespace e2e;
using namespace testsupport;

// Stands as the last line of the start-up report. The comparison with it includes the newline, so
// lines must keep their line ends.
const std::string kSeparator = std::string(50, '-') + "\n";

class InNamespaces : public NetnsResponderTest {
protected:
    // Starts pelorin in `netns` with a service listening there; returns the
    // start-up lines up to the separator.
    std::vector<std::string> startResponder(const std::string& netns) {
        port_ = 9999;  // each namespace has its own ports
        std::vector<std::string> lines = startResponderIn(netns, port_);
        EXPECT_FALSE(lines.empty());
        if (!lines.empty()) {
            EXPECT_EQ(lines.back(), kSeparator) << responder_->stderrText();
        }
        return lines;
    }

    // Asks from inside `netns`, sending to `to`; the reply or "".
    std::string ask(const std::string& netns, const std::string& to, bool broadcast = false) {
        std::unique_ptr<UdpClient> client;
        // Only the creation of the socket has to happen inside the namespace. It stays bound to
        // that namespace, so the send and receive below work after the callback has returned.
        inNetns(netns, [&] { client = std::make_unique<UdpClient>(to); });
        // Kept distinct from the empty string, which stands for no reply within three seconds.
        if (!client) return "no namespace";
        if (broadcast) client->enableBroadcast();
        client->send(port_, "web");
        return client->receive(3000ms).value_or("");
    }

    std::uint16_t port_ = 0;
};

TEST_F(InNamespaces, EachClientIsToldTheAddressOnItsOwnSubnet) {
    std::string server = namespaces_.add("srv");
    std::string a = namespaces_.add("a");
    std::string b = namespaces_.add("b");
    addVeth({server, "ea", {"10.1.0.1/24 broadcast 10.1.0.255"}}, {a, "eth0", {"10.1.0.2/24 broadcast 10.1.0.255"}});
    addVeth({server, "eb", {"192.168.2.1/24 broadcast 192.168.2.255"}},
            {b, "eth0", {"192.168.2.2/24 broadcast 192.168.2.255"}});
    // The limited broadcast leaves a host by its default route.
    run(ip(a) + "route add default dev eth0");

    std::vector<std::string> report = startResponder(server);
    ASSERT_EQ(report.size(), 8u);
    EXPECT_EQ(report[3], "   - IP: 10.1.0.1\n");
    EXPECT_EQ(report[4], "   - IP: 192.168.2.1\n");

    EXPECT_EQ(ask(a, "10.1.0.1"), reply("10.1.0.1"));
    EXPECT_EQ(ask(b, "192.168.2.1"), reply("192.168.2.1"));
    // Asking the other subnet's address still names the asker's own subnet.
    EXPECT_EQ(ask(a, "192.168.2.1"), reply("10.1.0.1"));
    EXPECT_EQ(ask(a, "10.1.0.255", true), reply("10.1.0.1"));
    EXPECT_EQ(ask(b, "192.168.2.255", true), reply("192.168.2.1"));
    EXPECT_EQ(ask(a, "255.255.255.255", true), reply("10.1.0.1"));

    std::vector<std::string> lines = responder_->stdoutLines(report.size() + 6);
    ASSERT_EQ(lines.size(), report.size() + 6);
    EXPECT_EQ(lines[8],
              "📡 收到来自 10.1.0.2 的有效请求 [web] -> 选择回包 IP: 10.1.0.1，返回地址: " + reply("10.1.0.1") + "\n");
    EXPECT_EQ(lines[9], "📡 收到来自 192.168.2.2 的有效请求 [web] -> 选择回包 IP: 192.168.2.1，返回地址: " +
                            reply("192.168.2.1") + "\n");
}

struct ScoringCase {
    const char* name;
    std::vector<std::string> addresses;  // in the order they are added
    std::string want;
    // GoogleTest finds this overload by argument-dependent lookup and prints the case's name
    // instead of the raw bytes of the struct.
    friend void PrintTo(const ScoringCase& c, std::ostream* os) { *os << c.name; }
};

// InNamespaces already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class Scoring : public InNamespaces, public testing::WithParamInterface<ScoringCase> {};

TEST_P(Scoring, LoopbackSenderGetsBestScoredAddressAndReportListsAllInOrder) {
    const ScoringCase& c = GetParam();
    std::string host = namespaces_.add("score");
    if (!c.addresses.empty()) addVeth({host, "d1", c.addresses}, {.netns = host, .name = "d2", .up = false});
    std::vector<std::string> report = startResponder(host);
    std::vector<std::string> listed;
    for (const std::string& address : c.addresses) {
        listed.push_back("   - IP: " + address.substr(0, address.find('/')) + "\n");
    }
    ASSERT_EQ(report.size(), 3 + listed.size() + 3);
    EXPECT_EQ(std::vector<std::string>(report.begin() + 3, report.begin() + 3 + static_cast<long>(listed.size())),
              listed);

    EXPECT_EQ(ask(host, "127.0.0.1"), reply(c.want));
    // Over IPv6 the route probe yields nothing either; scoring decides.
    EXPECT_EQ(ask(host, "::1"), reply(c.want));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Scoring,
    testing::Values(ScoringCase{"PrivateRangesInOrder",
                                {"172.17.0.1/16", "10.0.0.7/24", "192.168.1.5/24", "172.16.4.4/24"},
                                "192.168.1.5"},
                    ScoringCase{"FirstOfEqualScores", {"10.0.0.7/24", "10.0.1.8/24"}, "10.0.0.7"},
                    ScoringCase{"BridgeAddressScoresLowest", {"172.17.0.1/16", "203.0.113.5/24"}, "203.0.113.5"},
                    ScoringCase{"OnlyBridgeAddress", {"172.17.0.1/16"}, "172.17.0.1"},
                    ScoringCase{"LoopbackOnly", {}, "127.0.0.1"}),
    [](const testing::TestParamInfo<ScoringCase>& info) { return std::string(info.param.name); });

TEST_F(InNamespaces, InterfaceListMatchesGetifaddrsWithManyKindsOfAddress) {
    std::string host = namespaces_.add("list");
    addVeth({host, "d1", {"172.17.0.1/16", "10.0.0.7/24", "10.0.0.8/24" /* secondary */}},
            {host,
             "d2",
             {"10.9.0.1 peer 10.9.0.2/32",  // local differs from address
              "2001:db8::5/64",
              // Broadcast addresses: the prefix's (brd +) and ones that are not.
              "192.168.1.20/24 brd +", "192.168.2.20/24 brd 192.168.2.127", "192.168.3.20/24 brd 192.168.3.100"}});
    std::vector<std::string> direct, viaLibrary;
    ASSERT_TRUE(inNetns(host, [&] {
        direct = describeInterfaces(listInterfaces());
        viaLibrary = describeInterfaces(listInterfacesWithGetifaddrs());
    }));
    EXPECT_EQ(direct, viaLibrary);
    EXPECT_NE(std::find(direct.begin(), direct.end(), "10.9.0.1/32"), direct.end());
    EXPECT_EQ(std::find(direct.begin(), direct.end(), "10.9.0.2/32"), direct.end());
    for (const char* entry : {"10.0.0.7/24", "192.168.1.20/24 brd 192.168.1.255", "192.168.2.20/24 brd 192.168.2.127",
                              "192.168.3.20/24 brd 192.168.3.100"}) {
        EXPECT_NE(std::find(direct.begin(), direct.end(), entry), direct.end()) << entry;
    }
}

// A set-up that fails half-way, with the namespace made and its loopback
// not up (an `ip` first in PATH fails that step), still has the namespace
// deleted with the object.
TEST(NamespacesSetUp, HalfMadeNamespaceIsDeleted) {
    if (!canUseNetns()) GTEST_SKIP() << kNeedsNetns;
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/sbin:/usr/bin:/sbin:/bin";
    TempDir bin;
    bin.write("ip",
              "#!/bin/sh\n"
              "case \"$*\" in *'link set lo up'*) exit 1 ;; esac\n"
              "PATH='" +
                  path + "' exec ip \"$@\"\n");
    run("chmod +x " + bin.path() + "/ip");
    const std::string name = "pelorin-halfmade-" + std::to_string(::getpid());
    const std::string exists = "test -e /var/run/netns/" + name;
    {
        Namespaces namespaces;
        ::setenv("PATH", (bin.path() + ":" + path).c_str(), 1);
        bool threw = false;
        try {
            namespaces.add("halfmade");
        } catch (const std::runtime_error&) {
            threw = true;
        }
        ::setenv("PATH", path.c_str(), 1);
        EXPECT_TRUE(threw);
        ASSERT_EQ(sh(exists), 0) << "the failing set-up did not make " << name << ", so it shows nothing";
    }
    EXPECT_NE(sh(exists), 0) << name << " was left behind";
    sh("ip netns del " + name + " 2>/dev/null");
}

}  // namespace
