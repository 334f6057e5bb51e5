// The Linux forms of the calls in platform.h, chosen by
// PELORIN_PLATFORM=linux: socket type flags, the connect outcome from poll
// alone, IPv4 packet information on the dual-stack socket, and the address
// list from one netlink dump.

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/neighbour.h>
#include <linux/sockios.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "sys/carrier.h"
#include "sys/platform.h"

int openSocket(int family, int type, int protocol, bool nonBlocking) {
    return ::socket(family, type | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), protocol);
}

bool connectSucceeded(int, short revents) {
    // Linux flags a failed connect with POLLERR or POLLHUP, so the outcome
    // is known without one more system call per request.
    return (revents & (POLLERR | POLLHUP)) == 0 && (revents & POLLOUT) != 0;
}

// On a dual-stack socket Linux adds IP_PKTINFO to datagrams that came as
// IPv4 and to no others; IPV6_PKTINFO comes with every datagram and gives
// the destination of those that came as IPv6.
std::span<const SocketOption> packetInfoOptions() {
    static const SocketOption options[] = {{IPPROTO_IP, IP_PKTINFO, "IP_PKTINFO"},
                                           {IPPROTO_IPV6, IPV6_RECVPKTINFO, "IPV6_RECVPKTINFO"}};
    return options;
}

bool mappedSourceCameOverIPv6(const Sender& sender) {
    return findControlMessage(sender, IPPROTO_IP, IP_PKTINFO) == nullptr;
}

std::optional<Destination> datagramDestination(const Sender& sender) {
    Destination to;
    if (const cmsghdr* c = findControlMessage(sender, IPPROTO_IP, IP_PKTINFO)) {
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        std::memcpy(to.address.bytes, &info.ipi_addr, 4);
        to.address.size = 4;
        // The kernel names the header's destination as the local address of
        // a unicast datagram, and an interface address for a broadcast or
        // multicast one.
        to.kind =
            info.ipi_spec_dst.s_addr == info.ipi_addr.s_addr ? DestinationKind::Unicast : DestinationKind::Multicast;
        return to;
    }
    if (const cmsghdr* c = findControlMessage(sender, IPPROTO_IPV6, IPV6_PKTINFO)) {
        in6_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        std::memcpy(to.address.bytes, &info.ipi6_addr, 16);
        to.address.size = 16;
        return to;
    }
    return std::nullopt;
}

// An IPv4 source that is no longer an address of the host: ENETUNREACH
// (older kernels: EINVAL); a multicast, broadcast or zero one: EINVAL. An
// IPv6 source that is not, or not yet (tentative), an address of the host:
// EINVAL, EADDRNOTAVAIL. ENETUNREACH is also a destination without a route.
bool sourceRefused(int err) { return err == ENETUNREACH || err == EINVAL || err == EADDRNOTAVAIL; }

std::optional<long> unsentBytes(int fd) {
    int queued = 0;
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0) return std::nullopt;
    return queued;
}

namespace {

// The interface address of one message of the dump; nullopt for messages
// that carry none. `index` gets the index of the interface that holds it.
std::optional<InterfaceAddress> entryOf(const nlmsghdr* h, int& index) {
    if (h->nlmsg_type != RTM_NEWADDR || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return std::nullopt;
    const auto* ifa = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
    std::size_t size = ifa->ifa_family == AF_INET ? 4 : ifa->ifa_family == AF_INET6 ? 16 : 0;
    if (size == 0) return std::nullopt;
    // As glibc does: the local address when there is one (it differs from
    // IFA_ADDRESS on point-to-point links), else the address. Only address
    // attributes must be as long as an address; others (a label) may be
    // shorter.
    const void* local = nullptr;
    const void* address = nullptr;
    const void* broadcast = nullptr;
    int attrLeft = static_cast<int>(IFA_PAYLOAD(h));
    for (const rtattr* a = IFA_RTA(ifa); RTA_OK(a, attrLeft); a = RTA_NEXT(a, attrLeft)) {
        if (RTA_PAYLOAD(a) < size) continue;
        if (a->rta_type == IFA_LOCAL) local = RTA_DATA(a);
        if (a->rta_type == IFA_ADDRESS) address = RTA_DATA(a);
        if (a->rta_type == IFA_BROADCAST && size == 4) broadcast = RTA_DATA(a);
    }
    if (local == nullptr) local = address;
    if (local == nullptr) return std::nullopt;
    InterfaceAddress entry;
    std::memcpy(entry.address.bytes, local, size);
    entry.address.size = static_cast<std::uint8_t>(size);
    entry.hasMask = true;  // every address of the dump has a prefix length
    entry.prefixLength = ifa->ifa_prefixlen;
    // As getifaddrs gives it: a broadcast equal to the address is none.
    if (broadcast != nullptr && std::memcmp(broadcast, local, 4) != 0) {
        std::uint32_t net;
        std::memcpy(&net, broadcast, 4);
        entry.broadcast = ntohl(net);
    }
    index = static_cast<int>(ifa->ifa_index);
    return entry;
}

// The link state of the interface with `index`, by two ioctls on the dump's
// socket: SIOCGIFNAME for its name now, then SIOCGIFFLAGS. The address dump
// carries no link flags, and its IFA_LABEL is no interface name for an
// alias (eth0:1) or after a rename (a label keeps a cut of the new name
// and a number); the index is the interface's for as long as it lives.
// Cheaper than one RTM_GETLINK for the few entries that ask (measured).
LinkState linkStateOfIndex(int fd, int index) {
    ifreq request{};
    request.ifr_ifindex = index;
    if (index <= 0 || ::ioctl(fd, SIOCGIFNAME, &request) != 0) return LinkState::Unknown;
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) return LinkState::Unknown;
    int unused = -1;
    return linkStateOf(request.ifr_name, static_cast<unsigned short>(request.ifr_flags), unused);
}

// The same list as getifaddrs, in the same order, read with one netlink
// address dump instead of glibc's two (links and addresses). It runs for
// every request from a loopback or IPv6 sender, where it halves the cost of
// the listing. The entries handed to `sink`; none on any failure, after
// which the caller starts over.
std::optional<std::size_t> readNetlinkAddresses(InterfaceSink& sink) {
    int fd = openSocket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE, false);
    if (fd < 0) return std::nullopt;

    struct {
        nlmsghdr header;
        ifaddrmsg body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.ifa_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
        ::close(fd);
        return std::nullopt;
    }

    // Large enough for the biggest dump message the kernel builds (32 KiB).
    alignas(nlmsghdr) char buffer[65536];
    bool complete = false;
    std::size_t handed = 0;
    bool failed = false;
    while (!complete && !failed) {
        sockaddr_nl from{};
        iovec io{buffer, sizeof buffer};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        ssize_t n = ::recvmsg(fd, &msg, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || (msg.msg_flags & MSG_TRUNC) != 0) break;
        if (from.nl_pid != 0) continue;  // only the kernel answers a dump

        auto left = static_cast<unsigned int>(n);
        for (const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_seq != request.header.nlmsg_seq) continue;
            if (h->nlmsg_type == NLMSG_DONE) {
                complete = true;
                break;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                failed = true;
                break;
            }
            int index = 0;
            std::optional<InterfaceAddress> entry = entryOf(h, index);
            if (!entry) continue;
            if (sink.needsLinkState(*entry)) entry->link = linkStateOfIndex(fd, index);
            sink.add(*entry);
            ++handed;
        }
    }
    ::close(fd);
    if (!complete) return std::nullopt;
    return handed;
}

}  // namespace

// The kernel keeps a broadcast route for every broadcast address of a link
// that is up, configured or of a prefix, and the route toward the sender
// meets it. A link that is down holds no routes; the broadcast addresses of
// its prefixes (of /30 and wider) end in two set bits, so only those
// senders need the listing.
bool broadcastNeedsListing(IPv4 ip) { return (ip & 3) == 3; }

SystemResult<std::size_t> readInterfaceAddresses(InterfaceSink& sink) {
    if (std::optional<std::size_t> handed = readNetlinkAddresses(sink)) return SystemResult<std::size_t>(*handed);
    sink.restart();
    return readIfaddrs(sink);
}

namespace {

// One netlink request for one object, answered by one message: the object,
// or an error. askKernel reads the answer into `answer` and returns its
// type, or NLMSG_ERROR with `error` set (0 when nothing could be read).
// Each request on a socket takes its own sequence number.
struct NetlinkAsk {
    nlmsghdr header;
    alignas(NLMSG_ALIGNTO) char body[128];
};

void addAttribute(NetlinkAsk& ask, unsigned short type, const void* data, std::size_t size) {
    auto* a = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&ask) + NLMSG_ALIGN(ask.header.nlmsg_len));
    a->rta_type = type;
    a->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
    std::memcpy(RTA_DATA(a), data, size);
    ask.header.nlmsg_len = NLMSG_ALIGN(ask.header.nlmsg_len) + RTA_ALIGN(a->rta_len);
}

int askKernel(int fd, NetlinkAsk& ask, char* answer, std::size_t capacity, int& error) {
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    error = 0;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &ask, ask.header.nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
        return NLMSG_ERROR;
    }
    // The kernel answers a request at once, with the object or an error; a
    // few reads bound the wait should anything else arrive first.
    for (int reads = 0; reads < 4; ++reads) {
        ssize_t n = ::recv(fd, answer, capacity, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return NLMSG_ERROR;
        auto left = static_cast<unsigned int>(n);
        for (const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(answer); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_seq != ask.header.nlmsg_seq) continue;
            if (h->nlmsg_type == NLMSG_ERROR) {
                if (h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                    error = -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
                }
                return NLMSG_ERROR;
            }
            return h->nlmsg_type;
        }
    }
    return NLMSG_ERROR;
}

// The first message of an answer buffer.
const nlmsghdr* answerMessage(const char* answer) { return reinterpret_cast<const nlmsghdr*>(answer); }

// Starts a request of `type` whose fixed part is a `Body`; returns the body.
template <typename Body>
Body& beginAsk(NetlinkAsk& ask, std::uint16_t type, std::uint32_t sequence) {
    ask = NetlinkAsk{};
    ask.header.nlmsg_len = NLMSG_LENGTH(sizeof(Body));
    ask.header.nlmsg_type = type;
    ask.header.nlmsg_seq = sequence;
    return *static_cast<Body*>(NLMSG_DATA(&ask.header));
}

// A destination as netlink takes it: family and address bytes.
struct NetlinkAddress {
    unsigned char family;
    unsigned char bytes[16];
    std::size_t size;
};

// The interface through which a reply to `to` leaves when `to` is on one
// of its links; 0 when it goes through a router, stays on this host, or
// the route cannot be read. `zone` is an IPv6 link-local sender's interface.
int onLinkInterface(int fd, const NetlinkAddress& to, int zone, char* answer, std::size_t capacity) {
    NetlinkAsk ask;
    rtmsg& route = beginAsk<rtmsg>(ask, RTM_GETROUTE, 1);
    route.rtm_family = to.family;
    route.rtm_dst_len = static_cast<unsigned char>(to.size * 8);
    addAttribute(ask, RTA_DST, to.bytes, to.size);
    if (zone != 0) addAttribute(ask, RTA_OIF, &zone, sizeof zone);
    int error = 0;
    if (askKernel(fd, ask, answer, capacity, error) != RTM_NEWROUTE) return 0;
    const nlmsghdr* h = answerMessage(answer);
    const auto* found = static_cast<const rtmsg*>(NLMSG_DATA(h));
    if (found->rtm_type != RTN_UNICAST) return 0;
    int oif = 0;
    int left = static_cast<int>(RTM_PAYLOAD(h));
    for (const rtattr* a = RTM_RTA(found); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
        if (a->rta_type == RTA_GATEWAY || a->rta_type == RTA_VIA) return 0;
        if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= sizeof oif) std::memcpy(&oif, RTA_DATA(a), sizeof oif);
    }
    return oif;
}

// Whether the link `oif` resolves no link-layer addresses at all.
bool resolvesNoAddresses(int fd, int oif, char* answer, std::size_t capacity) {
    NetlinkAsk ask;
    ifinfomsg& link = beginAsk<ifinfomsg>(ask, RTM_GETLINK, 3);
    link.ifi_family = AF_UNSPEC;
    link.ifi_index = oif;
    int error = 0;
    if (askKernel(fd, ask, answer, capacity, error) != RTM_NEWLINK) return true;
    return (static_cast<const ifinfomsg*>(NLMSG_DATA(answerMessage(answer)))->ifi_flags & IFF_NOARP) != 0;
}

// The neighbour entry of `to` on the link `oif`.
NeighbourState neighbourOnLink(int fd, const NetlinkAddress& to, int oif, char* answer, std::size_t capacity) {
    NetlinkAsk ask;
    ndmsg& neighbour = beginAsk<ndmsg>(ask, RTM_GETNEIGH, 2);
    neighbour.ndm_family = to.family;
    neighbour.ndm_ifindex = oif;
    addAttribute(ask, NDA_DST, to.bytes, to.size);
    int error = 0;
    int type = askKernel(fd, ask, answer, capacity, error);
    if (type == RTM_NEWNEIGH) {
        const auto* entry = static_cast<const ndmsg*>(NLMSG_DATA(answerMessage(answer)));
        constexpr unsigned kResolved = NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT | NUD_NOARP;
        return (entry->ndm_state & kResolved) != 0 ? NeighbourState::Ready : NeighbourState::Unresolved;
    }
    // No entry yet: the reply would start resolution and wait for it,
    // unless the link resolves no addresses at all.
    if (type == NLMSG_ERROR && error == ENOENT && !resolvesNoAddresses(fd, oif, answer, capacity)) {
        return NeighbourState::Unresolved;
    }
    return NeighbourState::Ready;
}

}  // namespace

NeighbourState neighbourStateOf(const Sender& sender) {
    IPAddress ip = senderIP(sender);
    NetlinkAddress to{};
    int zone = 0;
    if (std::optional<IPv4> v4 = ipv4Form(ip)) {
        std::uint32_t net = htonl(*v4);
        to.family = AF_INET;
        to.size = 4;
        std::memcpy(to.bytes, &net, 4);
    } else {
        to.family = AF_INET6;
        to.size = 16;
        std::memcpy(to.bytes, ip.bytes, 16);
        sockaddr_in6 sin6;
        std::memcpy(&sin6, &sender.storage, sizeof sin6);
        zone = static_cast<int>(sin6.sin6_scope_id);
    }

    // Whatever cannot be learnt counts as Ready: a reply is only passed over
    // when the kernel says it would wait for an unresolved neighbour.
    int fd = openSocket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE, false);
    if (fd < 0) return NeighbourState::Ready;
    alignas(nlmsghdr) char answer[8192];
    NeighbourState state = NeighbourState::Ready;
    if (int oif = onLinkInterface(fd, to, zone, answer, sizeof answer); oif != 0) {
        state = neighbourOnLink(fd, to, oif, answer, sizeof answer);
    }
    ::close(fd);
    return state;
}
