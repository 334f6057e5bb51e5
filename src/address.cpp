/*
 * Turns socket addresses and interface lists into the IPv4 text that a reply can announce. Both
 * ways of listing interfaces, a netlink dump and getifaddrs, produce InterfaceAddress entries and
 * hand them to a callback, so the same reading code either fills a vector or feeds a
 * LocalIPChooser. Address bytes stay in network order throughout, and ipv4Form is the one place
 * that turns them into a host-order number; the loopback test, the text forms and the usability
 * filter build on it. Nothing is cached between calls: each lookup opens its own socket or list
 * and releases it before returning.
 */
#include "address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#if defined(__linux__)
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#endif

#include "output.h"

namespace {

// Cuts anything beyond the 64 bytes of AddressText, which also keeps the length within its 8-bit
// size. The texts made here stay well below that: at most 15 characters for IPv4 and 39 for IPv6.
AddressText textOf(std::string_view s) {
    AddressText t;
    std::size_t n = s.size() < sizeof t.data ? s.size() : sizeof t.data;
    std::memcpy(t.data, s.data(), n);
    t.size = static_cast<std::uint8_t>(n);
    return t;
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// Converts one getifaddrs entry; non-IP families give nullopt.
std::optional<InterfaceAddress> fromIfaddr(const ifaddrs& ifa) {
    // getifaddrs may report an interface without any address, so the pointer is tested before its
    // family is read.
    if (ifa.ifa_addr == nullptr) return std::nullopt;
    InterfaceAddress entry;
    entry.address = ipAddressOf(ifa.ifa_addr);
    if (entry.address.size == 0) return std::nullopt;
    entry.hasMask = ifa.ifa_netmask != nullptr;
    return entry;
}

// Hands each IP entry of getifaddrs to `add`; false when it fails.
template <class Add>
bool readIfaddrs(Add&& add) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    // Each entry is converted to a value of its own before `add` sees it, so nothing points into
    // the list once it is freed.
    for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        if (std::optional<InterfaceAddress> entry = fromIfaddr(*ifa)) add(*entry);
    }
    ::freeifaddrs(list);
    return true;
}

#if defined(__linux__)
// The same list as getifaddrs, in the same order, read with one netlink
// address dump instead of glibc's two (links and addresses). It runs for
// every request from a loopback or IPv6 sender, where it halves the cost of
// the listing. False on any failure, after which the caller starts over.
template <class Add>
bool readNetlinkAddresses(Add&& add) {
    // `add` may already have received entries when this returns false, so the caller has to
    // discard what it gathered.
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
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
    // The zeroed nl_pid in `kernel` addresses the request to the kernel itself.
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
        // A receive error, an empty read or a cut-off message leaves `complete` false, so a
        // partial list is never reported as a whole one.
        if (n <= 0 || (msg.msg_flags & MSG_TRUNC) != 0) break;
        if (from.nl_pid != 0) continue;  // only the kernel answers a dump

        auto left = static_cast<unsigned int>(n);
        for (const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_seq != request.header.nlmsg_seq) continue;
            // A dump can span several datagrams, and only this message marks its end; the outer
            // loop keeps receiving until it arrives.
            if (h->nlmsg_type == NLMSG_DONE) {
                complete = true;
                break;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                failed = true;
                break;
            }
            if (h->nlmsg_type != RTM_NEWADDR || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) continue;

            const auto* ifa = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
            std::size_t size = ifa->ifa_family == AF_INET ? 4 : ifa->ifa_family == AF_INET6 ? 16 : 0;
            if (size == 0) continue;
            // As glibc does: the local address when there is one (it differs
            // from IFA_ADDRESS on point-to-point links), else the address.
            const void* local = nullptr;
            const void* address = nullptr;
            int attrLeft = static_cast<int>(IFA_PAYLOAD(h));
            for (const rtattr* a = IFA_RTA(ifa); RTA_OK(a, attrLeft); a = RTA_NEXT(a, attrLeft)) {
                // Skips attributes too short for the family, so that the memcpy of `size` bytes
                // below stays inside the attribute.
                if (RTA_PAYLOAD(a) < size) continue;
                if (a->rta_type == IFA_LOCAL) local = RTA_DATA(a);
                if (a->rta_type == IFA_ADDRESS) address = RTA_DATA(a);
            }
            if (local == nullptr) local = address;
            if (local == nullptr) continue;
            InterfaceAddress entry;
            std::memcpy(entry.address.bytes, local, size);
            entry.address.size = static_cast<std::uint8_t>(size);
            entry.hasMask = true;  // every address of the dump has a prefix length
            add(entry);
        }
    }
    ::close(fd);
    return complete;
}
#else
template <class Add>
bool readNetlinkAddresses(Add&&) {
    return false;
}
#endif

// Builds `State` from the host's interface address list by `add`: from the
// kernel directly where it can, else from getifaddrs, starting over with a
// fresh state so a half-read dump leaves nothing behind.
template <class State, class Add>
std::optional<State> readInterfaces(Add add) {
    State state{};
    // Captures `state` by reference, so the same callback fills the fresh state after the reset
    // below.
    auto into = [&state, &add](const InterfaceAddress& entry) { add(state, entry); };
    if (readNetlinkAddresses(into)) return state;
    state = State{};
    if (readIfaddrs(into)) return state;
    return std::nullopt;
}

}  // namespace

IPAddress ipAddressOf(const sockaddr* sa) {
    IPAddress ip;
    if (sa == nullptr) return ip;
    if (sa->sa_family == AF_INET) {
        // Copied into a typed local instead of being read through a cast pointer, which avoids
        // alignment and aliasing trouble. The caller must supply as many bytes as the family's
        // structure holds.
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

std::optional<IPv4> ipv4Form(const IPAddress& ip) {
    const std::uint8_t* b = ip.bytes;
    if (ip.size == 16) {
        for (int i = 0; i < 10; ++i)
            if (b[i] != 0) return std::nullopt;
        if (b[10] != 0xFF || b[11] != 0xFF) return std::nullopt;
        b += 12;
    } else if (ip.size != 4) {
        return std::nullopt;
    }
    // Each byte is widened to 32 unsigned bits before the shift; as a plain int, a first byte of
    // 128 or more would be shifted into the sign bit.
    return (IPv4{b[0]} << 24) | (IPv4{b[1]} << 16) | (IPv4{b[2]} << 8) | IPv4{b[3]};
}

bool isLoopback(const IPAddress& ip) {
    if (std::optional<IPv4> v4 = ipv4Form(ip)) return (*v4 >> 24) == 127;
    if (ip.size != 16) return false;
    for (int i = 0; i < 15; ++i)
        if (ip.bytes[i] != 0) return false;
    return ip.bytes[15] == 1;
}

AddressText ipv4Text(IPv4 ip) {
    LineBuffer<16> text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        text << static_cast<long long>((ip >> shift) & 0xFF);
        if (shift != 0) text << ".";
    }
    return textOf(text.view());
}

AddressText ipText(const IPAddress& ip) {
    if (std::optional<IPv4> v4 = ipv4Form(ip)) return ipv4Text(*v4);
    if (ip.size != 16) return {};

    unsigned groups[8];
    for (int i = 0; i < 8; ++i) groups[i] = (unsigned{ip.bytes[2 * i]} << 8) | ip.bytes[2 * i + 1];
    // The first longest run of two or more zero groups becomes "::".
    int bestStart = -1, bestLen = 1;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0) ++j;
        // The strict comparison keeps the earlier of two equal runs, and starting bestLen at 1
        // leaves a lone zero group written out. For 2001:db8:0:0:1:0:0:1 the runs at groups 2 and
        // 5 both have length 2, so group 2 wins and the text is 2001:db8::1:0:0:1.
        if (j - i > bestLen) {
            bestStart = i;
            bestLen = j - i;
        }
        i = j;
    }
    static const char hex[] = "0123456789abcdef";
    LineBuffer<40> text;
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            text << "::";
            // Moves to the last group of the run; the loop's own increment then steps past it.
            i += bestLen - 1;
            continue;
        }
        // The group right after the run gets no colon because "::" already separates it. Without a
        // run, bestStart + bestLen is 0, so the second test excludes nothing more than the first.
        if (i != 0 && i != bestStart + bestLen) text << ":";
        char digits[4];
        int n = 0;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned d = (groups[i] >> shift) & 0xF;
            // Drops leading zeros but always keeps the last digit: 0x0db8 becomes "db8" and 0
            // becomes "0".
            if (n == 0 && d == 0 && shift != 0) continue;
            digits[n++] = hex[d];
        }
        text << std::string_view(digits, static_cast<std::size_t>(n));
    }
    return textOf(text.view());
}

std::optional<IPv4> usableIPv4(const InterfaceAddress& entry) {
    if (!entry.hasMask || isLoopback(entry.address)) return std::nullopt;
    return ipv4Form(entry.address);
}

int scoreIPv4Text(std::string_view ip) {
    if (startsWith(ip, "192.168.")) return 100;
    if (startsWith(ip, "10.")) return 90;
    if (startsWith(ip, "172.16.") || startsWith(ip, "172.31.")) return 80;
    if (startsWith(ip, "172.17.0.")) return 10;
    return 20;
}

void LocalIPChooser::offer(const InterfaceAddress& entry) {
    std::optional<IPv4> ip = usableIPv4(entry);
    if (!ip) return;
    AddressText text = ipv4Text(*ip);
    int score = scoreIPv4Text(text.view());
    if (score > maxScore_) {
        maxScore_ = score;
        best_ = text;
    }
}

AddressText LocalIPChooser::result() const {
    return best_.empty() ? textOf("127.0.0.1") : best_;
}

// A list that was read but holds no IP address comes back as an empty vector, distinct from the
// nullopt of a failed read.
std::optional<std::vector<InterfaceAddress>> listInterfaces() {
    return readInterfaces<std::vector<InterfaceAddress>>(
        [](std::vector<InterfaceAddress>& entries, const InterfaceAddress& entry) { entries.push_back(entry); });
}

std::optional<std::vector<InterfaceAddress>> listInterfacesWithGetifaddrs() {
    std::vector<InterfaceAddress> entries;
    if (!readIfaddrs([&entries](const InterfaceAddress& entry) { entries.push_back(entry); })) return std::nullopt;
    return entries;
}

AddressText getReplyIPForClient(const IPAddress& remoteIP) {
    std::optional<IPv4> remote = ipv4Form(remoteIP);
    if (!remote) return {};
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(9);
    peer.sin_addr.s_addr = htonl(*remote);
    sockaddr_storage local{};
    socklen_t localLen = sizeof local;
    // Connecting a UDP socket sends nothing; it makes the kernel pick a route and bind the
    // matching source address, which getsockname then reads back. The result therefore follows the
    // routing table, not the scores used by getLocalIP.
    bool known = ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 &&
                 ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) == 0;
    ::close(fd);
    if (!known) return {};

    IPAddress localIP = ipAddressOf(reinterpret_cast<const sockaddr*>(&local));
    std::optional<IPv4> local4 = ipv4Form(localIP);
    if (!local4 || isLoopback(localIP)) return {};
    return ipv4Text(*local4);
}

AddressText getLocalIP() {
    std::optional<LocalIPChooser> chooser = readInterfaces<LocalIPChooser>(
        [](LocalIPChooser& c, const InterfaceAddress& entry) { c.offer(entry); });
    return chooser ? chooser->result() : LocalIPChooser{}.result();
}
