// The Linux forms of the calls in platform.h: socket type flags, the
// connect outcome from poll alone, IPv4 packet information on the
// dual-stack socket, and the address list from one netlink dump.

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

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
// IPv4 and to no others.
extern const SocketOption kPacketInfoOption{IPPROTO_IP, IP_PKTINFO, "IP_PKTINFO"};

bool mappedSourceCameOverIPv6(const Sender& sender) {
    return findControlMessage(sender, IPPROTO_IP, IP_PKTINFO) == nullptr;
}

namespace {

// The interface address of one message of the dump; nullopt for messages
// that carry none.
std::optional<InterfaceAddress> entryOf(const nlmsghdr* h) {
    if (h->nlmsg_type != RTM_NEWADDR || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return std::nullopt;
    const auto* ifa = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
    std::size_t size = ifa->ifa_family == AF_INET ? 4 : ifa->ifa_family == AF_INET6 ? 16 : 0;
    if (size == 0) return std::nullopt;
    // As glibc does: the local address when there is one (it differs from
    // IFA_ADDRESS on point-to-point links), else the address.
    const void* local = nullptr;
    const void* address = nullptr;
    int attrLeft = static_cast<int>(IFA_PAYLOAD(h));
    for (const rtattr* a = IFA_RTA(ifa); RTA_OK(a, attrLeft); a = RTA_NEXT(a, attrLeft)) {
        if (RTA_PAYLOAD(a) < size) continue;
        if (a->rta_type == IFA_LOCAL) local = RTA_DATA(a);
        if (a->rta_type == IFA_ADDRESS) address = RTA_DATA(a);
    }
    if (local == nullptr) local = address;
    if (local == nullptr) return std::nullopt;
    InterfaceAddress entry;
    std::memcpy(entry.address.bytes, local, size);
    entry.address.size = static_cast<std::uint8_t>(size);
    entry.hasMask = true;  // every address of the dump has a prefix length
    entry.prefixLength = ifa->ifa_prefixlen;
    return entry;
}

// The same list as getifaddrs, in the same order, read with one netlink
// address dump instead of glibc's two (links and addresses). It runs for
// every request from a loopback or IPv6 sender, where it halves the cost of
// the listing. False on any failure, after which the caller starts over.
bool readNetlinkAddresses(InterfaceSink& sink) {
    int fd = openSocket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE, false);
    if (fd < 0) return false;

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
        return false;
    }

    // Large enough for the biggest dump message the kernel builds (32 KiB).
    alignas(nlmsghdr) char buffer[65536];
    bool complete = false;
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
            if (std::optional<InterfaceAddress> entry = entryOf(h)) sink.add(*entry);
        }
    }
    ::close(fd);
    return complete;
}

}  // namespace

bool readInterfaceAddresses(InterfaceSink& sink) {
    if (readNetlinkAddresses(sink)) return true;
    sink.restart();
    return readIfaddrs(sink);
}
