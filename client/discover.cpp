#include "discover.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

namespace ask {

using namespace std::string_literals;

namespace {

using Clock = std::chrono::steady_clock;

Target ipv4Target(std::uint32_t address, std::uint16_t port) {
    Target t;
    auto* sin = reinterpret_cast<sockaddr_in*>(&t.addr);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(port);
    sin->sin_addr.s_addr = address;
    t.length = sizeof(sockaddr_in);
    t.label = endpointText(endpointOf(t.addr));
    return t;
}

Target allNodesTarget(unsigned index, const std::string& name, std::uint16_t port) {
    Target t;
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&t.addr);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(port);
    ::inet_pton(AF_INET6, "ff02::1", &sin6->sin6_addr);
    sin6->sin6_scope_id = index;
    t.length = sizeof(sockaddr_in6);
    t.label = "[ff02::1%" + name + "]:" + std::to_string(port);
    return t;
}

// A UDP socket for one family; -1 with `error` set when there is none.
// Close-on-exec is not set: pelorin-ask starts no other program.
int openSocket(int family, std::string& error) {
    int fd = ::socket(family, SOCK_DGRAM, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int on = 1;
    if (family == AF_INET) {
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    } else {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    return fd;
}

}  // namespace

std::vector<Target> broadcastTargets(const std::vector<BroadcastInterface>& interfaces, Family family,
                                     std::uint16_t port) {
    std::vector<Target> targets;
    if (family != Family::V6) {
        std::set<std::uint32_t> seen{htonl(INADDR_BROADCAST)};
        targets.push_back(ipv4Target(htonl(INADDR_BROADCAST), port));
        for (const BroadcastInterface& i : interfaces) {
            if (i.family != AF_INET || !i.up || i.loopback || !i.canBroadcast || !i.hasBroadcast) continue;
            if (!seen.insert(i.broadcast).second) continue;
            targets.push_back(ipv4Target(i.broadcast, port));
        }
    }
    if (family != Family::V4) {
        std::set<unsigned> seen;
        for (const BroadcastInterface& i : interfaces) {
            if (i.family != AF_INET6 || !i.up || i.loopback || !i.canMulticast || i.index == 0) continue;
            if (!seen.insert(i.index).second) continue;
            targets.push_back(allNodesTarget(i.index, i.name, port));
        }
    }
    return targets;
}

std::vector<BroadcastInterface> listBroadcastInterfaces(std::string& error) {
    std::vector<BroadcastInterface> list;
    ifaddrs* head = nullptr;
    if (::getifaddrs(&head) != 0) {
        error = std::string("getifaddrs: ") + std::strerror(errno);
        return list;
    }
    for (ifaddrs* a = head; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr) continue;
        int family = a->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        BroadcastInterface i;
        i.name = a->ifa_name;
        i.index = ::if_nametoindex(a->ifa_name);
        i.up = (a->ifa_flags & IFF_UP) != 0;
        i.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
        i.canBroadcast = (a->ifa_flags & IFF_BROADCAST) != 0;
        i.canMulticast = (a->ifa_flags & IFF_MULTICAST) != 0;
        i.family = family;
        if (family == AF_INET && i.canBroadcast && a->ifa_broadaddr != nullptr &&
            a->ifa_broadaddr->sa_family == AF_INET) {
            i.broadcast = reinterpret_cast<const sockaddr_in*>(a->ifa_broadaddr)->sin_addr.s_addr;
            i.hasBroadcast = true;
        }
        list.push_back(std::move(i));
    }
    ::freeifaddrs(head);
    return list;
}

std::vector<Target> resolveHost(const std::string& host, Family family, std::uint16_t port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = family == Family::V4 ? AF_INET : family == Family::V6 ? AF_INET6 : AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        error = "cannot resolve host \"" + host + "\": " + ::gai_strerror(rc);
        return {};
    }
    std::vector<Target> targets;
    std::set<std::string> seen;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        Target t;
        std::memcpy(&t.addr, a->ai_addr, a->ai_addrlen);
        t.length = a->ai_addrlen;
        t.label = endpointText(endpointOf(t.addr));
        if (seen.insert(t.label).second) targets.push_back(std::move(t));
    }
    ::freeaddrinfo(found);
    if (targets.empty()) error = "cannot resolve host \"" + host + "\": no address of the family asked for";
    return targets;
}

Endpoint endpointOf(const sockaddr_storage& addr) {
    char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 2] = {};
    Endpoint e;
    if (addr.ss_family == AF_INET) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(&addr);
        ::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
        e.address = text;
        e.port = ntohs(sin->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&addr);
        ::inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof text);
        e.address = text;
        if (sin6->sin6_scope_id != 0) {
            char name[IF_NAMESIZE] = {};
            e.address += "%";
            e.address +=
                ::if_indextoname(sin6->sin6_scope_id, name) ? std::string(name) : std::to_string(sin6->sin6_scope_id);
        }
        e.port = ntohs(sin6->sin6_port);
    }
    return e;
}

RoundResult askRound(const Round& round) {
    RoundResult result;
    int fds[2] = {-1, -1};  // IPv4, IPv6
    for (const Target& t : round.targets) {
        int slot = t.addr.ss_family == AF_INET ? 0 : 1;
        if (fds[slot] < 0) {
            std::string error;
            fds[slot] = openSocket(t.addr.ss_family, error);
            if (fds[slot] < 0) {
                round.onWarning(error);
                continue;
            }
        }
        ssize_t n = ::sendto(fds[slot], round.word.data(), round.word.size(), 0,
                             reinterpret_cast<const sockaddr*>(&t.addr), t.length);
        if (n < 0) {
            round.onWarning("send to " + t.label + ": " + std::strerror(errno));
        } else {
            ++result.sent;
        }
    }

    // A responder reached by more than one target (two broadcast
    // addresses, IPv4 and IPv6) answers each copy; what the user looks for
    // is the service's address, so each distinct reply is shown once.
    std::set<std::string> seen;
    auto deadline = Clock::now() + round.timeout;
    while (result.sent > 0 && (round.all || result.replies == 0)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd p[2];
        int count = 0;
        for (int fd : fds) {
            if (fd >= 0) p[count++] = {fd, POLLIN, 0};
        }
        int ready = ::poll(p, static_cast<nfds_t>(count), static_cast<int>(left.count()) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        for (int i = 0; i < count; ++i) {
            if (!(p[i].revents & POLLIN)) continue;
            char buffer[2048];
            sockaddr_storage from{};
            socklen_t fromLength = sizeof from;
            ssize_t n = ::recvfrom(p[i].fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 0) continue;
            std::string_view payload(buffer, static_cast<std::size_t>(n));
            Endpoint responder = endpointOf(from);
            std::optional<Reply> reply = parseReply(payload);
            if (!reply) {
                round.onWarning("ignored a datagram from "s + endpointText(responder) + " that is no pelorin reply");
                continue;
            }
            if (!seen.emplace(payload).second) continue;
            ++result.replies;
            round.onReply(*reply, responder);
            if (!round.all) break;
        }
    }
    for (int fd : fds) {
        if (fd >= 0) ::close(fd);
    }
    return result;
}

}  // namespace ask
