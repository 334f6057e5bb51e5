// getifaddrs entries as macOS gives them: a link-layer (AF_LINK) entry
// before each interface's addresses, and netmasks whose own family is left
// unset. Converted, they must score and report exactly as the addresses
// alone. Builds the entries in memory; calls nothing of the system.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core/address.h"
#include "serve/startup_report.h"
#include "sys/sys.h"

namespace {

constexpr sa_family_t kAfLink = 18;  // AF_LINK's number on macOS; Linux has none

// Storage for a chain of entries; the nodes point into it.
class FakeList {
public:
    // A link-layer entry: a family that is no IP family, no mask.
    void link(const char* name) {
        Node& n = add(name);
        n.addr.ss_family = kAfLink;
        n.node.ifa_addr = reinterpret_cast<sockaddr*>(&n.addr);
    }

    // An address with its mask; `maskFamily` is what the mask's own family
    // field says (macOS may leave it 0).
    void address(const char* name, const char* text, int prefix, sa_family_t maskFamily) {
        Node& n = add(name);
        bool six = std::strchr(text, ':') != nullptr;
        unsigned char mask[16] = {};
        for (int bit = 0; bit < prefix; ++bit) mask[bit / 8] |= static_cast<unsigned char>(0x80 >> (bit % 8));
        if (six) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&n.addr);
            a->sin6_family = AF_INET6;
            inet_pton(AF_INET6, text, &a->sin6_addr);
            auto* m = reinterpret_cast<sockaddr_in6*>(&n.mask);
            m->sin6_family = maskFamily;
            std::memcpy(&m->sin6_addr, mask, 16);
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&n.addr);
            a->sin_family = AF_INET;
            inet_pton(AF_INET, text, &a->sin_addr);
            auto* m = reinterpret_cast<sockaddr_in*>(&n.mask);
            m->sin_family = maskFamily;
            std::memcpy(&m->sin_addr, mask, 4);
        }
        n.node.ifa_addr = reinterpret_cast<sockaddr*>(&n.addr);
        n.node.ifa_netmask = reinterpret_cast<sockaddr*>(&n.mask);
    }

    // The entries as the interface list holds them.
    std::vector<InterfaceAddress> converted() const {
        std::vector<InterfaceAddress> out;
        for (const Node& n : nodes_) {
            if (std::optional<InterfaceAddress> e = interfaceEntryOf(n.node)) out.push_back(*e);
        }
        return out;
    }

private:
    struct Node {
        ifaddrs node{};
        sockaddr_storage addr{};
        sockaddr_storage mask{};
        std::string name;
    };
    Node& add(const char* name) {
        Node& n = nodes_.emplace_back();
        n.name = name;
        n.node.ifa_name = n.name.data();
        return n;
    }
    std::deque<Node> nodes_;
};

FakeList macHost(sa_family_t maskFamily) {
    FakeList l;
    l.link("lo0");
    l.address("lo0", "127.0.0.1", 8, maskFamily);
    l.address("lo0", "::1", 128, maskFamily);
    l.link("en0");
    l.address("en0", "fe80::1c2b:3aff:fe4d:5e6f", 64, maskFamily);
    l.address("en0", "10.0.0.7", 24, maskFamily);
    l.address("en0", "192.168.1.5", 24, maskFamily);
    l.link("bridge100");
    l.address("bridge100", "172.17.0.1", 16, maskFamily);
    return l;
}

TEST(InterfaceEntry, LinkEntriesDropOutAndTheRestScoresAndReportsAsAlone) {
    for (sa_family_t maskFamily : {sa_family_t{0}, sa_family_t{AF_INET}}) {
        SCOPED_TRACE(maskFamily == 0 ? "masks without family" : "masks with family");
        std::vector<InterfaceAddress> list = macHost(maskFamily).converted();

        std::vector<std::string> described;
        for (const InterfaceAddress& e : list) {
            described.push_back(std::string(ipText(e.address).view()) + "/" + std::to_string(e.prefixLength));
        }
        EXPECT_EQ(described, (std::vector<std::string>{"127.0.0.1/8", "::1/128", "fe80::1c2b:3aff:fe4d:5e6f/64",
                                                       "10.0.0.7/24", "192.168.1.5/24", "172.17.0.1/16"}));

        LocalIPChooser chooser;
        for (const InterfaceAddress& e : list) chooser.offer(e);
        EXPECT_EQ(chooser.result().view(), "192.168.1.5");

        Config config;
        std::vector<std::string> report = startupReportLines(config, list);
        std::vector<std::string> addressLines;
        for (const std::string& line : report) {
            if (line.rfind("   - IP: ", 0) == 0) addressLines.push_back(line);
        }
        EXPECT_EQ(addressLines,
                  (std::vector<std::string>{"   - IP: 10.0.0.7\n", "   - IP: 192.168.1.5\n", "   - IP: 172.17.0.1\n"}));

        ASSERT_EQ(list.size(), 6u);
        EXPECT_TRUE(isSubnetBroadcast(0x0A0000FF, list[3]));   // 10.0.0.255
        EXPECT_FALSE(isSubnetBroadcast(0x0A0001FF, list[3]));  // 10.0.1.255, another subnet
        EXPECT_TRUE(isSubnetBroadcast(0xAC11FFFF, list[5]));   // 172.17.255.255
    }
}

}  // namespace
