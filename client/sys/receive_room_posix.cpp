#include <sys/socket.h>

#include "sys/receive_room.h"

namespace ask {

// Past its limit the system refuses the size: halve until it is taken.
void setReceiveBuffer(int fd, int bytes) {
    while (::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0 && bytes >= 128 * 1024) bytes /= 2;
}

bool countDrops(int) { return false; }

std::optional<std::uint32_t> dropCount(const msghdr&) { return std::nullopt; }

std::optional<std::uint32_t> dropsSoFar(int) { return std::nullopt; }

}  // namespace ask
