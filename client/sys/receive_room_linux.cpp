/*
 * Sizes a socket's receive buffer and reads the kernel's count of dropped datagrams in two ways:
 * from the control message beside a datagram, and from the socket's own memory figures. The first
 * way works only after countDrops has succeeded on the socket; the second needs no setup.
 */
#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <cstring>

#include "sys/receive_room.h"

namespace ask {

void setReceiveBuffer(int fd, int bytes) {
    // SO_RCVBUFFORCE passes net.core.rmem_max, for root only.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
}

bool countDrops(int fd) {
    int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) == 0;
}

std::optional<std::uint32_t> dropCount(const msghdr& message) {
    // CMSG_NXTHDR wants a non-const header, hence the cast; nothing is written through it.
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(const_cast<msghdr*>(&message), c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
            std::uint32_t count = 0;
            std::memcpy(&count, CMSG_DATA(c), sizeof count);
            return count;
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> dropsSoFar(int fd) {
    std::uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof info;
    // The kernel sets length to what it filled in; if that stops short of the drop entry, the zero
    // there is no count.
    if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &length) != 0 || length <= SK_MEMINFO_DROPS * sizeof info[0]) {
        return std::nullopt;
    }
    return info[SK_MEMINFO_DROPS];
}

}  // namespace ask
