#pragma once
// Addresses written as bytes for test tables, shared by the unit and the
// system tests.

#include <cstdint>
#include <initializer_list>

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
