// Names and addresses: a HOST argument to its addresses, and a socket
// address to the text that messages show.

#include <cstring>
#include <set>

#include "core/escape.h"
#include "sys/discover.h"
#include "sys/socket_calls.h"

namespace ask {

Result<std::vector<Target>> resolveHost(const std::string& host, unsigned number, Family family, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = family == Family::V4 ? AF_INET : family == Family::V6 ? AF_INET6 : AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (int rc = startNetwork(); rc != 0) {
        return Failure{"cannot resolve host " + quotedWord(host) + ": " + errorText(rc)};
    }
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        stopNetwork();
        return Failure{"cannot resolve host " + quotedWord(host) + ": " + ::gai_strerror(rc)};
    }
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
        if (seen.insert(t.label).second) targets.push_back(std::move(t));
    }
    ::freeaddrinfo(found);
    stopNetwork();
    if (targets.empty())
        return Failure{"cannot resolve host " + quotedWord(host) + ": no address of the family asked for"};
    return Result<std::vector<Target>>(std::move(targets));
}

// For a family other than these two, the endpoint is returned as constructed.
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
        // Scope 3 on eth0 turns fe80::1 into "fe80::1%eth0", or "fe80::1%3" when the index no
        // longer has a name.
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

}  // namespace ask
