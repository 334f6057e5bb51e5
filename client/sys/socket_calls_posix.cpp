// The socket calls of Linux and macOS: file descriptors, errno, poll, and
// recvmsg for the drop count that Linux passes with each datagram.

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "sys/receive_room.h"
#include "sys/socket_calls.h"

namespace ask {

int startNetwork() { return 0; }

void stopNetwork() {}

int lastSocketError() { return errno; }

void setSystemError(int code) { errno = code; }

std::string errorText(int code) { return std::strerror(code); }

bool isRefusal(int code) { return code == ECONNREFUSED; }

// Close-on-exec is not set: pelorin-ask starts no other program. Each
// read passes MSG_DONTWAIT, so the socket itself stays blocking.
Socket openUdpSocket(int family, bool) { return ::socket(family, SOCK_DGRAM, 0); }

void closeSocket(Socket socket) { ::close(socket); }

bool setIntOption(Socket socket, int level, int name, int value) {
    return ::setsockopt(socket, level, name, &value, sizeof value) == 0;
}

long receiveDatagram(Socket socket, char* buffer, std::size_t size, sockaddr_storage& from,
                     std::optional<std::uint32_t>& drops) {
    alignas(cmsghdr) char control[kDropControlSize];
    iovec iov{buffer, size};
    msghdr m{};
    m.msg_name = &from;
    m.msg_namelen = sizeof from;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t got = ::recvmsg(socket, &m, MSG_DONTWAIT);
    if (got >= 0) drops = dropCount(m);
    return static_cast<long>(got);
}

void waitReadable(const Socket* sockets, std::size_t count, int ms) {
    std::vector<pollfd> polled;
    polled.reserve(count);
    for (std::size_t i = 0; i < count; ++i) polled.push_back({sockets[i], POLLIN, 0});
    ::poll(polled.data(), static_cast<nfds_t>(polled.size()), ms);
}

}  // namespace ask
