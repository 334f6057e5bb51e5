#include "core/address.h"

#include <cstring>

#include "core/text.h"

namespace {

AddressText textOf(std::string_view s) {
    AddressText t;
    // Longer text is cut to the array; the size is stored beside it, and no terminating zero is
    // added.
    std::size_t n = s.size() < sizeof t.data ? s.size() : sizeof t.data;
    std::memcpy(t.data, s.data(), n);
    t.size = static_cast<std::uint8_t>(n);
    return t;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::optional<IPv4> ipv4Form(const IPAddress& ip) {
    const std::uint8_t* b = ip.bytes;
    if (ip.size == 16) {
        for (int i = 0; i < 10; ++i)
            if (b[i] != 0) return std::nullopt;
        // Ten zero bytes and then FF FF mark the mapped form; the last four bytes are the IPv4
        // address.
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
        // Strictly longer, so the first of equal runs wins; starting from 1 keeps a single zero
        // group written as "0".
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
            // Stops on the last group of the run, since the loop's own step moves past it.
            i += bestLen - 1;
            continue;
        }
        // No colon right after "::". For fe80::1 the run starts at 1 with length 6, so group 7
        // follows it directly. Without a run the sum is 0 and holds back nothing.
        if (i != 0 && i != bestStart + bestLen) text << ":";
        char digits[4];
        int n = 0;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned d = (groups[i] >> shift) & 0xF;
            // Skips leading zeros but keeps the last digit, so a zero group still gives "0".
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

// The full stop that ends each prefix matters: "10." must not match 100.1.2.3.
int scoreIPv4Text(std::string_view ip) {
    if (startsWith(ip, "192.168.")) return 100;
    if (startsWith(ip, "10.")) return 90;
    if (startsWith(ip, "172.16.") || startsWith(ip, "172.31.")) return 80;
    if (startsWith(ip, "172.17.0.")) return 10;
    return 20;
}

void LocalIPChooser::Best::offer(const AddressText& candidate, int candidateScore) {
    // On equal scores the address offered first stays, so the order of the interfaces decides.
    if (candidateScore > score) {
        score = candidateScore;
        text = candidate;
    }
}

void LocalIPChooser::offer(const InterfaceAddress& entry) {
    std::optional<IPv4> ip = usableIPv4(entry);
    if (!ip) return;
    AddressText text = ipv4Text(*ip);
    int score = scoreIPv4Text(text.view());
    any_.offer(text, score);
    if (entry.link != LinkState::Dead) live_.offer(text, score);
}

bool LocalIPChooser::needsLinkState(const InterfaceAddress& entry) const {
    std::optional<IPv4> ip = usableIPv4(entry);
    // An entry that cannot beat the best live score would not change that best whatever its link
    // state, so looking the state up can be skipped.
    return ip && scoreIPv4Text(ipv4Text(*ip).view()) > live_.score;
}

AddressText LocalIPChooser::result() const {
    // A live link wins whatever the scores: a live 10.x address (90) is taken over a dead
    // 192.168.x one (100).
    if (!live_.text.empty()) return live_.text;
    if (!any_.text.empty()) return any_.text;
    return textOf("127.0.0.1");
}

bool isSubnetBroadcast(IPv4 ip, const InterfaceAddress& entry) {
    std::optional<IPv4> own = ipv4Form(entry.address);
    // A /31 or /32 has no broadcast address; with /32 the test below would match the interface's
    // own address.
    if (!own || !entry.hasMask || entry.prefixLength > 30) return false;
    IPv4 hostBits = entry.prefixLength == 0 ? ~IPv4{0} : (IPv4{1} << (32 - entry.prefixLength)) - 1;
    return (ip & ~hostBits) == (*own & ~hostBits) && (ip & hostBits) == hostBits;
}

bool isBroadcastAddressOf(IPv4 ip, const InterfaceAddress& entry) {
    return entry.broadcast == ip || isSubnetBroadcast(ip, entry);
}

bool isUnicastSource(const IPAddress& ip, std::uint16_t port) {
    if (port == 0 || !isUnicastAddress(ip)) return false;
    if (ipv4Form(ip)) return true;
    // In ::/96 only ::1 is a real source: :: is unspecified, and the rest
    // are IPv4-compatible addresses, deprecated and never sent from.
    for (int i = 0; i < 12; ++i)
        if (ip.bytes[i] != 0) return true;
    return isLoopback(ip);
}

bool isUnicastAddress(const IPAddress& ip) {
    // A subnet's own broadcast address passes here, as telling it apart takes the interface's
    // prefix.
    if (std::optional<IPv4> v4 = ipv4Form(ip)) {
        bool unspecified = *v4 == 0;
        bool multicast = (*v4 >> 28) == 0xE;
        bool limitedBroadcast = *v4 == 0xFFFFFFFF;
        return !unspecified && !multicast && !limitedBroadcast;
    }
    if (ip.size != 16 || ip.bytes[0] == 0xFF) return false;  // ff00::/8, multicast
    for (std::uint8_t b : ip.bytes)
        if (b != 0) return true;
    return false;  // ::
}

AddressText endpointText(const IPAddress& ip, std::uint16_t port, std::string_view zone) {
    LineBuffer<sizeof(AddressText::data)> text;
    // A mapped address is written as plain IPv4, without brackets or zone.
    if (ipv4Form(ip) || ip.size != 16) {
        text << ipText(ip).view();
    } else {
        text << "[" << ipText(ip).view();
        if (!zone.empty()) text << "%" << zone;
        text << "]";
    }
    text << ":" << static_cast<long long>(port);
    return textOf(text.view());
}
