// Carrier from the interface flags: IFF_RUNNING is set only while the link
// is operational (Linux clears it on an interface without carrier).

#include <net/if.h>

#include "sys/carrier.h"

LinkState linkStateOf(const char*, unsigned int flags, int&) {
    return (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0 ? LinkState::Live : LinkState::Dead;
}
