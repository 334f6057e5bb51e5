// Where the question goes and what a reply's source means: decisions over
// the interface list and socket addresses that call nothing in the system.
// They sit here for the socket address records they read.

#include "sys/discover.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "core/escape.h"

namespace ask {

using namespace std::string_literals;

namespace {

// Takes the address in network byte order, as the interface list holds it, but the port in host
// order. The host number stays 0, so originOf passes over this target.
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

// ff02::1 exists on every link, so the scope id has to say which one is meant. The label is built
// from the name at hand, because endpointOf would ask the system to turn the index back into a
// name.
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

// The broadcast address of an IPv4 entry on a link that has broadcasts.
std::optional<std::uint32_t> broadcastOf(const BroadcastInterface& i) {
    if (i.family != AF_INET || !i.canBroadcast) return std::nullopt;
    return subnetBroadcast(i.address, i.netmask, i.givenBroadcast);
}

bool usableIPv4(const BroadcastInterface& i) {
    return i.family == AF_INET && i.up && !i.loopback && broadcastOf(i).has_value();
}

// Index 0 is ruled out because it names no interface, and the scope id of ff02::1 would then
// choose no link.
bool usableIPv6(const BroadcastInterface& i) {
    return i.family == AF_INET6 && i.up && !i.loopback && i.canMulticast && i.index != 0;
}

// Ports and zones are left out of the comparison, so a responder that answers from a port other
// than the one asked still matches its target.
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

}  // namespace

std::optional<std::uint32_t> subnetBroadcast(std::uint32_t address, std::uint32_t netmask,
                                             std::optional<std::uint32_t> given) {
    if (given && *given != 0 && *given != address) return given;
    // Two host bits at the least: a /31 is a pair of peers, a /32 one host.
    if ((~ntohl(netmask)) < 3) return std::nullopt;
    return address | ~netmask;
}

// The first usable IPv4 entry settles it. IPv6 is the fallback even when no interface can carry
// it; broadcastTargets then returns an empty list and unsentReason words the cause.
Family broadcastFamily(Family requested, const std::vector<BroadcastInterface>& interfaces,
                       const std::string& interfaceName) {
    if (requested != Family::Auto) return requested;
    for (const BroadcastInterface& i : interfaces) {
        if (usableIPv4(i) && (interfaceName.empty() || i.name == interfaceName)) return Family::V4;
    }
    return Family::V6;
}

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
            if (!usableIPv4(i) || !chosen(i)) continue;
            std::uint32_t broadcast = *broadcastOf(i);
            if (!seen.insert(broadcast).second) continue;
            targets.push_back(ipv4Target(broadcast, port));
            if (!interfaceName.empty()) {
                auto& source = reinterpret_cast<sockaddr_in&>(targets.back().source);
                source.sin_family = AF_INET;
                source.sin_addr.s_addr = i.address;
            }
        }
    }
    if (family != Family::V4) {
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

bool isBroadcastAddress(const sockaddr_storage& addr, const std::vector<BroadcastInterface>& interfaces) {
    if (addr.ss_family == AF_INET6) return reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr.s6_addr[0] == 0xFF;
    if (addr.ss_family != AF_INET) return false;
    std::uint32_t a = reinterpret_cast<const sockaddr_in&>(addr).sin_addr.s_addr;
    if (a == htonl(INADDR_BROADCAST) || (ntohl(a) >> 28) == 0xE) return true;
    return std::any_of(interfaces.begin(), interfaces.end(),
                       [&](const BroadcastInterface& i) { return broadcastOf(i) == a; });
}

bool isOwnAddress(const sockaddr_storage& addr, const std::vector<BroadcastInterface>& interfaces) {
    if (interfaces.empty()) return true;
    if (addr.ss_family == AF_INET) {
        std::uint32_t a = reinterpret_cast<const sockaddr_in&>(addr).sin_addr.s_addr;
        if ((ntohl(a) >> 24) == 127) return true;
        return std::any_of(interfaces.begin(), interfaces.end(),
                           [&](const BroadcastInterface& i) { return i.family == AF_INET && i.address == a; });
    }
    if (addr.ss_family != AF_INET6) return false;
    const in6_addr& a6 = reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a6) || (IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127)) return true;
    return std::any_of(interfaces.begin(), interfaces.end(), [&](const BroadcastInterface& i) {
        return i.family == AF_INET6 && std::memcmp(i.address6.data(), a6.s6_addr, 16) == 0;
    });
}

Placement placementOf(const Reply& reply, const sockaddr_storage& from,
                      const std::vector<BroadcastInterface>& interfaces) {
    if (isLoopbackText(reply.address) && !isOwnAddress(from, interfaces)) return Placement::ForeignLoopback;
    in_addr announced{};
    ::inet_pton(AF_INET, reply.address.c_str(), &announced);
    if (interfaces.empty() || onLocalSubnet(announced.s_addr, interfaces)) return Placement::OnSubnet;
    return Placement::OffSubnet;
}

// The checks run from the most specific cause to the least, and the first that fits is returned.
// Named hosts are settled at once, since the state of the interfaces explains nothing about them.
std::string unsentReason(const Options& options, Family family, const std::vector<BroadcastInterface>& interfaces,
                         bool anyTarget) {
    if (!options.hosts.empty()) return anyTarget ? "every send failed" : "no host could be resolved";
    const std::string& name = options.interface;
    if (!name.empty() && !hasInterface(interfaces, name)) return "there is no interface " + quotedWord(name);
    if (!name.empty() && !anyTarget) {
        return "the interface " + quotedWord(name) + " is down or has no address to broadcast to";
    }
    auto chosen = [&](const BroadcastInterface& i) { return name.empty() || i.name == name; };
    bool v4 = std::any_of(interfaces.begin(), interfaces.end(),
                          [&](const BroadcastInterface& i) { return usableIPv4(i) && chosen(i); });
    bool v6 = std::any_of(interfaces.begin(), interfaces.end(),
                          [&](const BroadcastInterface& i) { return usableIPv6(i) && chosen(i); });
    if (family != Family::V6 && !v4) {
        return "no interface besides loopback is up with an IPv4 broadcast address, and 255.255.255.255 has no route";
    }
    if (family != Family::V4 && !v6) return "no interface besides loopback is up with IPv6 and multicast";
    return "every send failed";
}

// An IPv4 address fills just the first four bytes of the key's address, so keys should be compared
// together with the family. The zone of an IPv6 address is not part of the key.
SourceKey sourceKeyOf(const sockaddr_storage& addr) {
    SourceKey key;
    key.family = addr.ss_family;
    if (addr.ss_family == AF_INET) {
        const auto& sin = reinterpret_cast<const sockaddr_in&>(addr);
        std::memcpy(key.address.data(), &sin.sin_addr, sizeof sin.sin_addr);
        key.port = ntohs(sin.sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto& sin6 = reinterpret_cast<const sockaddr_in6&>(addr);
        std::memcpy(key.address.data(), &sin6.sin6_addr, sizeof sin6.sin6_addr);
        key.port = ntohs(sin6.sin6_port);
    }
    return key;
}

// Has to run before askRound, which opens and shares sockets by this flag. A broadcast target must
// stay unconnected because its replies come from the responders' own addresses, which a connected
// socket would not hear.
void markConnected(std::vector<Target>& targets, const std::vector<BroadcastInterface>& interfaces, bool broadcast) {
    for (Target& t : targets) t.connected = !broadcast && !isBroadcastAddress(t.addr, interfaces);
}

bool onLocalSubnet(std::uint32_t address, const std::vector<BroadcastInterface>& interfaces) {
    return std::any_of(interfaces.begin(), interfaces.end(), [&](const BroadcastInterface& i) {
        return i.family == AF_INET && i.up && (address & i.netmask) == (i.address & i.netmask);
    });
}

unsigned originOf(const sockaddr_storage& from, const std::vector<Target>& targets,
                  const std::vector<BroadcastInterface>& interfaces) {
    for (const Target& t : targets) {
        // Hosts are tried before interfaces, and the first match wins: an address that two hosts
        // share counts for the one earlier in the target list.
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

}  // namespace ask
