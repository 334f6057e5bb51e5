// The platform layer's view of this host's own addresses: the route probe
// toward a sender and the interface address list. These ask the running
// system, so they sit apart from the pure unit tests.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/address.h"
#include "support/addresses.h"
#include "sys/sys.h"

namespace {

TEST(GetReplyIPForClient, NoSocketForAddressesWithoutIPv4Form) {
    EXPECT_FALSE(getReplyIPForClient(IPAddress{}));
    EXPECT_FALSE(getReplyIPForClient(v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})));
}

TEST(GetReplyIPForClient, LoopbackSenderGivesNoAnswer) {
    // Toward 127.0.0.1 the host picks a loopback source, which is no answer.
    EXPECT_FALSE(getReplyIPForClient(v4(127, 0, 0, 1)));
    EXPECT_FALSE(getReplyIPForClient(mapped(127, 0, 0, 1)));
}

TEST(ListInterfaces, SameEntriesInSameOrderAsGetifaddrs) {
    SystemResult<std::vector<InterfaceAddress>> direct = listInterfaces();
    ASSERT_TRUE(direct) << std::strerror(direct.error().code);
    EXPECT_FALSE(direct->empty()) << "loopback at least";
    EXPECT_EQ(describeInterfaces(direct), describeInterfaces(listInterfacesWithGetifaddrs()));
}

}  // namespace
