/*
 * Opens the UDP socket for requests, moves single datagrams through it, and tests whether a local
 * TCP port accepts connections. The descriptor from bindListener is what the receive and send
 * calls work on; receiving fills a Sender, which then serves as the destination of the reply and
 * the source of the endpoint text. The port probe opens and closes a socket of its own. Nothing is
 * kept between calls, and failures go back to the caller as text, an errno value or false, never
 * to the log.
 */
#include "net.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "output.h"

namespace {

std::string systemError(const char* operation, int err) {
    return std::string(operation) + ": " + std::strerror(err);
}

// Counts from the monotonic clock, so a change of the wall clock cannot stretch or cut a wait: 5 s
// and 250000000 ns give 5250.
long long monotonicMillis() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Creates the socket for `family`; on a dual-stack failure the caller falls
// back to IPv4.
int openUdp(int family) {
    return ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

// Whether a non-blocking connect that poll reported as finished succeeded.
bool connectSucceeded(int fd, short revents) {
#if defined(__linux__)
    // Linux flags a failed connect with POLLERR or POLLHUP, so the outcome
    // is known without one more system call per request.
    (void)fd;
    // POLLOUT is required as well, so an event set without it, such as POLLNVAL alone, is no
    // success.
    return (revents & (POLLERR | POLLHUP)) == 0 && (revents & POLLOUT) != 0;
#else
    (void)revents;
    int err = 0;
    socklen_t len = sizeof err;
    // SO_ERROR holds the outcome of the finished connect, 0 for success; a failed query counts as
    // a failed connect.
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
#endif
}

}  // namespace

Result<int> bindListener(std::int64_t port) {
    // Checked before the casts to 16 bits below, where 65536 would turn into 0. Port 0 itself
    // passes, and bind then picks a free port.
    if (port < 0 || port > 65535) {
        LineBuffer<96> why;
        why << "port " << static_cast<long long>(port) << " is outside 0 to 65535";
        return Result<int>::failure(std::string(why.view()));
    }

    int fd = openUdp(AF_INET6);
    bool dualStack = false;
    if (fd >= 0) {
        int off = 0;
        // Must come before bind. The default differs between systems, and with the option off IPv4
        // senders arrive here too, as IPv4-mapped IPv6 addresses.
        dualStack = ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0;
        if (!dualStack) ::close(fd);
    }
    if (!dualStack) {
        fd = openUdp(AF_INET);
        if (fd < 0) return Result<int>::failure(systemError("socket", errno));
    }

    int on = 1;
    // Without this option the system refuses a send to a broadcast address.
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        // Saved first, because close may overwrite errno.
        int err = errno;
        ::close(fd);
        return Result<int>::failure(systemError("setsockopt SO_BROADCAST", err));
    }

    int rc;
    if (dualStack) {
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        any.sin6_port = htons(static_cast<std::uint16_t>(port));
        rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    } else {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        any.sin_port = htons(static_cast<std::uint16_t>(port));
        rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    }
    if (rc != 0) {
        int err = errno;
        ::close(fd);
        LineBuffer<96> op;
        op << "bind " << (dualStack ? "[::]:" : "0.0.0.0:") << static_cast<long long>(port);
        return Result<int>::failure(systemError(std::string(op.view()).c_str(), err));
    }
    // From here on the caller owns the descriptor.
    return fd;
}

Received receiveDatagram(int fd, char* buffer, std::size_t capacity, Sender& sender) {
    Received r;
    // The length goes both ways: recvfrom reads it as the room available and overwrites it with
    // the address size. Setting it on each call lets a Sender be reused without cutting a longer
    // address.
    sender.length = sizeof sender.storage;
    ssize_t n = ::recvfrom(fd, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&sender.storage),
                           &sender.length);
    // An empty datagram gives 0, which is a success, so callers must tell failure by `error` and
    // not by `size`.
    if (n < 0) {
        r.error = errno;
        return r;
    }
    r.size = static_cast<std::size_t>(n);
    return r;
}

int sendDatagram(int fd, std::string_view payload, const Sender& to) {
    ssize_t n = ::sendto(fd, payload.data(), payload.size(), 0, to.addr(), to.length);
    return n < 0 ? errno : 0;
}

AddressText senderEndpointText(const Sender& sender) {
    IPAddress ip = ipAddressOf(sender.addr());
    AddressText ipPart = ipText(ip);
    // Takes its capacity from the array the text is copied into at the end; the two must stay
    // tied.
    LineBuffer<sizeof(AddressText::data)> text;
    std::uint16_t port = 0;
    if (sender.addr()->sa_family == AF_INET6) {
        sockaddr_in6 sin6;
        std::memcpy(&sin6, &sender.storage, sizeof sin6);
        port = ntohs(sin6.sin6_port);
        // A sender with an IPv4 form needs no brackets, even on the IPv6 socket; they only keep an
        // address's own colons apart from the one before the port.
        if (ipv4Form(ip)) {
            text << ipPart.view();
        } else {
            text << "[" << ipPart.view();
            if (sin6.sin6_scope_id != 0) {
                char name[IF_NAMESIZE];
                text << "%";
                // The interface may be gone by now, so the zone falls back to its number:
                // "[fe80::1%eth0]:4000" becomes "[fe80::1%3]:4000".
                if (::if_indextoname(sin6.sin6_scope_id, name) != nullptr) {
                    text << std::string_view(name);
                } else {
                    text << static_cast<long long>(sin6.sin6_scope_id);
                }
            }
            text << "]";
        }
    } else {
        sockaddr_in sin;
        std::memcpy(&sin, &sender.storage, sizeof sin);
        port = ntohs(sin.sin_port);
        text << ipPart.view();
    }
    text << ":" << static_cast<long long>(port);
    AddressText out;
    std::string_view v = text.view();
    std::memcpy(out.data, v.data(), v.size());
    out.size = static_cast<std::uint8_t>(v.size());
    return out;
}

bool checkPortOpen(std::int64_t port) {
    // A cast alone would make 65616 into 80 and probe another service.
    if (port < 0 || port > 65535) return false;
    long long deadline = monotonicMillis() + 200;

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(port));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    bool open = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
        open = true;
    } else if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        for (;;) {
            // Worked out anew each round, so signals cannot extend the limit: after an
            // interruption at 150 ms, 50 ms are left.
            long long left = deadline - monotonicMillis();
            if (left <= 0) break;
            int rc = ::poll(&p, 1, static_cast<int>(left));
            if (rc < 0 && errno == EINTR) continue;
            // A timeout returns 0 and leaves `open` false.
            if (rc == 1) open = connectSucceeded(fd, p.revents);
            break;
        }
    }
    if (open) {
        // With nothing listening, a connect from an ephemeral port equal to
        // the target port meets itself (TCP simultaneous open); that is no
        // service.
        sockaddr_in local{};
        socklen_t localLen = sizeof local;
        // If getsockname fails, the connection still counts as open.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) == 0 &&
            local.sin_port == target.sin_port && local.sin_addr.s_addr == target.sin_addr.s_addr) {
            open = false;
        }
    }
    ::close(fd);
    return open;
}
