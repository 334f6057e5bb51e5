#pragma once
// The system's socket headers and its name for a socket: a file
// descriptor, or a SOCKET (a pointer-sized unsigned handle) on Windows,
// as pelorin.h's pelorin_socket. Which headers and which type is all that
// differs here; the calls that behave differently are socket_calls.h's.

#ifdef _WIN32
// In this order: each needs the one before.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <iphlpapi.h>
// COM's keyword, a macro of the Windows headers; Options::interface is ours.
#undef interface
#else
#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdint>

namespace ask {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket kNoSocket = INVALID_SOCKET;
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
#endif

}  // namespace ask
