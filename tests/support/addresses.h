#pragma once
// Addresses for test tables, and interface lists as text for comparing
// them; shared by the unit, system and end-to-end tests.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "core/address.h"

inline IPAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    IPAddress ip;
    ip.size = 4;
    ip.bytes[0] = a;
    ip.bytes[1] = b;
    ip.bytes[2] = c;
    ip.bytes[3] = d;
    return ip;
}

inline IPAddress v6(std::initializer_list<std::uint8_t> bytes) {
    IPAddress ip;
    ip.size = 16;
    int i = 0;
    for (std::uint8_t b : bytes) ip.bytes[i++] = b;
    return ip;
}

/// ::ffff:a.b.c.d
inline IPAddress mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d});
}

/// Each entry as "address/prefix", or the bare address when it has no
/// mask, with " brd a.b.c.d" when a broadcast address is configured; {"unreadable"} when the list could not be read.
/// `List` is the list or its failure: an optional or a Result of the vector.
template <class List>
std::vector<std::string> describeInterfaces(const List& list) {
    if (!list) return {"unreadable"};
    std::vector<std::string> out;
    for (const InterfaceAddress& e : *list) {
        std::string text(ipText(e.address).view());
        if (e.hasMask) {
            text += '/';
            text += std::to_string(e.prefixLength);
        }
        if (e.broadcast) {
            text += " brd ";
            text += ipv4Text(*e.broadcast).view();
        }
        out.push_back(text);
    }
    return out;
}
