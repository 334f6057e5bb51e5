// The reply address on a host whose best-scoring addresses sit on links
// that carry nothing: an interface without carrier (as libvirt's virbr0
// once its last guest has stopped) and one that is down, whatever their
// names and labels, also across a rename. Clients whose request gives the
// route probe nothing (loopback, IPv6) must be told the address on the live
// link; the start-up report still lists every address. A bridge that has
// never had a port has carrier, and its address counts as live. Needs root
// and `ip netns`.

#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/address.h"
#include "harness.h"
#include "sys/platform.h"

namespace {

using namespace e2e;
using namespace testsupport;

const std::string kSeparator = std::string(50, '-') + "\n";

// The usable IPv4 entries of a listing with their link states, read the
// way the reply address choice reads them.
class LinkStateSink final : public InterfaceSink {
public:
    void add(const InterfaceAddress& entry) override {
        if (!usableIPv4(entry)) return;
        const char* state = entry.link == LinkState::Live   ? " live"
                            : entry.link == LinkState::Dead ? " dead"
                                                            : " unknown";
        entries.push_back(std::string(ipText(entry.address).view()) + state);
    }
    bool needsLinkState(const InterfaceAddress&) const override { return true; }
    void restart() override { entries.clear(); }
    std::vector<std::string> entries;
};

class DeadLink : public NetnsResponderTest {
protected:
    void SetUp() override {
        NetnsResponderTest::SetUp();
        if (IsSkipped()) return;
        server_ = namespaces_.add("dlsrv");
    }

    // An interface of the server holding `address`, up but without carrier:
    // its veth peer (`peer`, by default the name with "-nic") stays down.
    void addNoCarrier(const std::string& name, const std::string& address, const std::string& peer = "") {
        addVeth({server_, name, {address}},
                {.netns = server_, .name = peer.empty() ? name + "-nic" : peer, .up = false});
    }

    // The usable IPv4 entries with their link states, as both listings read
    // them in the server namespace; {"unreadable"} when one cannot.
    std::pair<std::vector<std::string>, std::vector<std::string>> linkStates() {
        LinkStateSink direct, viaLibrary;
        bool readDirect = false, readViaLibrary = false;
        inNetns(server_, [&] {
            readDirect = static_cast<bool>(readInterfaceAddresses(direct));
            readViaLibrary = static_cast<bool>(readIfaddrs(viaLibrary));
        });
        if (!readDirect) direct.entries = {"unreadable"};
        if (!readViaLibrary) viaLibrary.entries = {"unreadable"};
        return {direct.entries, viaLibrary.entries};
    }

    // An interface of the server holding `address`, administratively down.
    void addDown(const std::string& name, const std::string& address) {
        addVeth({.netns = server_, .name = name, .addresses = {address}, .up = false},
                {.netns = server_, .name = name + "-nic", .up = false});
    }

    // The live LAN: "lan" of the server (10.9.0.1/24, fe80::1) to "eth0" of
    // a client namespace (10.9.0.2/24, fe80::2); waits until the link shows
    // as running (the kernel sets that a moment after carrier) and both
    // link-local addresses are usable.
    void addLiveLan() {
        client_ = namespaces_.add("dlcli");
        const LinkEnd lan{server_, "lan", {"10.9.0.1/24", "fe80::1/64"}},
            eth0{client_, "eth0", {"10.9.0.2/24", "fe80::2/64"}};
        addVeth(lan, eth0);
        for (const LinkEnd& end : {lan, eth0}) EXPECT_TRUE(waitUntilUsable(end)) << end.name << " of " << end.netns;
    }

    // Starts pelorin in the server namespace with a service listening
    // there; returns the start-up lines up to the separator.
    std::vector<std::string> startResponder() {
        std::vector<std::string> lines = startResponderIn(server_, kPort);
        if (!service_) return {};
        EXPECT_TRUE(!lines.empty() && lines.back() == kSeparator) << responder_->stderrText();
        return lines;
    }

    // The address lines of the report.
    static std::vector<std::string> listed(const std::vector<std::string>& report) {
        std::vector<std::string> out;
        for (const std::string& line : report) {
            if (line.rfind("   - IP: ", 0) == 0) out.push_back(line.substr(9, line.size() - 10));
        }
        return out;
    }

    // Asks from the server namespace over loopback ("127.0.0.1" or "::1");
    // the reply or "".
    std::string askLocally(const std::string& to) {
        std::unique_ptr<UdpClient> client;
        inNetns(server_, [&] { client = std::make_unique<UdpClient>(to); });
        if (!client) return "no namespace";
        client->send(kPort, "web");
        return client->receive(3000ms).value_or("");
    }

    // Asks from the client over the LAN's link-local addresses, from
    // fe80::2%eth0 to fe80::1%eth0; the reply or "".
    std::string askOverLinkLocal() {
        int fd = -1;
        unsigned index = 0;
        inNetns(client_, [&] {
            fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            index = ::if_nametoindex("eth0");
        });
        if (fd < 0 || index == 0) {
            if (fd >= 0) ::close(fd);
            return "no socket on eth0";
        }
        sockaddr_in6 from{};
        from.sin6_family = AF_INET6;
        from.sin6_scope_id = index;
        ::inet_pton(AF_INET6, "fe80::2", &from.sin6_addr);
        sockaddr_in6 to = from;
        to.sin6_port = htons(kPort);
        ::inet_pton(AF_INET6, "fe80::1", &to.sin6_addr);
        std::string reply;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
            ::sendto(fd, "web", 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 3) {
            pollfd p{fd, POLLIN, 0};
            char buffer[256];
            ssize_t n = ::poll(&p, 1, 3000) == 1 ? ::recv(fd, buffer, sizeof buffer, 0) : -1;
            if (n > 0) reply.assign(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return reply;
    }

    // Asks the server over loopback until the reply names `ip`, for up to
    // 5 s: a link's carrier shows in its flags a moment after it changes.
    std::string askLocallyUntil(const std::string& ip) {
        std::string last;
        for (int i = 0; i < 50 && last != reply(ip); ++i) {
            if (i > 0) std::this_thread::sleep_for(100ms);
            last = askLocally("127.0.0.1");
        }
        return last;
    }

    static constexpr std::uint16_t kPort = 9999;  // the namespace's own port space
    std::string server_, client_;
};

TEST_F(DeadLink, LoopbackAndLinkLocalClientsAreToldTheAddressOnTheLiveLink) {
    addNoCarrier("virbr0", "192.168.122.1/24");
    addDown("wan", "192.168.1.1/24");
    addLiveLan();

    std::vector<std::string> report = startResponder();
    EXPECT_EQ(listed(report), (std::vector<std::string>{"192.168.122.1", "192.168.1.1", "10.9.0.1"}));
    ASSERT_TRUE(service_ && responder_);

    EXPECT_EQ(askLocally("127.0.0.1"), reply("10.9.0.1"));
    EXPECT_EQ(askLocally("::1"), reply("10.9.0.1"));
    EXPECT_EQ(askOverLinkLocal(), reply("10.9.0.1"));
    // An IPv4 client gets the route probe's answer, as before.
    std::unique_ptr<UdpClient> client;
    inNetns(client_, [&] { client = std::make_unique<UdpClient>("10.9.0.1"); });
    ASSERT_TRUE(client);
    client->send(kPort, "web");
    EXPECT_EQ(client->receive(3000ms).value_or(""), reply("10.9.0.1"));

    std::vector<std::string> lines = responder_->stdoutLines(report.size() + 4);
    ASSERT_EQ(lines.size(), report.size() + 4) << responder_->stderrText();
    for (std::size_t i = report.size(); i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find("选择回包 IP: 10.9.0.1，"), std::string::npos) << lines[i];
    }
}

TEST_F(DeadLink, TheChoiceFollowsCarrierFromRequestToRequest) {
    addNoCarrier("virbr0", "192.168.122.1/24");
    addLiveLan();
    startResponder();
    ASSERT_TRUE(service_ && responder_);

    EXPECT_EQ(askLocally("127.0.0.1"), reply("10.9.0.1"));
    // With carrier the bridge's address scores best again.
    run(ip(server_) + "link set virbr0-nic up");
    EXPECT_EQ(askLocallyUntil("192.168.122.1"), reply("192.168.122.1"));
    run(ip(server_) + "link set virbr0-nic down");
    EXPECT_EQ(askLocallyUntil("10.9.0.1"), reply("10.9.0.1"));
    EXPECT_EQ(askLocally("::1"), reply("10.9.0.1"));
}

TEST_F(DeadLink, WithNoAddressOnALiveLinkTheBestScoreStands) {
    addDown("wan", "10.1.0.1/24");
    addNoCarrier("virbr0", "192.168.122.1/24");
    std::vector<std::string> report = startResponder();
    EXPECT_EQ(listed(report), (std::vector<std::string>{"10.1.0.1", "192.168.122.1"}));
    ASSERT_TRUE(service_ && responder_);

    EXPECT_EQ(askLocally("127.0.0.1"), reply("192.168.122.1"));
    EXPECT_EQ(askLocally("::1"), reply("192.168.122.1"));
}

// The state follows the interface that holds the address, whatever its
// name: names shorter than an IPv4 address (the dump's label is then a
// shorter attribute than the address), the longest name, an alias label.
struct NameCase {
    const char* name;       // test name
    const char* interface;  // the dead link's name
    const char* label;      // the address's label; nullptr: the interface's name
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class DeadLinkNamed : public DeadLink, public testing::WithParamInterface<NameCase> {};

TEST_P(DeadLinkNamed, TheStateIsThatOfTheInterfaceHoldingTheAddress) {
    const NameCase& c = GetParam();
    addNoCarrier(c.interface, "192.168.122.1/24", "peer0");
    if (c.label != nullptr) {
        run(ip(server_) + "addr add 192.168.122.2/24 dev " + c.interface + " label " + c.label);
    }
    addLiveLan();

    std::vector<std::string> want = {"192.168.122.1 dead", "10.9.0.1 live"};
    if (c.label != nullptr) want.insert(want.begin() + 1, "192.168.122.2 dead");
    auto [direct, viaLibrary] = linkStates();
    EXPECT_EQ(direct, want);
    EXPECT_EQ(viaLibrary, want);

    startResponder();
    ASSERT_TRUE(service_ && responder_);
    EXPECT_EQ(askLocally("127.0.0.1"), reply("10.9.0.1"));
    EXPECT_EQ(askLocally("::1"), reply("10.9.0.1"));
}

INSTANTIATE_TEST_SUITE_P(Names, DeadLinkNamed,
                         testing::Values(NameCase{"OneCharacter", "s", nullptr},
                                         NameCase{"TwoCharacters", "s3", nullptr},
                                         NameCase{"ThreeCharacters", "abc", nullptr},
                                         NameCase{"FifteenCharacters", "abcdefghijklmno", nullptr},
                                         NameCase{"AliasLabel", "s", "s:1"}),
                         [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// After a rename the kernel labels every address but the first with a cut
// of the new name and a number (`zyxwvutsrqpon:2`), which names no
// interface; the state still follows the interface, while pelorin runs.
TEST_F(DeadLink, TheStateFollowsTheInterfaceAcrossARename) {
    addNoCarrier("dead", "192.168.122.1/24", "peer0");
    run(ip(server_) + "addr add 192.168.122.2/24 dev dead");
    addLiveLan();
    startResponder();
    ASSERT_TRUE(service_ && responder_);
    EXPECT_EQ(askLocally("127.0.0.1"), reply("10.9.0.1"));

    run(ip(server_) + "link set dead name zyxwvutsrqponml");
    run(ip(server_) + "-4 addr show dev zyxwvutsrqponml | grep -q 'zyxwvutsrqpon:2$'");
    const std::vector<std::string> dead = {"192.168.122.1 dead", "192.168.122.2 dead", "10.9.0.1 live"};
    auto [direct, viaLibrary] = linkStates();
    EXPECT_EQ(direct, dead);
    EXPECT_EQ(viaLibrary, dead);
    EXPECT_EQ(askLocally("127.0.0.1"), reply("10.9.0.1"));
    EXPECT_EQ(askLocally("::1"), reply("10.9.0.1"));

    // With carrier, the renamed link's first address scores best again.
    run(ip(server_) + "link set peer0 up");
    EXPECT_EQ(askLocallyUntil("192.168.122.1"), reply("192.168.122.1"));
}

// A bridge that has never had a port reports carrier on Linux, so its
// address counts as live (as libvirt's virbr0 does where libvirt adds no
// virbr0-nic port, until the first guest starts); once it has had ports and
// none is left with carrier, it has none and is passed over.
TEST_F(DeadLink, ABridgeCountsAsLiveUntilItHasHadPorts) {
    run(ip(server_) + "link add virbr0 type bridge");
    run(ip(server_) + "addr add 192.168.122.1/24 dev virbr0");
    run(ip(server_) + "link set virbr0 up");
    addLiveLan();
    EXPECT_TRUE(waitFor(ip(server_) + "link show virbr0 | grep -q LOWER_UP"));
    const std::vector<std::string> live = {"192.168.122.1 live", "10.9.0.1 live"};
    auto [direct, viaLibrary] = linkStates();
    EXPECT_EQ(direct, live);
    EXPECT_EQ(viaLibrary, live);
    startResponder();
    ASSERT_TRUE(service_ && responder_);
    EXPECT_EQ(askLocally("127.0.0.1"), reply("192.168.122.1"));

    // A guest's port that comes and goes (its tap), as a veth here.
    run(ip(server_) + "link add vnet0 type veth peer name vnet0-peer");
    run(ip(server_) + "link set vnet0 master virbr0");
    run(ip(server_) + "link set vnet0 up");
    run(ip(server_) + "link del vnet0");
    EXPECT_EQ(askLocallyUntil("10.9.0.1"), reply("10.9.0.1"));
    const std::vector<std::string> dead = {"192.168.122.1 dead", "10.9.0.1 live"};
    auto [directAfter, viaLibraryAfter] = linkStates();
    EXPECT_EQ(directAfter, dead);
    EXPECT_EQ(viaLibraryAfter, dead);
}

TEST_F(DeadLink, BothListingsReadTheSameLinkStates) {
    addNoCarrier("virbr0", "192.168.122.1/24");
    addDown("wan", "192.168.1.1/24");
    addLiveLan();
    // An alias label: the state is that of the interface before the colon.
    run(ip(server_) + "addr add 10.9.0.5/24 dev lan label lan:1");

    LinkStateSink direct, viaLibrary;
    bool readDirect = false, readViaLibrary = false;
    ASSERT_TRUE(inNetns(server_, [&] {
        readDirect = static_cast<bool>(readInterfaceAddresses(direct));
        readViaLibrary = static_cast<bool>(readIfaddrs(viaLibrary));
    }));
    ASSERT_TRUE(readDirect && readViaLibrary);
    const std::vector<std::string> want = {"192.168.122.1 dead", "192.168.1.1 dead", "10.9.0.1 live", "10.9.0.5 live"};
    EXPECT_EQ(direct.entries, want);
    EXPECT_EQ(viaLibrary.entries, want);
}

}  // namespace
