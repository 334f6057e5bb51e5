#include "core/text.h"

std::size_t formatInt(long long v, char* out) {
    char tmp[24];
    std::size_t len = 0;
    // Work in unsigned space so the most negative value needs no special case.
    unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
        tmp[len++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    std::size_t n = 0;
    if (v < 0) out[n++] = '-';
    while (len > 0) out[n++] = tmp[--len];
    return n;
}
