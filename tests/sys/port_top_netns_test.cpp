// Port 65535, the last in range, bound and probed for real. It runs in a
// network namespace of its own, made for one thread and gone with it, so
// no port of the host is taken. Linux only; it needs root.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/netns.h"
#include "sys/sys.h"

namespace {

using namespace testsupport;

constexpr std::int64_t kTopPort = 65535;

// A TCP listener on 127.0.0.1:`port`, or -1.
int tcpListener(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct TopPortSeen {
    std::string setupFailure;  // why the listener could not be had; empty when it was
    std::string bindFailure;
    int boundPort = -1;
    bool openBeforeListening = true;
    bool openWhileListening = false;
};

TEST(PortRange, TopPortIsBoundAndProbedInOwnNamespace) {
    TopPortSeen seen;
    OwnNetns made = inOwnNetns([&seen] {
        Result<Listener> bound = bindListener(kTopPort);
        if (!bound) {
            seen.bindFailure = bound.error();
        } else {
            sockaddr_storage local{};
            socklen_t length = sizeof local;
            if (::getsockname(bound->fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
                // The port sits at the same place in both families.
                seen.boundPort = ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
            }
            ::close(bound->fd);
        }
        seen.openBeforeListening = checkPortOpen(kTopPort);
        int listener = tcpListener(static_cast<std::uint16_t>(kTopPort));
        if (listener < 0) {
            seen.setupFailure = std::string("TCP listener on 127.0.0.1:65535: ") + std::strerror(errno);
            return;
        }
        seen.openWhileListening = checkPortOpen(kTopPort);
        ::close(listener);
    });
    if (made.denied) GTEST_SKIP() << "needs root to make a network namespace: " << made.failure;
    ASSERT_EQ(made.failure, "");
    ASSERT_EQ(seen.setupFailure, "");

    EXPECT_EQ(seen.bindFailure, "");
    EXPECT_EQ(seen.boundPort, 65535);
    EXPECT_FALSE(seen.openBeforeListening);
    EXPECT_TRUE(seen.openWhileListening);
}

}  // namespace
