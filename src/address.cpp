#include "address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "output.h"

namespace {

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
    if (ifa.ifa_addr == nullptr) return std::nullopt;
    InterfaceAddress entry;
    entry.address = ipAddressOf(ifa.ifa_addr);
    if (entry.address.size == 0) return std::nullopt;
    entry.hasMask = ifa.ifa_netmask != nullptr;
    return entry;
}

}  // namespace

IPAddress ipAddressOf(const sockaddr* sa) {
    IPAddress ip;
    if (sa == nullptr) return ip;
    if (sa->sa_family == AF_INET) {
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
            i += bestLen - 1;
            continue;
        }
        if (i != 0 && i != bestStart + bestLen) text << ":";
        char digits[4];
        int n = 0;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned d = (groups[i] >> shift) & 0xF;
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

std::optional<std::vector<InterfaceAddress>> listInterfaces() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::vector<InterfaceAddress> entries;
    for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        if (std::optional<InterfaceAddress> entry = fromIfaddr(*ifa)) entries.push_back(*entry);
    }
    ::freeifaddrs(list);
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
    LocalIPChooser chooser;
    // Walks the system's list directly: this runs per request and needs no
    // copy of its own.
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return chooser.result();
    for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        if (std::optional<InterfaceAddress> entry = fromIfaddr(*ifa)) chooser.offer(*entry);
    }
    ::freeifaddrs(list);
    return chooser.result();
}
