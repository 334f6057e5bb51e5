// Carrier from the media status (macOS): IFF_RUNNING stays set on an
// Ethernet port without a cable, so up is read from the flags and carrier
// from SIOCGIFMEDIA.

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/sockio.h>

#include <cstring>

#include "sys/carrier.h"

namespace {

// IFM_AVALID and IFM_ACTIVE of <net/if_media.h>, which not every SDK ships.
constexpr int kMediaStatusValid = 0x1;
constexpr int kMediaActive = 0x2;

}  // namespace

LinkState linkStateOf(const char* name, unsigned int flags, int& probeSocket) {
    if ((flags & IFF_UP) == 0) return LinkState::Dead;
    if (probeSocket < 0) probeSocket = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (probeSocket < 0) return LinkState::Unknown;
    ifmediareq media;
    std::memset(&media, 0, sizeof media);
    std::strncpy(media.ifm_name, name, sizeof media.ifm_name - 1);
    // An interface without media support (loopback, tunnels) has no
    // carrier to lose: it counts as up.
    if (::ioctl(probeSocket, SIOCGIFMEDIA, &media) != 0) return LinkState::Live;
    if ((media.ifm_status & kMediaStatusValid) == 0) return LinkState::Live;
    return (media.ifm_status & kMediaActive) != 0 ? LinkState::Live : LinkState::Dead;
}
