#pragma once
// Room for replies in a socket's receive buffer, and the count of those
// the kernel dropped for want of it, where the platform keeps one. The
// platform's file is chosen by CMake (receive_room_linux.cpp,
// receive_room_posix.cpp or receive_room_windows.cpp).

#include <cstddef>
#include <cstdint>
#include <optional>

#include PELORIN_ASK_SOCKET_API  // sys/socket_api_<platform>.h, as CMake chooses

// recvmsg's record, which Windows has not: only the POSIX files read it.
struct msghdr;

namespace ask {

/// Asks for a receive buffer of `bytes`, past the system's limit where the
/// process may (root on Linux); a smaller buffer is no error.
void setReceiveBuffer(Socket fd, int bytes);

/// Makes the kernel report its drop count with each datagram; false where
/// the platform has no such count.
bool countDrops(Socket fd);

/// The control buffer size that recvmsg needs for the drop count.
inline constexpr std::size_t kDropControlSize = 64;

/// The drop count carried by a received message, if any: all datagrams the
/// socket has dropped so far.
std::optional<std::uint32_t> dropCount(const ::msghdr& message);

/// All datagrams the socket has dropped so far, asked of the socket itself
/// (datagrams queued before a drop carry no news of it); nullopt where the
/// platform cannot tell.
std::optional<std::uint32_t> dropsSoFar(Socket fd);

}  // namespace ask
