// paced_asker: an honest client that asks a responder at a fixed rate, each
// request from a socket of its own, so that a reply that comes late is still
// matched to its own request. Reports how many were answered and the
// latency of those that were (median, slowest 1 %, slowest).
//
//   paced_asker --host H --port P --word W [--expect PREFIX]
//               [--rate R] [--count N] [--timeout-ms T]
//
// Prints one line: sent= answered= lost= bad= p50_us= p99_us= max_us= (the
// latencies only when something was answered)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Nanos = std::int64_t;

Nanos now() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return Nanos{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

struct Pending {
    int fd;
    Nanos sent;
};

double percentileUs(std::vector<Nanos> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    std::size_t k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return static_cast<double>(v[k]) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1", word, expect;
    int port = 0, timeoutMs = 2000;
    double rate = 10;
    long count = 50;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        const char* v = argv[i + 1];
        if (a == "--host") host = v;
        else if (a == "--port") port = std::atoi(v);
        else if (a == "--word") word = v;
        else if (a == "--expect") expect = v;
        else if (a == "--rate") rate = std::atof(v);
        else if (a == "--count") count = std::atol(v);
        else if (a == "--timeout-ms") timeoutMs = std::atoi(v);
        else {
            std::fprintf(stderr, "paced_asker: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (argc % 2 == 0 || port <= 0 || port > 65535 || word.empty() || rate <= 0 || rate > 1000 || count < 1 ||
        count > 100000 || timeoutMs < 1 || timeoutMs > 60000) {
        std::fputs(
            "usage: paced_asker --host H --port P --word W [--expect PREFIX] [--rate R (<= 1000)] "
            "[--count N] [--timeout-ms T]\n",
            stderr);
        return 2;
    }
    sockaddr_storage to{};
    socklen_t toLength = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&to);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&to);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        toLength = sizeof *v4;
    } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        toLength = sizeof *v6;
    } else {
        std::fprintf(stderr, "paced_asker: %s is no IPv4 or IPv6 address\n", host.c_str());
        return 2;
    }

    const Nanos gap = static_cast<Nanos>(1e9 / rate);
    const Nanos timeout = Nanos{timeoutMs} * 1'000'000;
    const Nanos start = now();
    std::vector<Pending> pending;
    std::vector<Nanos> latencies;
    long sent = 0, lost = 0, bad = 0;
    while (sent < count || !pending.empty()) {
        Nanos clock = now();
        if (sent < count && start + sent * gap <= clock) {
            int fd = ::socket(to.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), toLength) != 0 ||
                ::send(fd, word.data(), word.size(), 0) != static_cast<ssize_t>(word.size())) {
                std::perror("paced_asker: send");
                return 1;
            }
            pending.push_back({fd, now()});
            ++sent;
            continue;
        }
        // Wait for a reply until the next request is due or the oldest times out.
        Nanos until = sent < count ? start + sent * gap : clock + timeout;
        for (const Pending& p : pending) until = std::min(until, p.sent + timeout);
        std::vector<pollfd> fds;
        for (const Pending& p : pending) fds.push_back({p.fd, POLLIN, 0});
        Nanos wait = std::max<Nanos>(until - clock, 0);
        timespec ts{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
        ::ppoll(fds.data(), fds.size(), &ts, nullptr);
        clock = now();
        std::vector<Pending> still;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            char reply[2048];
            ssize_t n = (fds[i].revents & POLLIN) ? ::recv(pending[i].fd, reply, sizeof reply, 0) : -1;
            if (n >= 0) {
                if (std::string_view(reply, static_cast<std::size_t>(n)).substr(0, expect.size()) == expect) {
                    latencies.push_back(clock - pending[i].sent);
                } else {
                    ++bad;
                }
                ::close(pending[i].fd);
            } else if (pending[i].sent + timeout <= clock) {
                ++lost;
                ::close(pending[i].fd);
            } else {
                still.push_back(pending[i]);
            }
        }
        pending.swap(still);
    }
    std::printf("sent=%ld answered=%zu lost=%ld bad=%ld", sent, latencies.size(), lost, bad);
    // No latency at all when nothing was answered, rather than a zero.
    if (!latencies.empty())
        std::printf(" p50_us=%.1f p99_us=%.1f max_us=%.1f", percentileUs(latencies, 0.5), percentileUs(latencies, 0.99),
                    percentileUs(latencies, 1.0));
    std::printf("\n");
    return 0;
}
