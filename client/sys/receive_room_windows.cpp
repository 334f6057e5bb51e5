// Windows keeps no count of the datagrams a UDP socket dropped; a receive
// buffer of any size is taken.

#include "sys/receive_room.h"
#include "sys/socket_calls.h"

namespace ask {

void setReceiveBuffer(Socket fd, int bytes) { setIntOption(fd, SOL_SOCKET, SO_RCVBUF, bytes); }

bool countDrops(Socket) { return false; }

std::optional<std::uint32_t> dropsSoFar(Socket) { return std::nullopt; }

}  // namespace ask
