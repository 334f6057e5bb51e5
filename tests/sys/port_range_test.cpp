// The ends of the port range of the two calls that take a configured port:
// the listening socket and the port probe. A port outside 0 to 65535 is
// refused as it is, never cut to 16 bits (65536 would bind port 0, a port
// the system picks). The top port itself is tried in port_top_netns_test.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <string>

#include "sys/sys.h"

namespace {

TEST(PortRange, OutsideIsRefusedWithoutTruncation) {
    struct Case {
        std::int64_t port;
        const char* bindFailure;
    } cases[] = {
        {-1, "port -1 is outside 0 to 65535"},
        {65536, "port 65536 is outside 0 to 65535"},
        {65536 + 9999, "port 75535 is outside 0 to 65535"},
        {std::numeric_limits<std::int64_t>::min(), "port -9223372036854775808 is outside 0 to 65535"},
        {std::numeric_limits<std::int64_t>::max(), "port 9223372036854775807 is outside 0 to 65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("port " + std::to_string(c.port));
        Result<Listener> bound = bindListener(c.port);
        EXPECT_FALSE(bound);
        if (bound) ::close(bound->fd);
        EXPECT_EQ(bound.error(), c.bindFailure);
        EXPECT_FALSE(checkPortOpen(c.port));
    }
}

}  // namespace
