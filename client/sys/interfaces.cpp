// The host's interface list, as far as pelorin-ask needs it.

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "sys/discover.h"

namespace ask {

Result<std::vector<BroadcastInterface>> listBroadcastInterfaces() {
    std::vector<BroadcastInterface> list;
    ifaddrs* head = nullptr;
    if (::getifaddrs(&head) != 0) return Failure{std::string("getifaddrs: ") + std::strerror(errno)};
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
        if (family == AF_INET) {
            i.address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
            // macOS may leave the mask's family unset: only its bytes count.
            if (a->ifa_netmask != nullptr) {
                i.netmask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr;
            } else {
                i.netmask = htonl(INADDR_BROADCAST);
            }
        }
        if (family == AF_INET6) {
            std::memcpy(i.address6.data(), &reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr, 16);
        }
        // Taken as given (the peer's address on a point-to-point link, which
        // shares the field, is not): subnetBroadcast decides what is asked.
        if (family == AF_INET && i.canBroadcast && a->ifa_broadaddr != nullptr &&
            a->ifa_broadaddr->sa_family == AF_INET) {
            i.givenBroadcast = reinterpret_cast<const sockaddr_in*>(a->ifa_broadaddr)->sin_addr.s_addr;
        }
        list.push_back(std::move(i));
    }
    ::freeifaddrs(head);
    return Result<std::vector<BroadcastInterface>>(std::move(list));
}

}  // namespace ask
