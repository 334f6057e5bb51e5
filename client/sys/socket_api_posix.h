#pragma once
// The system's socket headers and its name for a socket on Linux and macOS:
// a file descriptor. socket_api_windows.h is the Windows form; CMake names
// the one a build takes (PELORIN_ASK_SOCKET_API), as it picks the .cpp
// files. The calls that behave differently are socket_calls.h's.

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace ask {

using Socket = int;
inline constexpr Socket kNoSocket = -1;

}  // namespace ask
