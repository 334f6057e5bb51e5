// tiny_responder: a stand-in for one responder on a LAN of hundreds, run
// once in each of many network namespaces that have one address each:
// answers every datagram on 0.0.0.0:PORT with the fixed reply it was
// given, and does nothing else, so hundreds of them fit beside each other.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    int port = 0;
    std::string reply;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (a == "--reply" && i + 1 < argc) {
            reply = argv[++i];
        } else {
            std::fprintf(stderr, "usage: tiny_responder --port P --reply TEXT\n");
            return 2;
        }
    }
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd < 0 || port <= 0 || reply.empty() || ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        std::perror("tiny_responder: bind");
        return 1;
    }
    for (;;) {
        char buffer[1024];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) continue;
        ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), length);
    }
}
