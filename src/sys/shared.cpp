// What Linux and macOS share, built on every system on top of the chosen
// platform file: the process, the listening socket, the two probes and the
// getifaddrs listing.

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/port_range.h"
#include "core/text.h"
#include "sys/carrier.h"
#include "sys/platform.h"
#include "sys/sys.h"

namespace {

std::string systemError(std::string_view operation, int err) {
    return std::string(operation) + ": " + std::strerror(err);
}

long long monotonicMillis() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

IPAddress ipAddressOf(const sockaddr* sa) {
    IPAddress ip;
    if (sa == nullptr) return ip;
    if (sa->sa_family == AF_INET) {
        sockaddr_in sin;
        std::memcpy(&sin, sa, sizeof sin);
        std::memcpy(ip.bytes, &sin.sin_addr, 4);
        ip.size = 4;
    } else if (sa->sa_family == AF_INET6) {
        sockaddr_in6 sin6;
        std::memcpy(&sin6, sa, sizeof sin6);
        std::memcpy(ip.bytes, &sin6.sin6_addr, 16);
        ip.size = 16;
    }
    return ip;
}

// The leading one bits of a network mask, read in the layout of the
// address it belongs to (some systems leave the mask's own family unset).
std::uint8_t prefixLengthOf(const sockaddr* mask, std::size_t addressSize) {
    unsigned char bytes[16] = {};
    if (addressSize == 4) {
        std::memcpy(bytes, reinterpret_cast<const char*>(mask) + offsetof(sockaddr_in, sin_addr), 4);
    } else {
        std::memcpy(bytes, reinterpret_cast<const char*>(mask) + offsetof(sockaddr_in6, sin6_addr), 16);
    }
    int bits = 0;
    for (std::size_t i = 0; i < addressSize; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            if ((bytes[i] >> bit & 1) == 0) return static_cast<std::uint8_t>(bits);
            ++bits;
        }
    }
    return static_cast<std::uint8_t>(bits);
}

// Collects the list into a vector.
class ListSink final : public InterfaceSink {
public:
    void add(const InterfaceAddress& entry) override { entries.push_back(entry); }
    void restart() override { entries.clear(); }
    std::vector<InterfaceAddress> entries;
};

// Scores the list as it comes, so the request path keeps no list.
class ChooserSink final : public InterfaceSink {
public:
    void add(const InterfaceAddress& entry) override { chooser.offer(entry); }
    bool needsLinkState(const InterfaceAddress& entry) const override { return chooser.needsLinkState(entry); }
    void restart() override { chooser = LocalIPChooser{}; }
    LocalIPChooser chooser;
};

// Looks for one broadcast address in the list.
class BroadcastSink final : public InterfaceSink {
public:
    explicit BroadcastSink(IPv4 ip) : ip_(ip) {}
    void add(const InterfaceAddress& entry) override { found = found || isBroadcastAddressOf(ip_, entry); }
    void restart() override { found = false; }
    bool found = false;

private:
    IPv4 ip_;
};

}  // namespace

// ---- Files and the process

std::tm localTimeNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return local;
}

std::int64_t monotonicMilliseconds() { return monotonicMillis(); }

void exitNow(int status) { std::_Exit(status); }

// ---- The listening socket

Result<Listener> bindListener(std::int64_t port) {
    if (std::optional<std::string> outside = portRangeFault(port)) return Failure{std::move(*outside)};

    int fd = openSocket(AF_INET6, SOCK_DGRAM, 0, false);
    bool dualStack = false;
    if (fd >= 0) {
        int off = 0;
        dualStack = ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0;
        if (!dualStack) ::close(fd);
    }
    if (!dualStack) {
        fd = openSocket(AF_INET, SOCK_DGRAM, 0, false);
        if (fd < 0) return Failure{systemError("socket", errno)};
    }

    // Broadcast on; packet information too where IPv4-mapped sources, forged
    // ones among them, can arrive: on a dual-stack socket.
    const SocketOption broadcast{SOL_SOCKET, SO_BROADCAST, "SO_BROADCAST"};
    auto enable = [fd](const SocketOption& option) -> std::optional<Failure> {
        if (int err = enableOption(fd, option); err != 0) {
            ::close(fd);
            return Failure{systemError(std::string("setsockopt ") + option.text, err)};
        }
        return std::nullopt;
    };
    if (std::optional<Failure> failed = enable(broadcast)) return std::move(*failed);
    if (dualStack) {
        for (const SocketOption& option : packetInfoOptions()) {
            if (std::optional<Failure> failed = enable(option)) return std::move(*failed);
        }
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
        return Failure{systemError(op.view(), err)};
    }

    Listener listener;
    listener.fd = fd;
    // Half the send buffer: replies that wait for a neighbour that never
    // answers may take that much, and the other half stays free for the
    // replies that can leave at once.
    int sendBuffer = 0;
    socklen_t length = sizeof sendBuffer;
    if (unsentBytes(fd) && ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, &length) == 0) {
        listener.congestedAt = sendBuffer / 2;
    }
    return Result<Listener>(listener);
}

SystemResult<std::size_t> receiveDatagram(int fd, char* buffer, std::size_t capacity, Sender& sender) {
    iovec io{buffer, capacity};
    msghdr msg{};
    msg.msg_name = &sender.storage;
    msg.msg_namelen = sizeof sender.storage;
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = sender.control;
    msg.msg_controllen = sizeof sender.control;

    ssize_t n = ::recvmsg(fd, &msg, 0);
    if (n < 0) {
        SystemError failed{errno};
        sender.length = 0;
        sender.controlLength = 0;
        return failed;
    }
    sender.length = msg.msg_namelen;
    sender.controlLength = static_cast<socklen_t>(msg.msg_controllen);
    return SystemResult<std::size_t>(static_cast<std::size_t>(n));
}

std::optional<IPAddress> replySourceFor(const Sender& sender) {
    std::optional<Destination> to = datagramDestination(sender);
    if (!to || to->kind == DestinationKind::Multicast) return std::nullopt;
    if (to->kind == DestinationKind::Unknown) {
        if (!isUnicastAddress(to->address)) return std::nullopt;
        std::optional<IPv4> v4 = ipv4Form(to->address);
        if (v4 && isLocalBroadcast(*v4, SenderRoute{})) return std::nullopt;
    }
    return to->address;
}

namespace {

// Sends with the packet information that names the source address: IPv4
// (also to an IPv4-mapped peer of the dual-stack socket) or IPv6, always
// with interface 0 so that routing still picks the way out.
ssize_t sendFrom(int fd, std::string_view payload, const Sender& to, const IPAddress& source) {
    iovec io{const_cast<char*>(payload.data()), payload.size()};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr*>(to.addr());
    msg.msg_namelen = to.length;
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in6_pktinfo))] = {};
    msg.msg_control = control;
    cmsghdr* c = reinterpret_cast<cmsghdr*>(control);
    if (std::optional<IPv4> v4 = ipv4Form(source)) {
        in_pktinfo info{};
        info.ipi_spec_dst.s_addr = htonl(*v4);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof info);
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
        msg.msg_controllen = CMSG_SPACE(sizeof info);
    } else {
        in6_pktinfo info{};
        std::memcpy(&info.ipi6_addr, source.bytes, 16);
        c->cmsg_level = IPPROTO_IPV6;
        c->cmsg_type = IPV6_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof info);
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
        msg.msg_controllen = CMSG_SPACE(sizeof info);
    }
    return ::sendmsg(fd, &msg, MSG_DONTWAIT);
}

}  // namespace

SystemResult<std::size_t> sendDatagram(int fd, std::string_view payload, const Sender& to,
                                       const std::optional<IPAddress>& source) {
    if (source) {
        ssize_t n = sendFrom(fd, payload, to, *source);
        if (n >= 0) return SystemResult<std::size_t>(static_cast<std::size_t>(n));
        // The address went away since the request came (a lease ended), or
        // the system will not send from it: the system's own choice is
        // what a client that did not connect its socket still takes. When
        // the error meant the destination instead, the retry fails too and
        // its error is the one told.
        if (!sourceRefused(errno)) return SystemError{errno};
    }
    ssize_t n = ::sendto(fd, payload.data(), payload.size(), MSG_DONTWAIT, to.addr(), to.length);
    if (n < 0) return SystemError{errno};
    return SystemResult<std::size_t>(static_cast<std::size_t>(n));
}

bool sendQueueCongested(const Listener& listener) {
    if (listener.congestedAt <= 0) return false;
    std::optional<long> queued = unsentBytes(listener.fd);
    return queued && *queued >= listener.congestedAt;
}

IPAddress senderIP(const Sender& sender) { return ipAddressOf(sender.addr()); }

std::uint16_t senderPort(const Sender& sender) {
    if (sender.addr()->sa_family == AF_INET6) {
        sockaddr_in6 sin6;
        std::memcpy(&sin6, &sender.storage, sizeof sin6);
        return ntohs(sin6.sin6_port);
    }
    sockaddr_in sin;
    std::memcpy(&sin, &sender.storage, sizeof sin);
    return ntohs(sin.sin_port);
}

AddressText senderEndpointText(const Sender& sender) {
    char zone[IF_NAMESIZE + 16] = {};
    std::string_view zoneText;
    if (sender.addr()->sa_family == AF_INET6) {
        sockaddr_in6 sin6;
        std::memcpy(&sin6, &sender.storage, sizeof sin6);
        if (sin6.sin6_scope_id != 0) {
            if (::if_indextoname(sin6.sin6_scope_id, zone) != nullptr) {
                zoneText = zone;
            } else {
                zoneText = std::string_view(zone, formatInt(sin6.sin6_scope_id, zone));
            }
        }
    }
    return endpointText(senderIP(sender), senderPort(sender), zoneText);
}

const cmsghdr* findControlMessage(const Sender& sender, int level, int type) {
    msghdr msg{};
    msg.msg_control = const_cast<unsigned char*>(sender.control);
    msg.msg_controllen = sender.controlLength;
    for (const cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, const_cast<cmsghdr*>(c))) {
        if (c->cmsg_level == level && c->cmsg_type == type) return c;
    }
    return nullptr;
}

int enableOption(int fd, const SocketOption& option) {
    int on = 1;
    return ::setsockopt(fd, option.level, option.name, &on, sizeof on) == 0 ? 0 : errno;
}

bool isForgedMappedSender(const Sender& sender) {
    if (sender.addr()->sa_family != AF_INET6) return false;
    IPAddress ip = senderIP(sender);
    return ipv4Form(ip) && mappedSourceCameOverIPv6(sender);
}

bool isLocalBroadcast(IPv4 ip, const SenderRoute& route) {
    if (route.broadcast) return true;
    if (!broadcastNeedsListing(ip)) return false;
    BroadcastSink sink(ip);
    return readInterfaceAddresses(sink) && sink.found;
}

// ---- Probes

bool checkPortOpen(std::int64_t port) {
    if (port < 0 || port > 65535) return false;
    long long deadline = monotonicMillis() + 200;

    int fd = openSocket(AF_INET, SOCK_STREAM, 0, true);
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
            long long left = deadline - monotonicMillis();
            if (left <= 0) break;
            int rc = ::poll(&p, 1, static_cast<int>(left));
            if (rc < 0 && errno == EINTR) continue;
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
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) == 0 &&
            local.sin_port == target.sin_port && local.sin_addr.s_addr == target.sin_addr.s_addr) {
            open = false;
        }
    }
    ::close(fd);
    return open;
}

SenderRoute routeToSender(const IPAddress& remoteIP) {
    SenderRoute route;
    std::optional<IPv4> remote = ipv4Form(remoteIP);
    if (!remote) return route;
    int fd = openSocket(AF_INET, SOCK_DGRAM, 0, false);
    if (fd < 0) return route;

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(9);
    peer.sin_addr.s_addr = htonl(*remote);
    sockaddr_storage local{};
    socklen_t localLen = sizeof local;
    bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
    // Without SO_BROADCAST, Linux refuses to connect toward an address it
    // routes as a broadcast: every broadcast address of an up link, the
    // configured ones as much as those of the prefixes.
    route.broadcast = !connected && errno == EACCES;
    bool known = connected && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) == 0;
    ::close(fd);
    if (!known) return route;

    IPAddress localIP = ipAddressOf(reinterpret_cast<const sockaddr*>(&local));
    std::optional<IPv4> local4 = ipv4Form(localIP);
    if (local4 && !isLoopback(localIP)) route.localIP = ipv4Text(*local4);
    return route;
}

std::optional<AddressText> getReplyIPForClient(const IPAddress& remoteIP) { return routeToSender(remoteIP).localIP; }

// ---- The interface address list

std::optional<InterfaceAddress> interfaceEntryOf(const ifaddrs& ifa) {
    // Link-layer entries (AF_LINK on macOS, AF_PACKET on Linux) and entries
    // without an address are no IP addresses.
    InterfaceAddress entry;
    entry.address = ipAddressOf(ifa.ifa_addr);
    if (entry.address.size == 0) return std::nullopt;
    entry.hasMask = ifa.ifa_netmask != nullptr;
    if (entry.hasMask) entry.prefixLength = prefixLengthOf(ifa.ifa_netmask, entry.address.size);
    // The field holds a broadcast address only on a broadcast link. glibc
    // puts the address itself there when none is configured, and the peer
    // of an address with one (`10.9.0.1 peer 10.9.0.2/32`), which is written
    // with a /32; a /31 or /32 has no broadcast address of its own anyway.
    bool broadcastLink = (ifa.ifa_flags & IFF_BROADCAST) != 0 && (ifa.ifa_flags & IFF_POINTOPOINT) == 0;
    if (entry.address.size == 4 && broadcastLink && entry.hasMask && entry.prefixLength < 31) {
        IPAddress broadcast = ipAddressOf(ifa.ifa_broadaddr);
        std::optional<IPv4> own = ipv4Form(entry.address);
        if (std::optional<IPv4> configured = ipv4Form(broadcast); configured && configured != own) {
            entry.broadcast = configured;
        }
    }
    return entry;
}

SystemResult<std::size_t> readIfaddrs(InterfaceSink& sink) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return SystemError{errno};
    std::size_t handed = 0;
    int probeSocket = -1;
    for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        std::optional<InterfaceAddress> entry = interfaceEntryOf(*ifa);
        if (!entry) continue;
        if (sink.needsLinkState(*entry)) entry->link = linkStateOf(ifa->ifa_name, ifa->ifa_flags, probeSocket);
        sink.add(*entry);
        ++handed;
    }
    if (probeSocket >= 0) ::close(probeSocket);
    ::freeifaddrs(list);
    return SystemResult<std::size_t>(handed);
}

namespace {

// The entries a listing handed to `sink`, or why it could not read them.
SystemResult<std::vector<InterfaceAddress>> listed(const SystemResult<std::size_t>& read, ListSink& sink) {
    if (!read) return read.error();
    return SystemResult<std::vector<InterfaceAddress>>(std::move(sink.entries));
}

}  // namespace

SystemResult<std::vector<InterfaceAddress>> listInterfaces() {
    ListSink sink;
    return listed(readInterfaceAddresses(sink), sink);
}

SystemResult<std::vector<InterfaceAddress>> listInterfacesWithGetifaddrs() {
    ListSink sink;
    return listed(readIfaddrs(sink), sink);
}

AddressText getLocalIP() {
    ChooserSink sink;
    if (!readInterfaceAddresses(sink)) return LocalIPChooser{}.result();
    return sink.chooser.result();
}
