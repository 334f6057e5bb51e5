/*
 * Sends one word as UDP datagrams to a list of targets and gathers the replies until the round
 * ends. The targets come from broadcastTargets, fed by the interface list of
 * listBroadcastInterfaces, or from resolveHost for named hosts. askRound then opens one socket per
 * family and source address, sends the tries on a schedule, and passes each parsed reply through
 * an AnswerFilter before it reaches the onReply callback. IPv4 addresses and masks stay in network
 * byte order throughout, while ports are in host order until they enter a sockaddr.
 */
#include "discover.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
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

// The label is put together from the given name, as in "[ff02::1%eth0]:9999", so it needs no
// lookup of the index.
Target allNodesTarget(unsigned index, const std::string& name, std::uint16_t port) {
    Target t;
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&t.addr);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(port);
    ::inet_pton(AF_INET6, "ff02::1", &sin6->sin6_addr);
    // ff02::1 exists on every link, so the scope id is what tells the kernel which interface to
    // send on.
    sin6->sin6_scope_id = index;
    t.length = sizeof(sockaddr_in6);
    t.label = "[ff02::1%" + name + "]:" + std::to_string(port);
    return t;
}

// canBroadcast is only the interface's flag; hasBroadcast says that `broadcast` was really filled
// in, so both must hold before that address is used.
bool usableIPv4(const BroadcastInterface& i) {
    return i.family == AF_INET && i.up && !i.loopback && i.canBroadcast && i.hasBroadcast;
}

// Index 0 is what if_nametoindex gives on failure, and as a scope id it would name no interface.
bool usableIPv6(const BroadcastInterface& i) {
    return i.family == AF_INET6 && i.up && !i.loopback && i.canMulticast && i.index != 0;
}

// Compares IP addresses only: port and IPv6 zone play no part. Two addresses without a family are
// not equal here, so openSenders tests for unset sources itself.
bool sameAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET) {
        return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                           &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr)) == 0;
    }
    return false;
}

// A UDP socket for one family, bound to `source` (when it has a family)
// and `port` (when not 0); -1 with `error` set when there is none.
// Close-on-exec is not set: pelorin-ask starts no other program.
int openSocket(int family, const sockaddr_storage& source, std::uint16_t port, std::string& error) {
    int fd = ::socket(family, SOCK_DGRAM, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int on = 1;
    // Sending to a broadcast address fails without SO_BROADCAST. IPV6_V6ONLY keeps the IPv6 socket
    // out of IPv4's port space, so both families can bind the same source port; it has to be set
    // before the bind.
    if (family == AF_INET) {
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    } else {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    // An unbound socket gets its port from the system at the first send.
    if (source.ss_family == 0 && port == 0) return fd;
    sockaddr_storage local = source;
    local.ss_family = static_cast<sa_family_t>(family);
    socklen_t length = sizeof(sockaddr_in);
    if (family == AF_INET) {
        reinterpret_cast<sockaddr_in&>(local).sin_port = htons(port);
    } else {
        reinterpret_cast<sockaddr_in6&>(local).sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), length) != 0) {
        error = "bind to " + endpointText(endpointOf(local)) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Settles Auto and passes any other choice through. One usable IPv4 interface, or the named one if
// a name is given, is enough for V4. V6 is the fallback even when no interface can do IPv6;
// broadcastTargets then returns an empty list.
Family broadcastFamily(Family requested, const std::vector<BroadcastInterface>& interfaces,
                       const std::string& interfaceName) {
    if (requested != Family::Auto) return requested;
    for (const BroadcastInterface& i : interfaces) {
        if (usableIPv4(i) && (interfaceName.empty() || i.name == interfaceName)) return Family::V4;
    }
    return Family::V6;
}

// Auto is treated like Both here, so a caller that wants IPv4 preferred must run broadcastFamily
// first.
std::vector<Target> broadcastTargets(const std::vector<BroadcastInterface>& interfaces, Family family,
                                     std::uint16_t port, const std::string& interfaceName) {
    std::vector<Target> targets;
    auto chosen = [&](const BroadcastInterface& i) { return interfaceName.empty() || i.name == interfaceName; };
    if (family != Family::V6) {
        std::set<std::uint32_t> seen;
        if (interfaceName.empty()) {
            seen.insert(htonl(INADDR_BROADCAST));
            targets.push_back(ipv4Target(htonl(INADDR_BROADCAST), port));
        }
        for (const BroadcastInterface& i : interfaces) {
            if (!usableIPv4(i) || !chosen(i) || !seen.insert(i.broadcast).second) continue;
            targets.push_back(ipv4Target(i.broadcast, port));
            // Binding to the interface's own address ties the question to it. The port stays 0
            // here; openSocket fills it in. Two addresses on different subnets of the interface
            // thus lead to two sockets.
            if (!interfaceName.empty()) {
                auto& source = reinterpret_cast<sockaddr_in&>(targets.back().source);
                source.sin_family = AF_INET;
                source.sin_addr.s_addr = i.address;
            }
        }
    }
    if (family != Family::V4) {
        // An interface is listed once per IPv6 address, but one datagram to its link is enough,
        // hence the set of indexes.
        std::set<unsigned> seen;
        for (const BroadcastInterface& i : interfaces) {
            if (!usableIPv6(i) || !chosen(i) || !seen.insert(i.index).second) continue;
            targets.push_back(allNodesTarget(i.index, i.name, port));
        }
    }
    return targets;
}

bool hasInterface(const std::vector<BroadcastInterface>& interfaces, const std::string& name) {
    return std::any_of(interfaces.begin(), interfaces.end(),
                       [&](const BroadcastInterface& i) { return i.name == name; });
}

bool onLocalSubnet(std::uint32_t address, const std::vector<BroadcastInterface>& interfaces) {
    return std::any_of(interfaces.begin(), interfaces.end(), [&](const BroadcastInterface& i) {
        return i.family == AF_INET && i.up && (address & i.netmask) == (i.address & i.netmask);
    });
}

// Tells where a reply came from: the number of the asked host with that address, else the
// interface it arrived through or whose subnet holds it, else 0 for unknown. Broadcast targets
// have host 0 and are passed over in the first loop.
unsigned originOf(const sockaddr_storage& from, const std::vector<Target>& targets,
                  const std::vector<BroadcastInterface>& interfaces) {
    for (const Target& t : targets) {
        if (t.host != 0 && sameAddress(t.addr, from)) return t.host;
    }
    if (from.ss_family == AF_INET6) return reinterpret_cast<const sockaddr_in6&>(from).sin6_scope_id;
    if (from.ss_family != AF_INET) return 0;
    std::uint32_t address = reinterpret_cast<const sockaddr_in&>(from).sin_addr.s_addr;
    for (const BroadcastInterface& i : interfaces) {
        if (i.family == AF_INET && i.up && !i.loopback && (address & i.netmask) == (i.address & i.netmask)) {
            return i.index;
        }
    }
    return 0;
}

// Gives one entry per address, not per interface, so a name and index can occur several times. An
// empty list means failure only when `error` is set.
std::vector<BroadcastInterface> listBroadcastInterfaces(std::string& error) {
    std::vector<BroadcastInterface> list;
    ifaddrs* head = nullptr;
    if (::getifaddrs(&head) != 0) {
        error = std::string("getifaddrs: ") + std::strerror(errno);
        return list;
    }
    for (ifaddrs* a = head; a != nullptr; a = a->ifa_next) {
        // getifaddrs also lists interfaces that have no address.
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
        if (family == AF_INET) {
            i.address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
            // macOS may leave the mask's family unset: only its bytes count.
            if (a->ifa_netmask != nullptr) {
                i.netmask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr;
            } else {
                // Without a mask, all ones makes the subnet just the address itself.
                i.netmask = htonl(INADDR_BROADCAST);
            }
        }
        // The flag must be tested first: on Linux ifa_broadaddr shares its storage with the peer
        // address of a point-to-point link.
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

// `number` goes into every target so that originOf can trace a reply to its host; 0 would make
// originOf pass the target over.
std::vector<Target> resolveHost(const std::string& host, unsigned number, Family family, std::uint16_t port,
                                std::string& error) {
    addrinfo hints{};
    hints.ai_family = family == Family::V4 ? AF_INET : family == Family::V6 ? AF_INET6 : AF_UNSPEC;
    // Without a socket type, getaddrinfo would return each address once for every type.
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        error = "cannot resolve host \"" + host + "\": " + ::gai_strerror(rc);
        return {};
    }
    // This needs its own pass because IPv6 results may come first. Under Auto a single IPv4
    // address rules out all IPv6 ones.
    bool hasIPv4 = false;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) hasIPv4 = hasIPv4 || a->ai_family == AF_INET;
    std::vector<Target> targets;
    std::set<std::string> seen;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        if (family == Family::Auto && hasIPv4 && a->ai_family != AF_INET) continue;
        Target t;
        std::memcpy(&t.addr, a->ai_addr, a->ai_addrlen);
        t.length = a->ai_addrlen;
        t.host = number;
        t.label = endpointText(endpointOf(t.addr));
        // Duplicates are recognised by label, which holds address, zone and port; the resolver's
        // order is kept.
        if (seen.insert(t.label).second) targets.push_back(std::move(t));
    }
    ::freeaddrinfo(found);
    if (targets.empty()) error = "cannot resolve host \"" + host + "\": no address of the family asked for";
    return targets;
}

// An address of any other family gives an empty text and port 0.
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
        // The zone is the interface's name, or its number when the name cannot be found:
        // "fe80::1%eth0" or "fe80::1%3".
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

namespace {

// A socket for the targets of one family and source address.
struct Sender {
    // Stays -1 when opening failed. The entry is kept all the same, so later targets of the same
    // kind do not try again.
    int fd = -1;
    int family = 0;
    sockaddr_storage source{};
};

// The sender of each target (an index into `senders`, or -1 when its socket
// could not be made; the reason is in `failures`).
std::vector<int> openSenders(const Round& round, std::vector<Sender>& senders, std::vector<std::string>& failures) {
    std::vector<int> senderOf;
    senderOf.reserve(round.targets.size());
    for (const Target& t : round.targets) {
        int found = -1;
        for (std::size_t s = 0; s < senders.size(); ++s) {
            const Sender& sender = senders[s];
            // Targets without a source share one socket per family: three IPv4 and two IPv6
            // broadcast targets need two sockets.
            if (sender.family == t.addr.ss_family && sender.source.ss_family == t.source.ss_family &&
                (t.source.ss_family == 0 || sameAddress(sender.source, t.source))) {
                found = static_cast<int>(s);
            }
        }
        if (found < 0) {
            Sender sender{-1, t.addr.ss_family, t.source};
            std::string error;
            sender.fd = openSocket(sender.family, sender.source, round.sourcePort, error);
            // The same reason is reported once, however many sources run into it.
            if (sender.fd < 0 && std::find(failures.begin(), failures.end(), error) == failures.end()) {
                failures.push_back(error);
            }
            senders.push_back(sender);
            found = static_cast<int>(senders.size() - 1);
        }
        senderOf.push_back(senders[static_cast<std::size_t>(found)].fd < 0 ? -1 : found);
    }
    return senderOf;
}

// Sends the word to every target once; returns how many datagrams left.
int sendToAll(const Round& round, const std::vector<Sender>& senders, const std::vector<int>& senderOf,
              std::vector<std::string>& failures) {
    int sent = 0;
    for (std::size_t i = 0; i < round.targets.size(); ++i) {
        if (senderOf[i] < 0) continue;
        const Target& t = round.targets[i];
        ssize_t n = ::sendto(senders[static_cast<std::size_t>(senderOf[i])].fd, round.word.data(), round.word.size(), 0,
                             reinterpret_cast<const sockaddr*>(&t.addr), t.length);
        // One unreachable target does not keep the word from the others.
        if (n < 0) {
            failures.push_back("send to " + t.label + ": " + std::strerror(errno));
        } else {
            ++sent;
        }
    }
    return sent;
}

}  // namespace

// Runs one question from opening the sockets to closing them, calling onReply and onWarning
// synchronously. Without `all` it ends at the first answer shown, otherwise at the deadline.
RoundResult askRound(const Round& round) {
    RoundResult result;
    std::vector<Sender> senders;
    std::vector<int> senderOf = openSenders(round, senders, result.failures);
    std::vector<pollfd> polled;
    for (const Sender& s : senders) {
        if (s.fd >= 0) polled.push_back({s.fd, POLLIN, 0});
    }

    AnswerFilter filter;
    filter.all = round.all;
    bool v4 = false, v6 = false;
    for (const Target& t : round.targets) (t.addr.ss_family == AF_INET ? v4 : v6) = true;
    filter.bothFamilies = v4 && v6;

    auto start = Clock::now();
    auto deadline = start + round.timeout;
    int tried = 0;
    for (;;) {
        auto now = Clock::now();
        if (tried < round.tries && now >= start + tryOffset(tried, round.tries, round.timeout)) {
            // A repeat is pointless once an answer is in, even a held one, unless all are wanted.
            // `tried` advances even when the sending is skipped, or the loop would spin on the
            // same due try.
            if (tried == 0 || round.all || !anyAnswer(filter)) {
                std::vector<std::string> failures;
                result.sent += sendToAll(round, senders, senderOf, failures);
                // Only the first try's send errors are kept, so repeats do not list them again.
                if (tried == 0) result.failures.insert(result.failures.end(), failures.begin(), failures.end());
                // Nothing has left, so no reply can come and waiting out the timeout would be
                // useless.
                if (result.sent == 0) break;
            }
            ++tried;
            continue;
        }
        // This looks at answers shown, not merely received: a held answer stops the repeats but
        // the wait goes on, as a better one may still arrive.
        if ((!round.all && anyShown(filter)) || now >= deadline) break;
        auto until =
            tried < round.tries ? std::min(deadline, start + tryOffset(tried, round.tries, round.timeout)) : deadline;
        // Rounded up, because 0.4 ms cut to 0 would make poll return at once, over and over. Both
        // the next try and the deadline lie after `now` here, so the wait is never negative, which
        // would mean forever.
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        int ready = ::poll(polled.data(), static_cast<nfds_t>(polled.size()), static_cast<int>(wait.count()));
        // A timeout and an interrupted poll are treated alike: the clock decides at the top of the
        // loop.
        if (ready <= 0) continue;
        for (const pollfd& p : polled) {
            if (!(p.revents & POLLIN)) continue;
            char buffer[2048];
            sockaddr_storage from{};
            socklen_t fromLength = sizeof from;
            ssize_t n = ::recvfrom(p.fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 0) continue;
            Answer answer;
            answer.responder = endpointOf(from);
            std::optional<Reply> reply = parseReply(std::string_view(buffer, static_cast<std::size_t>(n)));
            // Such a datagram never reaches the filter, so it neither stops the repeats nor ends
            // the round.
            if (!reply) {
                round.onWarning("ignored a datagram from "s + endpointText(answer.responder) +
                                " that is no pelorin reply");
                continue;
            }
            answer.reply = *reply;
            answer.overIPv6 = from.ss_family == AF_INET6;
            answer.origin = originOf(from, round.targets, round.interfaces);
            in_addr announced{};
            ::inet_pton(AF_INET, reply->address.c_str(), &announced);
            // With no interface list there is nothing to judge by, so the address counts as local
            // and gets no off-subnet mark.
            answer.onSubnet = round.interfaces.empty() || onLocalSubnet(announced.s_addr, round.interfaces);
            if (admit(filter, answer) == Verdict::Show) {
                ++result.replies;
                round.onReply(answer);
                // Keeps a second socket that became ready in the same poll from showing another
                // answer; the test at the top of the loop then ends the round.
                if (!round.all) break;
            }
        }
    }
    // Answers the filter still holds come out only now, and they count as replies too.
    for (const Answer& answer : releaseHeld(filter)) {
        ++result.replies;
        round.onReply(answer);
    }
    for (const Sender& s : senders) {
        if (s.fd >= 0) ::close(s.fd);
    }
    return result;
}

}  // namespace ask
