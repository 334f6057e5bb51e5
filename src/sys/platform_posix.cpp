// The portable forms of the calls in platform.h, chosen for macOS and any
// POSIX system (PELORIN_PLATFORM=posix); a Linux build can take them too,
// so they are tested there.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sys/platform.h"

int openSocket(int family, int type, int protocol, bool nonBlocking) {
    int fd = ::socket(family, type, protocol);
    if (fd < 0 || !nonBlocking) return fd;
    // A new socket has no status flags to keep. Close-on-exec is not set:
    // the responder never starts another program.
    if (::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

bool connectSucceeded(int fd, short) {
    int err = 0;
    socklen_t len = sizeof err;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

// RFC 3542: every datagram carries its destination; one that came as IPv4
// has an IPv4-mapped destination.
std::span<const SocketOption> packetInfoOptions() {
    static const SocketOption options[] = {{IPPROTO_IPV6, IPV6_RECVPKTINFO, "IPV6_RECVPKTINFO"}};
    return options;
}

bool mappedSourceCameOverIPv6(const Sender& sender) {
    const cmsghdr* c = findControlMessage(sender, IPPROTO_IPV6, IPV6_PKTINFO);
    // No destination given: nothing to tell them apart by. macOS drops IPv6
    // packets with IPv4-mapped sources itself.
    if (c == nullptr) return false;
    in6_pktinfo info;
    std::memcpy(&info, CMSG_DATA(c), sizeof info);
    return !IN6_IS_ADDR_V4MAPPED(&info.ipi6_addr);
}

SystemResult<std::size_t> readInterfaceAddresses(InterfaceSink& sink) { return readIfaddrs(sink); }

// A connect toward a broadcast address succeeds on the BSD stacks (they
// refuse the send instead), and a configured broadcast address can have any
// value: only the listing tells.
bool broadcastNeedsListing(IPv4) { return true; }

std::optional<Destination> datagramDestination(const Sender& sender) {
    const cmsghdr* c = findControlMessage(sender, IPPROTO_IPV6, IPV6_PKTINFO);
    if (c == nullptr) return std::nullopt;
    in6_pktinfo info;
    std::memcpy(&info, CMSG_DATA(c), sizeof info);
    Destination to;
    std::memcpy(to.address.bytes, &info.ipi6_addr, 16);
    to.address.size = 16;
    return to;
}

// XNU refuses a source that is no address of the host with EADDRNOTAVAIL
// (both families) and an IPv6 one that is not ready (tentative,
// duplicated) or anycast with EHOSTUNREACH, which is also a destination it
// cannot reach. The errors Linux gives are here too, as these forms run
// there as well.
bool sourceRefused(int err) {
    return err == EADDRNOTAVAIL || err == EHOSTUNREACH || err == ENETUNREACH || err == EINVAL;
}

// No portable call reads a UDP socket's send queue (macOS queues no UDP
// there: a datagram waiting for address resolution is held by the
// neighbour entry, and the send returns at once).
std::optional<long> unsentBytes(int) { return std::nullopt; }

NeighbourState neighbourStateOf(const Sender&) { return NeighbourState::Ready; }
