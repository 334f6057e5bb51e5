// loadgen: drives a UDP request/reply server and reports what it managed:
// requests sent and answered, replies per second, latency percentiles and,
// given the server's pid, the server's CPU time per datagram.
//
// Modes:
//   reply  (default)  every request expects one reply (a known word, a DNS query)
//   drain  (--burst)  bursts of a word that gets no reply, each closed by a
//                     marker word whose reply shows the burst was consumed:
//                     the server reads its queue in order
//   blast  (--no-reply) send only, at a fixed rate; the server's consumption is
//                     what was sent less the drops of its socket
//
// One connected socket carries all requests. The servers measured here read
// their queue in order and answer at once, so replies match requests first
// in, first out; a request whose reply does not come within the timeout is
// counted as lost.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Nanos = std::int64_t;

Nanos now() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return Nanos{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string word;
    std::string dnsName;
    std::string marker;
    std::string expect;
    int burst = 0;
    int window = 32;
    bool windowGiven = false;
    double rate = 0;
    long count = 0;
    double duration = 0;
    int timeoutMs = 500;
    int pid = 0;
    bool noReply = false;
};

const char* const kUsage =
    "usage: loadgen --port P [--host H] (--word W | --dns NAME)\n"
    "               [--window N | --rate R] (--count N | --duration S)\n"
    "               [--burst B --marker M] [--no-reply] [--expect PREFIX]\n"
    "               [--timeout-ms T] [--pid PID]\n";

std::optional<Options> parseOptions(int argc, char** argv, std::string& error) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                error = a + " needs a value";
                return nullptr;
            }
            return argv[++i];
        };
        const char* v = nullptr;
        if (a == "--no-reply") {
            o.noReply = true;
            continue;
        }
        if ((v = value()) == nullptr) return std::nullopt;
        if (a == "--host") o.host = v;
        else if (a == "--port") o.port = std::atoi(v);
        else if (a == "--word") o.word = v;
        else if (a == "--dns") o.dnsName = v;
        else if (a == "--marker") o.marker = v;
        else if (a == "--expect") o.expect = v;
        else if (a == "--burst") o.burst = std::atoi(v);
        else if (a == "--window") o.window = std::atoi(v), o.windowGiven = true;
        else if (a == "--rate") o.rate = std::atof(v);
        else if (a == "--count") o.count = std::atol(v);
        else if (a == "--duration") o.duration = std::atof(v);
        else if (a == "--timeout-ms") o.timeoutMs = std::atoi(v);
        else if (a == "--pid") o.pid = std::atoi(v);
        else {
            error = "unknown option " + a;
            return std::nullopt;
        }
    }
    if (o.port <= 0 || o.port > 65535) error = "--port is required (1..65535)";
    else if (o.word.empty() == o.dnsName.empty() && !(o.noReply && !o.word.empty()))
        error = "give exactly one of --word and --dns";
    else if (o.count <= 0 && o.duration <= 0) error = "give --count or --duration";
    else if (o.burst > 0 && o.marker.empty()) error = "--burst needs --marker";
    else if (o.burst > 1000) error = "--burst is at most 1000";
    else if (o.noReply && o.rate <= 0) error = "--no-reply needs --rate";
    else if (o.window < 1) error = "--window must be at least 1";
    if (!error.empty()) return std::nullopt;
    // A fixed rate is limited by the rate, not by the window.
    if (o.rate > 0 && !o.windowGiven) o.window = 100000;
    return o;
}

// A DNS query for an A record of `name`; the id is patched per request.
std::string dnsQuery(const std::string& name) {
    std::string q = {0, 0, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};  // id, RD, 1 question
    std::stringstream labels(name);
    std::string label;
    while (std::getline(labels, label, '.')) {
        q.push_back(static_cast<char>(label.size()));
        q += label;
    }
    q += std::string("\0\0\x01\0\x01", 5);  // root, type A, class IN
    return q;
}

// An answer with the QR bit, no error and at least one record.
bool dnsAnswered(const char* p, std::size_t n) {
    return n >= 12 && (p[2] & 0x80) != 0 && (p[3] & 0x0F) == 0 && (p[6] != 0 || p[7] != 0);
}

// CPU time of a process: user + system from /proc/<pid>/stat (clock ticks),
// and the scheduler's nanosecond total from /proc/<pid>/schedstat.
struct CpuTime {
    double statUs = -1;
    double schedUs = -1;
};

CpuTime cpuTimeOf(int pid) {
    CpuTime t;
    if (pid <= 0) return t;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::size_t close = all.rfind(')');
    if (close != std::string::npos) {
        std::istringstream rest(all.substr(close + 2));
        std::string field;
        long long utime = -1, stime = -1;
        // Fields after the name start at 3 (state); utime is 14, stime 15.
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::atoll(field.c_str());
            if (i == 15) stime = std::atoll(field.c_str());
        }
        if (utime >= 0 && stime >= 0)
            t.statUs = static_cast<double>(utime + stime) * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = -1;
    if (sched >> ns) t.schedUs = static_cast<double>(ns) / 1000.0;
    return t;
}

// Datagrams dropped so far by the UDP sockets bound to `port` in this
// network namespace (the last column of /proc/net/udp and udp6).
long long dropsOfPort(int port) {
    long long total = 0;
    for (const char* file : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(file);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local;
            fields >> slot >> local;
            std::size_t colon = local.rfind(':');
            if (colon == std::string::npos) continue;
            if (std::strtol(local.c_str() + colon + 1, nullptr, 16) != port) continue;
            std::string last, field;
            while (fields >> field) last = field;
            total += std::atoll(last.c_str());
        }
    }
    return total;
}

struct Target {
    sockaddr_storage addr{};
    socklen_t length = 0;
};

std::optional<Target> resolve(const std::string& host, int port) {
    Target t;
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<std::uint16_t>(port));
        std::memcpy(&t.addr, &v4, sizeof v4);
        t.length = sizeof v4;
    } else if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<std::uint16_t>(port));
        std::memcpy(&t.addr, &v6, sizeof v6);
        t.length = sizeof v6;
    } else {
        return std::nullopt;
    }
    return t;
}

struct Totals {
    long long unitsSent = 0;      // requests, or bursts in drain mode
    long long datagramsSent = 0;  // every datagram, markers included
    long long answered = 0;
    long long bad = 0;  // replies that are not what was expected
    long long lost = 0;
    long long refused = 0;  // the target port was closed (ICMP)
    long long datagramsAnswered = 0;
    Nanos start = 0, end = 0;
    std::vector<std::uint32_t> latencyNs;
};

double percentileUs(std::vector<std::uint32_t>& v, double p) {
    if (v.empty()) return 0;
    std::size_t k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return v[k] / 1000.0;
}

class Generator {
public:
    Generator(const Options& o, int fd) : o_(o), fd_(fd) {
        if (!o.dnsName.empty()) query_ = dnsQuery(o.dnsName);
        unitSize_ = o.burst > 0 ? o.burst + 1 : 1;
    }

    Totals run() {
        Totals t;
        const Nanos timeout = Nanos{o_.timeoutMs} * 1'000'000;
        const Nanos interval = o_.rate > 0 ? static_cast<Nanos>(1e9 / o_.rate) : 0;
        t.start = now();
        const Nanos stopSending = o_.duration > 0 ? t.start + static_cast<Nanos>(o_.duration * 1e9) : 0;
        Nanos nextDue = t.start;
        t.latencyNs.reserve(o_.count > 0 ? static_cast<std::size_t>(std::min(o_.count, 20'000'000L)) : 1 << 20);

        for (;;) {
            Nanos clock = now();
            bool sending = (o_.count <= 0 || t.unitsSent < o_.count) && (stopSending == 0 || clock < stopSending);
            if (sending) sendDue(t, clock, interval, nextDue);
            if (!sending && outstanding_.empty()) break;
            if (o_.noReply) {
                if (!sending) break;
                waitUntil(nextDue);
                continue;
            }
            receiveReplies(t, waitFor(clock, sending, interval, nextDue, timeout));
            clock = now();
            while (!outstanding_.empty() && outstanding_.front() + timeout <= clock) {
                outstanding_.pop_front();
                ++t.lost;
            }
        }
        t.end = o_.noReply || t.answered == 0 ? now() : lastReply_;
        return t;
    }

private:
    // Starts every unit that the window and the rate allow now.
    void sendDue(Totals& t, Nanos clock, Nanos interval, Nanos& nextDue) {
        std::vector<mmsghdr> msgs;
        std::vector<iovec> iovs;
        long long units = 0;
        while (static_cast<long long>(outstanding_.size()) + units < o_.window &&
               (o_.count <= 0 || t.unitsSent + units < o_.count) && (interval == 0 || nextDue <= clock) &&
               units * unitSize_ < 1000) {
            ++units;
            if (interval != 0) nextDue += interval;
        }
        if (units == 0) return;
        std::size_t n = static_cast<std::size_t>(units * unitSize_);
        msgs.assign(n, mmsghdr{});
        iovs.resize(n);
        dnsIds_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::string* payload = &o_.word;
            bool isMarker = o_.burst > 0 && (i + 1) % static_cast<std::size_t>(unitSize_) == 0;
            if (isMarker) payload = &o_.marker;
            if (!query_.empty()) {
                dnsIds_[i] = query_;
                std::uint16_t id = static_cast<std::uint16_t>(t.datagramsSent + static_cast<long long>(i));
                dnsIds_[i][0] = static_cast<char>(id >> 8);
                dnsIds_[i][1] = static_cast<char>(id & 0xFF);
                payload = &dnsIds_[i];
            }
            iovs[i].iov_base = const_cast<char*>(payload->data());
            iovs[i].iov_len = payload->size();
            msgs[i].msg_hdr.msg_iov = &iovs[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        std::size_t done = 0;
        while (done < n) {
            int r = ::sendmmsg(fd_, msgs.data() + done, static_cast<unsigned>(n - done), 0);
            if (r < 0) {
                if (errno == EINTR || errno == ENOBUFS || errno == EAGAIN) continue;
                if (errno == ECONNREFUSED) {
                    ++t.refused;
                    continue;
                }
                std::perror("sendmmsg");
                std::exit(2);
            }
            done += static_cast<std::size_t>(r);
        }
        Nanos sent = now();
        for (long long u = 0; u < units && !o_.noReply; ++u) outstanding_.push_back(sent);
        t.unitsSent += units;
        t.datagramsSent += static_cast<long long>(n);
    }

    // How long to wait for a reply: until the oldest request times out, the
    // next request is due, or sending ends.
    Nanos waitFor(Nanos clock, bool sending, Nanos interval, Nanos nextDue, Nanos timeout) const {
        Nanos until = clock + timeout;
        if (!outstanding_.empty()) until = std::min(until, outstanding_.front() + timeout);
        if (sending && interval != 0) until = std::min(until, nextDue);
        return std::max<Nanos>(until - clock, 0);
    }

    void waitUntil(Nanos due) const {
        Nanos left = due - now();
        if (left <= 0) return;
        timespec ts{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
        ::nanosleep(&ts, nullptr);
    }

    void receiveReplies(Totals& t, Nanos wait) {
        pollfd p{fd_, POLLIN, 0};
        timespec ts{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
        if (::ppoll(&p, 1, &ts, nullptr) <= 0) return;
        mmsghdr msgs[kBatch];
        iovec iovs[kBatch];
        for (;;) {
            for (unsigned i = 0; i < kBatch; ++i) {
                iovs[i] = {replies_[i].data(), replies_[i].size()};
                msgs[i] = mmsghdr{};
                msgs[i].msg_hdr.msg_iov = &iovs[i];
                msgs[i].msg_hdr.msg_iovlen = 1;
            }
            int r = ::recvmmsg(fd_, msgs, kBatch, MSG_DONTWAIT, nullptr);
            if (r < 0) {
                if (errno == ECONNREFUSED) {
                    ++t.refused;
                    continue;
                }
                return;  // EAGAIN: nothing more for now
            }
            Nanos clock = now();
            for (int i = 0; i < r; ++i) {
                if (outstanding_.empty()) {
                    ++t.bad;  // a late reply to a request already counted lost
                    continue;
                }
                Nanos sent = outstanding_.front();
                outstanding_.pop_front();
                const char* p = replies_[i].data();
                std::size_t n = msgs[i].msg_len;
                bool ok = query_.empty() ? std::string_view(p, n).substr(0, o_.expect.size()) == o_.expect
                                         : dnsAnswered(p, n);
                if (!ok) {
                    ++t.bad;
                    continue;
                }
                ++t.answered;
                t.datagramsAnswered += unitSize_;
                t.latencyNs.push_back(static_cast<std::uint32_t>(std::min<Nanos>(clock - sent, UINT32_MAX)));
                lastReply_ = clock;
            }
            if (r < static_cast<int>(kBatch)) return;
        }
    }

    static constexpr unsigned kBatch = 64;
    const Options& o_;
    int fd_;
    std::vector<std::array<char, 2048>> replies_ = std::vector<std::array<char, 2048>>(kBatch);
    std::string query_;
    std::vector<std::string> dnsIds_;
    long long unitSize_;
    std::deque<Nanos> outstanding_;
    Nanos lastReply_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    std::optional<Options> options = parseOptions(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "loadgen: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    const Options& o = *options;
    std::optional<Target> target = resolve(o.host, o.port);
    if (!target) {
        std::fprintf(stderr, "loadgen: %s is no IPv4 or IPv6 address\n", o.host.c_str());
        return 2;
    }
    int fd = ::socket(target->addr.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&target->addr), target->length) != 0) {
        std::perror("loadgen: socket");
        return 2;
    }
    // A deep receive queue so that replies are not lost on our side (the
    // forced variant passes the system cap when run as root).
    int big = 8 << 20;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);

    long long dropsBefore = o.noReply ? dropsOfPort(o.port) : 0;
    CpuTime cpuBefore = cpuTimeOf(o.pid);
    Generator generator(o, fd);
    Totals t = generator.run();
    if (o.noReply) {
        // Give the server time to read what is still queued.
        timespec settle{0, 200'000'000};
        ::nanosleep(&settle, nullptr);
    }
    CpuTime cpuAfter = cpuTimeOf(o.pid);
    ::close(fd);

    double seconds = static_cast<double>(t.end - t.start) / 1e9;
    if (seconds <= 0) seconds = 1e-9;
    std::printf("sent=%lld answered=%lld lost=%lld bad=%lld refused=%lld elapsed_s=%.3f", t.unitsSent, t.answered,
                t.lost, t.bad, t.refused, seconds);
    long long consumed = t.datagramsAnswered;
    if (o.noReply) {
        long long drops = dropsOfPort(o.port) - dropsBefore;
        consumed = t.datagramsSent - drops;
        std::printf(" datagrams=%lld dropped=%lld consumed_per_s=%.0f", t.datagramsSent, drops,
                    static_cast<double>(consumed) / seconds);
    } else {
        std::printf(" replies_per_s=%.0f", static_cast<double>(t.answered) / seconds);
        if (o.burst > 0)
            std::printf(" datagrams=%lld consumed_per_s=%.0f", t.datagramsSent,
                        static_cast<double>(consumed) / seconds);
        std::printf(" p50_us=%.1f p99_us=%.1f p999_us=%.1f", percentileUs(t.latencyNs, 0.5),
                    percentileUs(t.latencyNs, 0.99), percentileUs(t.latencyNs, 0.999));
    }
    if (o.pid > 0 && cpuBefore.statUs >= 0 && cpuAfter.statUs >= 0 && consumed > 0) {
        // Per datagram handled by the server: each request, or each datagram
        // of a drained burst.
        std::printf(" cpu_us_per_dgram=%.2f", (cpuAfter.statUs - cpuBefore.statUs) / static_cast<double>(consumed));
        if (cpuBefore.schedUs >= 0 && cpuAfter.schedUs >= 0)
            std::printf(" sched_us_per_dgram=%.2f",
                        (cpuAfter.schedUs - cpuBefore.schedUs) / static_cast<double>(consumed));
    }
    std::printf("\n");
    return t.answered > 0 || o.noReply ? 0 : 1;
}
