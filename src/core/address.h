#pragma once
// Addresses as plain values: IPv4 form, loopback test, text forms, and the
// scoring that chooses the IPv4 address a reply announces. The system calls
// that fetch them (interface list, route probe) are in sys/.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

/// An IP address as bytes: 4 (IPv4) or 16 (IPv6 or IPv4-mapped); 0 = absent.
struct IPAddress {
    std::uint8_t bytes[16] = {};
    std::uint8_t size = 0;
};

using IPv4 = std::uint32_t;  // host order: 192.168.1.10 is 0xC0A8010A

/// Text of an address, held inline so the request loop needs no heap.
struct AddressText {
    char data[64];
    std::uint8_t size = 0;
    std::string_view view() const { return {data, size}; }
    bool empty() const { return size == 0; }
};

/// Whether the interface that holds an address can carry traffic now.
enum class LinkState : std::uint8_t {
    Unknown,  // not read, or unreadable; counts as live
    Live,     // up and with carrier
    Dead,     // down, or up without carrier
};

/// One entry of the interface address list.
struct InterfaceAddress {
    IPAddress address;
    bool hasMask = false;
    /// Length of the network mask in bits, when `hasMask`.
    std::uint8_t prefixLength = 0;
    /// Read only where the choice of a reply address asks for it.
    LinkState link = LinkState::Unknown;
    /// The broadcast address configured with an IPv4 address, when the
    /// system gives one that is not the address itself; it need not be the
    /// one its prefix gives (`brd 192.168.1.127` on a /24).
    std::optional<IPv4> broadcast;
};

/// The IPv4 value of a 4-byte address or of an IPv4-mapped 16-byte one.
std::optional<IPv4> ipv4Form(const IPAddress& ip);

/// 127.0.0.0/8 in either IPv4 form, or ::1.
bool isLoopback(const IPAddress& ip);

/// Dotted decimal, no leading zeros.
AddressText ipv4Text(IPv4 ip);

/// IPv4 text for addresses with an IPv4 form, else the RFC 5952 IPv6 text
/// (lower case, longest run of two or more zero groups as "::"). No zone.
AddressText ipText(const IPAddress& ip);

/// The IPv4 form of an entry that carries a mask and is not loopback.
std::optional<IPv4> usableIPv4(const InterfaceAddress& entry);

/// Score of an address's IPv4 text by its prefix; higher is preferred.
/// The 80 rule matches the two prefixes "172.16." and "172.31." and no
/// other: 172.17.0.0 to 172.30.255.255 are not scored as private on
/// purpose (172.17.0.x, a container bridge, scores lowest). This is the
/// intended rule, not a narrowed 172.16.0.0/12; do not widen it.
int scoreIPv4Text(std::string_view ipText);

/// Keeps the best-scoring usable address offered so far, of all and of
/// those on live links; the first of equal scores stays.
class LocalIPChooser {
public:
    void offer(const InterfaceAddress& entry);
    /// Whether the entry's link state could change the choice: it is usable
    /// and outscores the best live address so far. Reading the state costs
    /// a system call, so a reader asks only then.
    bool needsLinkState(const InterfaceAddress& entry) const;
    /// The best address on a live link; else the best of all, as a dead
    /// link's address is still better than loopback; else "127.0.0.1".
    AddressText result() const;

private:
    struct Best {
        AddressText text;
        int score = -1;
        void offer(const AddressText& candidate, int candidateScore);
    };
    Best live_;
    Best any_;
};

/// Whether `ip` is the broadcast address of the entry's IPv4 subnet
/// (subnets of /30 and wider; /31 and /32 have none).
bool isSubnetBroadcast(IPv4 ip, const InterfaceAddress& entry);

/// Whether `ip` is a broadcast address of the entry: its subnet's, or the
/// one configured with it.
bool isBroadcastAddressOf(IPv4 ip, const InterfaceAddress& entry);

/// False for a source that no unicast host can have: the unspecified
/// address, a multicast address, 255.255.255.255 (in either IPv4 form), an
/// IPv4-compatible address (::a.b.c.d, ::/96 but :: and ::1), or port 0. A
/// reply to it would go to many hosts or to none.
bool isUnicastSource(const IPAddress& ip, std::uint16_t port);

/// False for addresses that name no single host: the unspecified address,
/// multicast, and 255.255.255.255 (in either IPv4 form).
bool isUnicastAddress(const IPAddress& ip);

/// "a.b.c.d:port" for an address with an IPv4 form, else "[v6]:port", or
/// "[v6%zone]:port" when `zone` is not empty.
AddressText endpointText(const IPAddress& ip, std::uint16_t port, std::string_view zone);
