// The host's interface list on Windows: GetAdaptersAddresses, each unicast
// address an entry, with its prefix length as the netmask. Windows tells no
// broadcast address (subnetBroadcast works it out from the prefix) and
// names an interface as if_indextoname does, as it names IPv6 zones.

#include "sys/discover.h"
#include "sys/socket_calls.h"

#include <cstring>
#include <memory>

namespace ask {

namespace {

// The adapter list in a buffer of the size it asks for; a list that grows
// between the calls is asked for again, a few times.
struct AdapterList {
    std::unique_ptr<unsigned char[]> bytes;
    ULONG error = ERROR_SUCCESS;
    const IP_ADAPTER_ADDRESSES* first() const { return reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(bytes.get()); }
};

AdapterList listAdapters() {
    AdapterList list;
    ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    for (int attempt = 0; attempt < 4; ++attempt) {
        list.bytes = std::make_unique<unsigned char[]>(size);
        auto* head = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(list.bytes.get());
        list.error = ::GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, head, &size);
        if (list.error != ERROR_BUFFER_OVERFLOW) break;
    }
    if (list.error == ERROR_NO_DATA) list.error = ERROR_SUCCESS;  // no adapter at all
    if (list.error != ERROR_SUCCESS) list.bytes.reset();
    return list;
}

std::string nameOf(unsigned index) {
    char name[IF_NAMESIZE] = {};
    if (index != 0 && ::if_indextoname(index, name) != nullptr) return name;
    return std::to_string(index);
}

// A prefix length as an IPv4 netmask, in network byte order.
std::uint32_t maskOf(unsigned prefix) {
    if (prefix == 0) return 0;
    if (prefix >= 32) return htonl(INADDR_BROADCAST);
    return htonl(~((1u << (32 - prefix)) - 1));
}

}  // namespace

Result<std::vector<BroadcastInterface>> listBroadcastInterfaces() {
    AdapterList adapters = listAdapters();
    if (adapters.error != ERROR_SUCCESS) {
        return Failure{"GetAdaptersAddresses: " + errorText(static_cast<int>(adapters.error))};
    }
    std::vector<BroadcastInterface> list;
    for (const IP_ADAPTER_ADDRESSES* a = adapters.first(); a != nullptr; a = a->Next) {
        bool loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
        // Links of one peer have no broadcast address.
        bool pointToPoint = a->IfType == IF_TYPE_PPP || a->IfType == IF_TYPE_TUNNEL;
        for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
            const sockaddr* address = u->Address.lpSockaddr;
            if (address == nullptr || (address->sa_family != AF_INET && address->sa_family != AF_INET6)) continue;
            BroadcastInterface i;
            i.family = address->sa_family;
            i.index = i.family == AF_INET ? a->IfIndex : a->Ipv6IfIndex;
            i.name = nameOf(i.index);
            i.up = a->OperStatus == IfOperStatusUp;
            i.loopback = loopback;
            i.canBroadcast = !loopback && !pointToPoint;
            i.canMulticast = (a->Flags & IP_ADAPTER_NO_MULTICAST) == 0;
            if (i.family == AF_INET) {
                i.address = reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr;
                i.netmask = maskOf(u->OnLinkPrefixLength);
            } else {
                std::memcpy(i.address6.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
            }
            list.push_back(std::move(i));
        }
    }
    return Result<std::vector<BroadcastInterface>>(std::move(list));
}

}  // namespace ask
