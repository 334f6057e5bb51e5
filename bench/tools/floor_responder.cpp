// floor_responder: per datagram, exactly the system calls a discovery
// responder cannot avoid, and nothing else: a hash lookup of the payload; for
// a known word a TCP connect to 127.0.0.1 and close; a throw-away IPv4 UDP
// socket connected toward the sender and read back with getsockname; when
// that yields loopback, one getifaddrs; sendto of the reply; one write of a
// console line. A word whose service is down costs the probe and one
// timestamped log line. With --only WORD every other datagram is read and
// dropped: the receive-only loop, whose marker word still costs what a
// known word costs.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

using Services = std::unordered_map<std::string_view, int>;

bool probe(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool open = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    if (!open && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        open = ::poll(&p, 1, 200) == 1 && (p.revents & (POLLERR | POLLHUP)) == 0;
    }
    ::close(fd);
    return open;
}

// The host's source address toward `peer` (host order), or 0 when it is
// unknown or loopback.
std::uint32_t routeProbe(std::uint32_t peer) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(9);
    a.sin_addr.s_addr = htonl(peer);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 &&
              ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0;
    ::close(fd);
    std::uint32_t ip = ok ? ntohl(local.sin_addr.s_addr) : 0;
    return (ip >> 24) == 127 ? 0 : ip;
}

std::uint32_t firstInterfaceIPv4() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return INADDR_LOOPBACK;
    std::uint32_t best = INADDR_LOOPBACK;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || i->ifa_netmask == nullptr) continue;
        std::uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        if ((ip >> 24) != 127) {
            best = ip;
            break;
        }
    }
    ::freeifaddrs(list);
    return best;
}

void writeDownLine(std::string_view word, int port) {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&t, &local);
    char line[2048];
    std::size_t n = std::strftime(line, 32, "%Y/%m/%d %H:%M:%S ", &local);
    n += static_cast<std::size_t>(
        std::snprintf(line + n, sizeof line - n, "down [%.*s] %d\n", static_cast<int>(word.size()), word.data(), port));
    (void)!::write(STDERR_FILENO, line, n);
}

void answer(int fd, const sockaddr_storage& from, socklen_t fromLen, std::string_view word, int port) {
    std::uint32_t peer = 0;
    if (from.ss_family == AF_INET6) {
        const auto& s6 = reinterpret_cast<const sockaddr_in6&>(from);
        if (IN6_IS_ADDR_V4MAPPED(&s6.sin6_addr)) std::memcpy(&peer, s6.sin6_addr.s6_addr + 12, 4);
    } else {
        peer = reinterpret_cast<const sockaddr_in&>(from).sin_addr.s_addr;
    }
    std::uint32_t local = peer != 0 ? routeProbe(ntohl(peer)) : 0;
    if (local == 0) local = firstInterfaceIPv4();

    in_addr la{htonl(local)};
    char ip[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &la, ip, sizeof ip);
    char reply[64];
    int replyLen = std::snprintf(reply, sizeof reply, "SERVER_IP:%s:%d", ip, port);
    ::sendto(fd, reply, static_cast<std::size_t>(replyLen), 0, reinterpret_cast<const sockaddr*>(&from), fromLen);

    char line[2048];
    int n = std::snprintf(line, sizeof line, "answered [%.*s] -> %s, %s\n", static_cast<int>(word.size()), word.data(),
                          ip, reply);
    (void)!::write(STDOUT_FILENO, line, static_cast<std::size_t>(n));
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    std::string only;
    Services services;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view a = argv[i];
        std::string_view v = argv[i + 1];
        if (a == "--port") port = std::atoi(argv[i + 1]);
        else if (a == "--only") only = v;
        else if (a == "--service" && v.rfind(':') != std::string_view::npos)
            services[v.substr(0, v.rfind(':'))] = std::atoi(argv[i + 1] + v.rfind(':') + 1);
        else port = -1;
    }
    if (port <= 0 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: floor_responder --port P --service WORD:PORT... [--only WORD]\n");
        return 2;
    }
    int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int off = 0, on = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    any.sin6_port = htons(static_cast<std::uint16_t>(port));
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        std::perror("floor_responder: bind");
        return 1;
    }
    char buffer[1024];
    for (;;) {
        // recvmsg with packet information, as the responder reads.
        sockaddr_storage from{};
        alignas(cmsghdr) unsigned char control[128];
        iovec io{buffer, sizeof buffer};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(fd, &msg, 0);
        if (n < 0) continue;
        socklen_t fromLen = msg.msg_namelen;
        std::string_view word(buffer, static_cast<std::size_t>(n));
        if (!only.empty() && word != only) continue;
        auto service = services.find(word);
        if (service == services.end()) continue;
        if (!probe(service->second)) {
            writeDownLine(word, service->second);
            continue;
        }
        answer(fd, from, fromLen, word, service->second);
    }
}
