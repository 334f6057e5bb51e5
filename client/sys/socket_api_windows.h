#pragma once
// The system's socket headers and its name for a socket on Windows: a
// SOCKET, a pointer-sized unsigned handle, as pelorin.h's pelorin_socket.
// The Windows form of socket_api_posix.h, chosen by CMake.

// In this order: each needs the one before.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <iphlpapi.h>
// COM's keyword, a macro of the Windows headers; Options::interface is ours.
#undef interface

namespace ask {

using Socket = SOCKET;
inline constexpr Socket kNoSocket = INVALID_SOCKET;

}  // namespace ask
