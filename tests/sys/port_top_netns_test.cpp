// Port 65535, the last in range, bound and probed for real. It runs in a
// network namespace of its own, made for one thread and gone with it, so
// no port of the host is taken. Linux only; it needs root.

#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "sys/sys.h"

namespace {

constexpr std::int64_t kTopPort = 65535;

// Sets the namespace's loopback up, as a new namespace has it down.
bool loopbackUp() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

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
    std::string setupFailure;  // why the namespace could not be had; empty when it was
    bool denied = false;       // no right to make one: the test skips
    std::string bindFailure;
    int boundPort = -1;
    bool openBeforeListening = true;
    bool openWhileListening = false;
};

TEST(PortRange, TopPortIsBoundAndProbedInOwnNamespace) {
    TopPortSeen seen;
    std::thread inNamespace([&seen] {
        if (::unshare(CLONE_NEWNET) != 0) {
            seen.denied = errno == EPERM;
            seen.setupFailure = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
            return;
        }
        if (!loopbackUp()) {
            seen.setupFailure = std::string("loopback up: ") + std::strerror(errno);
            return;
        }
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
    inNamespace.join();
    if (seen.denied) GTEST_SKIP() << "needs root to make a network namespace: " << seen.setupFailure;
    ASSERT_EQ(seen.setupFailure, "");

    EXPECT_EQ(seen.bindFailure, "");
    EXPECT_EQ(seen.boundPort, 65535);
    EXPECT_FALSE(seen.openBeforeListening);
    EXPECT_TRUE(seen.openWhileListening);
}

}  // namespace
