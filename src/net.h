#pragma once
// The socket calls of the request path: the listening socket, receiving and
// answering one datagram, and the TCP port probe.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "address.h"
#include "result.h"

/// The sender of a datagram as the system reported it.
struct Sender {
    sockaddr_storage storage{};
    socklen_t length = 0;
    const sockaddr* addr() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

/// Binds the listening UDP socket on the wildcard address at `port`: one
/// dual-stack IPv6 socket where the host allows it, else IPv4. Broadcast
/// on, no reuse options. Ports outside 0..65535 fail without truncation.
Result<int> bindListener(std::int64_t port);

/// Outcome of one receive: bytes read (at most the buffer size) or errno.
struct Received {
    std::size_t size = 0;
    int error = 0;
};

/// Reads one datagram; a longer one is cut to the buffer's size.
Received receiveDatagram(int fd, char* buffer, std::size_t capacity, Sender& sender);

/// Sends one datagram to `to` from `fd`; returns 0 or errno.
int sendDatagram(int fd, std::string_view payload, const Sender& to);

/// "a.b.c.d:port", or "[v6%zone]:port" for IPv6 senders.
AddressText senderEndpointText(const Sender& sender);

/// True when a TCP connection to 127.0.0.1:`port` is established within
/// 200 ms; the connection is closed at once without data.
bool checkPortOpen(std::int64_t port);
