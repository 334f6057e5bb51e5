// The socket calls of Windows: Winsock, started while anything uses it,
// non-blocking sockets, WSAPoll, and the error texts of FormatMessage.

// winsock2.h before windows.h, which would bring the old winsock.h.
#include <winsock2.h>

#include <windows.h>

#include <mswsock.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "sys/socket_calls.h"

// Winsock's control code that keeps an ICMP port unreachable from failing
// later reads of an unconnected UDP socket (mstcpip.h of newer SDKs).
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace ask {

namespace {

// WSAStartup is paired with WSACleanup by each user; the count makes the
// first user start Winsock and the last one end it, whatever the thread.
std::mutex networkLock;
unsigned networkUsers = 0;

constexpr int kRefusalLook = 100;

}  // namespace

int startNetwork() {
    std::lock_guard<std::mutex> hold(networkLock);
    if (networkUsers == 0) {
        WSADATA data;
        if (int rc = ::WSAStartup(MAKEWORD(2, 2), &data); rc != 0) return rc;
    }
    ++networkUsers;
    return 0;
}

void stopNetwork() {
    std::lock_guard<std::mutex> hold(networkLock);
    if (networkUsers == 0) return;
    if (--networkUsers == 0) ::WSACleanup();
}

int lastSocketError() { return ::WSAGetLastError(); }

void setSystemError(int code) {
    ::WSASetLastError(code);
    errno = code;
}

std::string errorText(int code) {
    char text[512];
    DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
    DWORD length = ::FormatMessageA(flags, nullptr, static_cast<DWORD>(code),
                                    MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, sizeof text, nullptr);
    // A system without the English texts has its own language's.
    if (length == 0) length = ::FormatMessageA(flags, nullptr, static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    std::string message(text, length);
    // As strerror's: no line end, no full stop.
    while (!message.empty() && (message.back() == ' ' || message.back() == '\r' || message.back() == '\n')) {
        message.pop_back();
    }
    if (!message.empty() && message.back() == '.') message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : message;
}

// An ICMP port unreachable shows on a connected UDP socket's next read as a
// reset connection.
bool isRefusal(int code) { return code == WSAECONNRESET || code == WSAECONNREFUSED; }

Socket openUdpSocket(int family, bool connected) {
    if (int rc = startNetwork(); rc != 0) {
        ::WSASetLastError(rc);
        return kNoSocket;
    }
    Socket s = ::socket(family, SOCK_DGRAM, IPPROTO_UDP);
    if (s == kNoSocket) {
        int error = ::WSAGetLastError();
        stopNetwork();
        ::WSASetLastError(error);
        return kNoSocket;
    }
    u_long on = 1;
    BOOL report = FALSE;
    DWORD bytes = 0;
    if (::ioctlsocket(s, FIONBIO, &on) != 0 || (!connected && ::WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report,
                                                                         nullptr, 0, &bytes, nullptr, nullptr) != 0)) {
        int error = ::WSAGetLastError();
        closeSocket(s);
        ::WSASetLastError(error);
        return kNoSocket;
    }
    return s;
}

void closeSocket(Socket socket) {
    ::closesocket(socket);
    stopNetwork();
}

bool setIntOption(Socket socket, int level, int name, int value) {
    return ::setsockopt(socket, level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

long receiveDatagram(Socket socket, char* buffer, std::size_t size, sockaddr_storage& from,
                     std::optional<std::uint32_t>& drops) {
    drops.reset();
    int length = sizeof from;
    int got = ::recvfrom(socket, buffer, static_cast<int>(size), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (got >= 0) return got;
    int error = ::WSAGetLastError();
    // A datagram longer than the buffer is cut to it, as elsewhere.
    if (error == WSAEMSGSIZE) return static_cast<long>(size);
    // Where the refusal is kept as the socket's pending error instead of
    // failing the read (Wine does so), it is taken from there.
    if (error == WSAEWOULDBLOCK) {
        int pending = 0;
        int length = sizeof pending;
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &length) == 0 &&
            pending != 0) {
            error = pending;
        }
    }
    ::WSASetLastError(error);
    return -1;
}

void waitReadable(const Socket* sockets, std::size_t count, int ms) {
    // WSAPoll takes no empty set.
    if (count == 0) {
        ::Sleep(static_cast<DWORD>(ms));
        return;
    }
    std::vector<WSAPOLLFD> polled;
    polled.reserve(count);
    for (std::size_t i = 0; i < count; ++i) polled.push_back({sockets[i], POLLRDNORM, 0});
    // A refusal need not wake WSAPoll (it does not under Wine): the caller
    // looks at the sockets again after a tenth of a second at the latest.
    ::WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), std::min(ms, kRefusalLook));
}

}  // namespace ask
