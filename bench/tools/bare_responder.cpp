// bare_responder: the least a datagram turn can cost on this host. Reads
// each datagram and sends back a fixed 25-byte reply; with --recv-only it
// only reads. Its socket is set up as the responder's is (dual-stack IPv6,
// broadcast on, packet information on, recvmsg) so both take the same path
// through the kernel: the responder needs the packet information to tell a
// forged IPv4-mapped source from a real one. This is a Linux-only tool.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    int port = 0;
    bool recvOnly = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) port = std::atoi(argv[++i]);
        else if (a == "--recv-only") recvOnly = true;
        else {
            std::fprintf(stderr, "usage: bare_responder --port P [--recv-only]\n");
            return 2;
        }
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
        std::perror("bare_responder: bind");
        return 1;
    }
    static constexpr char kReply[] = "SERVER_IP:192.168.1.20:22";
    static_assert(sizeof kReply - 1 == 25);
    char buffer[1024];
    for (;;) {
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
        if (n < 0 || recvOnly) continue;
        ::sendto(fd, kReply, sizeof kReply - 1, 0, reinterpret_cast<const sockaddr*>(&from), msg.msg_namelen);
    }
}
