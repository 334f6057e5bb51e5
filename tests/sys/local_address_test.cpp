// The platform layer's view of this host's own addresses: the route probe
// toward a sender and the interface address list. These ask the running
// system, so they sit apart from the pure unit tests.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/address.h"
#include "support/addresses.h"
#include "sys/sys.h"

namespace {

TEST(GetReplyIPForClient, NoSocketForAddressesWithoutIPv4Form) {
    EXPECT_TRUE(getReplyIPForClient(IPAddress{}).empty());
    EXPECT_TRUE(getReplyIPForClient(v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})).empty());
}

TEST(GetReplyIPForClient, LoopbackSenderGivesEmptyText) {
    // Toward 127.0.0.1 the host picks a loopback source, which is no answer.
    EXPECT_TRUE(getReplyIPForClient(v4(127, 0, 0, 1)).empty());
    EXPECT_TRUE(getReplyIPForClient(mapped(127, 0, 0, 1)).empty());
}

TEST(ListInterfaces, SameEntriesInSameOrderAsGetifaddrs) {
    std::optional<std::vector<InterfaceAddress>> direct = listInterfaces();
    ASSERT_TRUE(direct);
    EXPECT_FALSE(direct->empty()) << "loopback at least";
    EXPECT_EQ(describeInterfaces(direct), describeInterfaces(listInterfacesWithGetifaddrs()));
}

}  // namespace
