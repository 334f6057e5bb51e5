#pragma once
// Choosing the IPv4 address a reply announces. The pure part (IPv4 form,
// loopback test, text forms, scoring) works on plain values; only
// listInterfaces, getReplyIPForClient and getLocalIP call the system.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

struct sockaddr;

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

/// One entry of the interface address list.
struct InterfaceAddress {
    IPAddress address;
    bool hasMask = false;
};

/// The address of a socket address of family AF_INET or AF_INET6; absent otherwise.
IPAddress ipAddressOf(const sockaddr* sa);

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
int scoreIPv4Text(std::string_view ipText);

/// Keeps the best-scoring usable address offered so far; the first of equal
/// scores stays.
class LocalIPChooser {
public:
    void offer(const InterfaceAddress& entry);
    /// The best address, or "127.0.0.1" when none was usable.
    AddressText result() const;

private:
    AddressText best_;
    int maxScore_ = -1;
};

/// The host's interface address list, in the host's order; nullopt when it
/// cannot be read. On Linux it is read from the kernel directly.
std::optional<std::vector<InterfaceAddress>> listInterfaces();

/// The same list as the C library's getifaddrs gives it.
std::optional<std::vector<InterfaceAddress>> listInterfacesWithGetifaddrs();

/// The IPv4 text of this host's source address toward `remoteIP`, or empty
/// text when it has no IPv4 form, no route, or the answer is loopback.
AddressText getReplyIPForClient(const IPAddress& remoteIP);

/// The best usable IPv4 address of the host, or "127.0.0.1". Never empty.
AddressText getLocalIP();
