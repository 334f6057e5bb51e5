#pragma once
// The socket calls whose forms differ between the systems, each file of
// its own, chosen by CMake: socket_calls_posix.cpp (Linux, macOS) and
// socket_calls_windows.cpp. An error is the system's code (errno, or
// the Windows form's own code), told by errorText.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include PELORIN_ASK_SOCKET_API  // sys/socket_api_<platform>.h, as CMake chooses

namespace ask {

/// Takes the network into use for a while: Winsock's start-up on Windows,
/// counted, so that the last user's stopNetwork ends it (nothing
/// elsewhere). 0, or the error it failed with. Thread-safe.
int startNetwork();
void stopNetwork();

/// The code of the error the last socket call of this thread failed with.
int lastSocketError();

/// Sets the error that the library's callers read after PELORIN_E_SYSTEM.
void setSystemError(int code);

/// What an error code means, as the system words it.
std::string errorText(int code);

/// Whether the error is an ICMP port unreachable on a connected socket,
/// as the system reports it (ECONNREFUSED, or the Windows form's code for it).
bool isRefusal(int code);

/// A UDP socket of `family` that never blocks, the network taken into use
/// for it (startNetwork); kNoSocket with lastSocketError() set.
/// `connected` says that it will be connected: only then may it report a
/// refusal, which would end the reading of an unconnected socket on
/// Windows.
Socket openUdpSocket(int family, bool connected);

/// Closes a socket of openUdpSocket and gives back its use of the network.
void closeSocket(Socket socket);

/// An int option of a socket; false when the system refused it.
bool setIntOption(Socket socket, int level, int name, int value);

/// One datagram, without blocking: its length in `buffer`, its source in
/// `from` and, where the system tells, the socket's drop count so far in
/// `drops`; -1 with lastSocketError() set when none is waiting or on error.
long receiveDatagram(Socket socket, char* buffer, std::size_t size, sockaddr_storage& from,
                     std::optional<std::uint32_t>& drops);

/// Waits until one of `sockets` is readable, at most `ms` milliseconds (a
/// plain wait when there is none).
void waitReadable(const Socket* sockets, std::size_t count, int ms);

}  // namespace ask
