// The real responder under a flood of random datagrams, with services that
// come and go, addresses and routes that change while it runs, and replies
// that cannot be sent. Every loop is bounded in count and time; traffic goes
// to loopback or into namespaces made here.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/line_budget.h"
#include "harness.h"

namespace {

using namespace e2e;
using namespace testsupport;

const std::string kSeparator = std::string(50, '-') + "\n";
const std::string kWord = "flood-word";

int countPrefixed(const std::string& text, const std::string& prefix) {
    int n = 0;
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) ++n;
    return n;
}

// The number of answered-request console lines, waiting up to `timeout` for
// at least `expected`: a reply is sent before its console line is written.
int answeredLines(Process& process, int expected, Millis timeout = 2000ms) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int n = countPrefixed(process.stdoutText(), "📡 ");
    while (n < expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        n = countPrefixed(process.stdoutText(), "📡 ");
    }
    return n;
}

// ASan keeps freed memory in quarantine, which looks like growth; the
// responder started here gets none, so its resident size shows real leaks.
void withoutQuarantine() {
#if defined(__SANITIZE_ADDRESS__)
    constexpr bool kAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    constexpr bool kAsan = true;
#else
    constexpr bool kAsan = false;
#endif
#else
    constexpr bool kAsan = false;
#endif
    if (!kAsan) return;
    const char* old = std::getenv("ASAN_OPTIONS");
    std::string options = old ? old : "";
    if (options.find("quarantine_size_mb") != std::string::npos) return;
    options += std::string(options.empty() ? "" : ":") + "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
}

// One responder on loopback with one service, started in a temp dir.
class Responder {
public:
    explicit Responder(std::uint16_t servicePort, const std::string& netns = "") {
        port_ = netns.empty() ? freeUdpPort() : 9999;
        dir_.write("config.yaml", "server_port: " + std::to_string(port_) + "\nservices:\n  " + kWord + ": " +
                                      std::to_string(servicePort) + "\n");
        process_ = std::make_unique<Process>(
            netns.empty() ? programCommand(pelorinBinary()) : programCommandInNetns(netns, pelorinBinary()),
            dir_.path());
        std::vector<std::string> lines = process_->stdoutLinesUntil(kSeparator, 10000ms);
        started_ = !lines.empty() && lines.back() == kSeparator;
        if (!started_) ADD_FAILURE() << "responder did not start: " << process_->stderrText();
    }
    bool started() const { return started_; }
    std::uint16_t port() const { return port_; }
    Process& process() { return *process_; }

private:
    TempDir dir_;
    std::uint16_t port_ = 0;
    std::unique_ptr<Process> process_;
    bool started_ = false;
};

std::string replyFor(const std::string& ip, std::uint16_t port) {
    return "SERVER_IP:" + ip + ":" + std::to_string(port);
}

// A loopback sender is told the host's best address, whatever this host
// has; what matters here is that it is a reply for `port`.
bool isReplyFor(const std::optional<std::string>& reply, std::uint16_t port) {
    std::string tail = std::to_string(port);
    tail.insert(tail.begin(), ':');
    return reply && reply->rfind("SERVER_IP:", 0) == 0 && reply->size() > tail.size() &&
           reply->compare(reply->size() - tail.size(), tail.size(), tail) == 0;
}

// --- Flood --------------------------------------------------------------

// 50,000 random datagrams per address family (100,000 in all), 0 to 1,500
// bytes each, sent in bursts of 15 followed by one valid request whose reply
// is awaited before the next burst: the receive queue never overflows, so
// every valid request must be answered.
class Flood : public testing::TestWithParam<const char*> {};

TEST_P(Flood, RandomDatagramsNeverStopValidRequests) {
    constexpr int kRandom = 50000;
    constexpr int kBurst = 15;
    const std::string host = GetParam();
    const std::vector<std::string> validForms = {kWord, kWord + "\n", " \t" + kWord + "\r\n",
                                                 "\xe3\x80\x80" + kWord + "\xc2\xa0"};

    withoutQuarantine();
    TcpListener service;
    Responder responder(service.port());
    ASSERT_TRUE(responder.started());
    Process& process = responder.process();
    UdpClient client(host);

    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> length(0, 1500);
    std::uniform_int_distribution<int> byte(0, 255);
    const auto deadline = std::chrono::steady_clock::now() + 120s;

    int sent = 0, valid = 0, answered = 0, probes = 0;
    long rssWarm = -1;
    std::string firstReply;
    while (sent < kRandom && std::chrono::steady_clock::now() < deadline) {
        for (int i = 0; i < kBurst && sent < kRandom; ++i, ++sent) {
            std::string datagram(static_cast<std::size_t>(length(random)), '\0');
            for (char& c : datagram) c = static_cast<char>(byte(random));
            client.send(responder.port(), datagram);
        }
        client.send(responder.port(), validForms[static_cast<std::size_t>(valid) % validForms.size()]);
        ++valid;
        std::optional<std::string> reply = client.receive(2000ms);
        if (firstReply.empty() && isReplyFor(reply, service.port())) firstReply = *reply;
        if (reply && *reply == firstReply) {
            ++answered;
        } else {
            ADD_FAILURE() << "request " << valid << " after " << sent
                          << " random datagrams: " << (reply ? "wrong reply " + *reply : "no reply");
            break;
        }
        process.stdoutText();  // keep the pipe drained so console lines never block
        if (valid % 500 == 0) probes += service.acceptAll(0ms);
        if (rssWarm < 0 && sent >= kRandom / 2) rssWarm = residentKiB(process.pid());
    }
    probes += service.acceptAll(0ms);
    long rssEnd = residentKiB(process.pid());

    EXPECT_EQ(sent, kRandom) << "ran out of time";
    EXPECT_EQ(answered, valid);
    EXPECT_EQ(probes, valid) << "one port probe per valid request";
    EXPECT_TRUE(process.running());
    EXPECT_EQ(answeredLines(process, valid), valid);
    EXPECT_EQ(process.stderrText(), "") << "random datagrams must leave no log line";
    // Measured from half way: by then every buffer the process keeps (and,
    // under ASan, its fake stacks for use-after-return checks) has been
    // touched. 512 KiB over the second 25,000 datagrams and ~1,700 answers
    // is a leak of about 20 bytes per datagram or 300 per answer.
    ASSERT_GT(rssWarm, 0);
    EXPECT_LE(rssEnd - rssWarm, 512) << "VmRSS " << rssWarm << " KiB after warm-up, " << rssEnd << " KiB at the end";
    std::printf("[ flood %s ] random %d, valid %d, answered %d, VmRSS %ld -> %ld KiB\n", host.c_str(), sent, valid,
                answered, rssWarm, rssEnd);
}

INSTANTIATE_TEST_SUITE_P(Loopback, Flood, testing::Values("127.0.0.1", "::1"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).find(':') == std::string::npos ? "IPv4" : "IPv6";
                         });

// --- A service that comes and goes ---------------------------------------

TEST(ServiceUpAndDown, EachRequestSeesTheServiceAsItIsNow) {
    auto service = std::make_unique<TcpListener>();
    const std::uint16_t servicePort = service->port();
    Responder responder(servicePort);
    ASSERT_TRUE(responder.started());
    Process& process = responder.process();
    UdpClient client;
    const std::string downLine =
        "🔌 收到请求 [" + kWord + "]，但本地业务端口 [" + std::to_string(servicePort) + "] 未启动，已忽略回复\n";

    client.send(responder.port(), kWord);
    std::optional<std::string> answer = client.receive(2000ms);
    ASSERT_TRUE(isReplyFor(answer, servicePort)) << answer.value_or("no reply");
    EXPECT_EQ(service->acceptAll(1000ms), 1);

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        service.reset();  // down: the port refuses connections
        client.send(responder.port(), kWord);
        EXPECT_EQ(client.receive(500ms), std::nullopt);
        std::vector<std::string> log = process.stderrLines(static_cast<std::size_t>(round) + 1);
        ASSERT_EQ(log.size(), static_cast<std::size_t>(round) + 1);
        EXPECT_EQ(log.back().substr(20), downLine);  // after "YYYY/MM/DD HH:MM:SS "

        service = std::make_unique<TcpListener>(servicePort);  // up again on the same port
        ASSERT_EQ(service->port(), servicePort);
        client.send(responder.port(), kWord);
        EXPECT_EQ(client.receive(2000ms), answer);
        EXPECT_EQ(service->acceptAll(1000ms), 1);
    }
    EXPECT_EQ(answeredLines(process, 4), 4);
}

// --- A flood of requests for a service that is down -----------------------

// The count of a held-back summary line (after its 20-byte time stamp), or
// -1 when `line` is no such line.
long long heldBackCount(const std::string& line) {
    const std::string opening = "🔌 日志过多：";
    const std::string before = " 秒内另有 ";
    const std::string after = " 条本地业务端口未启动的记录未写出\n";
    if (line.size() < 20 || line.compare(20, opening.size(), opening) != 0) return -1;
    std::size_t at = line.find(before);
    if (at == std::string::npos || line.size() < after.size() ||
        line.compare(line.size() - after.size(), after.size(), after) != 0) {
        return -1;
    }
    at += before.size();
    std::string digits = line.substr(at, line.size() - after.size() - at);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoll(digits);
}

// A known word whose service is down, sent from loopback as fast as one
// socket can for a few seconds: standard error stays within what the log
// budget allows for that time (a summary line counted as a line), and once
// the budget has room again a summary gives the count of the lines held
// back.
TEST(ServiceDownFlood, LogStaysWithinItsBudget) {
    constexpr auto kFlood = 3s;
    auto service = std::make_unique<TcpListener>();
    const std::uint16_t servicePort = service->port();
    service.reset();  // down: the port refuses connections
    Responder responder(servicePort);
    ASSERT_TRUE(responder.started());
    Process& process = responder.process();
    UdpClient client;

    const std::string downLine =
        "🔌 收到请求 [" + kWord + "]，但本地业务端口 [" + std::to_string(servicePort) + "] 未启动，已忽略回复\n";
    // The longest line either kind can be: a time stamp and a summary with
    // a span and a count far beyond what this test can reach.
    const std::size_t longestLine =
        20 + std::max(downLine.size(),
                      std::string("🔌 日志过多：99999.9 秒内另有 9999999999 条本地业务端口未启动的记录未写出\n").size());
    // Lines the budget lets through in `elapsed` from the first request.
    auto bound = [&](std::chrono::steady_clock::duration elapsed) {
        auto seconds = std::chrono::ceil<std::chrono::seconds>(elapsed).count();
        return static_cast<std::size_t>(kLogLineBurst + kLogLinesPerSecond * seconds + 1) * longestLine;
    };

    const auto start = std::chrono::steady_clock::now();
    long sent = 0;
    while (std::chrono::steady_clock::now() - start < kFlood && sent < 10'000'000) {
        client.send(responder.port(), kWord);
        // Kept drained, so a responder without a budget would not block on
        // a full pipe and hide its output.
        if (++sent % 256 == 0) process.stderrText();
    }
    const std::size_t floodBytes = process.stderrText().size();
    EXPECT_LE(floodBytes, bound(std::chrono::steady_clock::now() - start)) << "after " << sent << " requests";

    // Once the budget has room for a summary and its line again (two lines
    // at 10 a second), a few more requests: what was held back since the
    // last line written is summed up before the first of them. Should the
    // flood's last request have been written, the few overrun the budget
    // again, so the next round has a summary to write.
    bool summed = false;
    for (int round = 0; round < 5 && !summed; ++round) {
        std::this_thread::sleep_for(300ms);
        const std::size_t mark = splitLines(process.stderrText()).size();
        for (int i = 0; i < 10; ++i) client.send(responder.port(), kWord);
        const auto deadline = std::chrono::steady_clock::now() + 2000ms;
        do {
            std::vector<std::string> lines = splitLines(process.stderrText());
            for (std::size_t i = mark; i + 1 < lines.size() && !summed; ++i) {
                summed = heldBackCount(lines[i]) > 0 && lines[i + 1].size() > 20 &&
                         lines[i + 1].compare(20, std::string::npos, downLine) == 0;
            }
            if (!summed) std::this_thread::sleep_for(20ms);
        } while (!summed && std::chrono::steady_clock::now() < deadline);
    }
    EXPECT_TRUE(summed) << "no summary line followed by a line of its kind";

    const std::string log = process.stderrText();
    EXPECT_LE(log.size(), bound(std::chrono::steady_clock::now() - start));
    long long downLines = 0, summaries = 0, heldBack = 0;
    for (const std::string& line : splitLines(log)) {
        long long held = heldBackCount(line);
        if (held > 0) {
            ++summaries;
            heldBack += held;
        } else {
            EXPECT_EQ(line.size() > 20 ? line.substr(20) : line, downLine) << "unexpected line";
            ++downLines;
        }
    }
    EXPECT_GE(downLines, kLogLineBurst) << "the burst is written whole";
    EXPECT_GT(heldBack, downLines) << "the flood was held back";
    EXPECT_TRUE(process.running());
    std::printf(
        "[ down flood ] %ld requests sent in %lld ms; %zu bytes on stderr after the flood; %lld lines, %lld "
        "summaries, %lld held back\n",
        sent, static_cast<long long>(std::chrono::duration_cast<Millis>(kFlood).count()), floodBytes, downLines,
        summaries, heldBack);
}

// --- Inside network namespaces --------------------------------------------

// Two namespaces joined by a veth pair: the responder's (10.77.0.1/24) and a
// client's (10.77.0.2/24). Deleting the namespaces removes the veth pair.
class FaultsInNamespaces : public testing::Test {
protected:
    void SetUp() override {
        if (!canUseNetns()) GTEST_SKIP() << kNeedsNetns;
        namespaces_ = std::make_unique<Namespaces>();
        server_ = namespaces_->add("floods");
        client_ = namespaces_->add("floodc");
        std::string id = std::to_string(::getpid());
        serverLink_ = "pfs" + id;
        addVeth({server_, serverLink_, {"10.77.0.1/24"}}, {client_, "pfc" + id, {"10.77.0.2/24"}});

        inNetns(server_, [&] { service_ = std::make_unique<TcpListener>(); });
        ASSERT_TRUE(service_);
        responder_ = std::make_unique<Responder>(service_->port(), server_);
        ASSERT_TRUE(responder_->started());
    }

    void TearDown() override {
        responder_.reset();
        service_.reset();
        namespaces_.reset();
    }

    // Sends the word from inside `netns` to `to`; the reply or "".
    std::string ask(const std::string& netns, const std::string& to, std::uint16_t* localPort = nullptr) {
        std::unique_ptr<UdpClient> client;
        inNetns(netns, [&] { client = std::make_unique<UdpClient>(to); });
        if (!client) return "no namespace";
        client->send(responder_->port(), kWord);
        if (localPort) *localPort = client->localPort();
        return client->receive(2000ms).value_or("");
    }
    std::string reply(const std::string& ip) const { return replyFor(ip, service_->port()); }

    std::unique_ptr<Namespaces> namespaces_;
    std::string server_, client_, serverLink_;
    std::unique_ptr<TcpListener> service_;
    std::unique_ptr<Responder> responder_;
};

// The route probe and the interface scoring both ask the system afresh for
// every reply: a route's source address and an added or removed address
// show at once.
TEST_F(FaultsInNamespaces, AddressAndRouteChangesShowInTheNextReply) {
    const std::string dev = " dev " + serverLink_;
    // A client on the link: the route probe answers.
    EXPECT_EQ(ask(client_, "10.77.0.1"), reply("10.77.0.1"));
    // A client on the responder's own loopback: the interface scoring answers.
    EXPECT_EQ(ask(server_, "127.0.0.1"), reply("10.77.0.1"));

    run(ip(server_) + "addr add 192.168.77.1/24" + dev);
    EXPECT_EQ(ask(server_, "127.0.0.1"), reply("192.168.77.1")) << "added address is preferred";
    EXPECT_EQ(ask(client_, "10.77.0.1"), reply("10.77.0.1")) << "the route toward the client is unchanged";

    run(ip(server_) + "addr add 10.77.0.9/24" + dev);
    run(ip(server_) + "route replace 10.77.0.0/24" + dev + " proto kernel scope link src 10.77.0.9");
    EXPECT_EQ(ask(client_, "10.77.0.1"), reply("10.77.0.9")) << "the route's new source address";

    run(ip(server_) + "addr del 192.168.77.1/24" + dev);
    EXPECT_EQ(ask(server_, "127.0.0.1"), reply("10.77.0.1")) << "removed address is gone";

    run(ip(server_) + "link set " + serverLink_ + " down");
    run(ip(server_) + "addr flush" + dev);
    EXPECT_EQ(ask(server_, "127.0.0.1"), reply("127.0.0.1")) << "no usable address left";
    EXPECT_TRUE(responder_->process().running());
}

// A route of type `unreachable` toward the client makes the reply's sendto
// fail while the request itself still arrives: the failure is logged with
// the client's IPv4 text and port, no console line is written, and the next
// request is served once the route is gone.
TEST_F(FaultsInNamespaces, UnroutableReplyIsLoggedAndTheNextRequestServed) {
    Process& process = responder_->process();
    run(ip(server_) + "route add unreachable 10.77.0.2/32");
    std::uint16_t clientPort = 0;
    EXPECT_EQ(ask(client_, "10.77.0.1", &clientPort), "");
    std::vector<std::string> log = process.stderrLines(1);
    ASSERT_EQ(log.size(), 1u);
    const std::string prefix = "⚠️ 向 10.77.0.2:" + std::to_string(clientPort) + " 回复数据失败: ";
    EXPECT_EQ(log[0].substr(20, prefix.size()), prefix) << log[0];
    EXPECT_EQ(log[0].back(), '\n');
    EXPECT_EQ(answeredLines(process, 0), 0);

    run(ip(server_) + "route del unreachable 10.77.0.2/32");
    EXPECT_EQ(ask(client_, "10.77.0.1"), reply("10.77.0.1"));
    EXPECT_EQ(answeredLines(process, 1), 1);
    EXPECT_EQ(process.stderrText(), log[0]) << "no further log line";
}

// Many requests whose replies cannot be sent: the send-failure lines keep
// to their budget, and a summary of those held back comes before the next
// one written.
TEST_F(FaultsInNamespaces, UnroutableRepliesKeepTheLogWithinItsBudget) {
    constexpr int kRequests = 4 * kLogLineBurst;
    Process& process = responder_->process();
    run(ip(server_) + "route add unreachable 10.77.0.2/32");
    std::unique_ptr<UdpClient> client;
    inNetns(client_, [&] { client = std::make_unique<UdpClient>("10.77.0.1"); });
    ASSERT_TRUE(client);
    const std::string summary = "⚠️ 日志过多：";
    const std::string summaryEnd = " 条回复数据失败的记录未写出\n";
    auto isSummary = [&](const std::string& line) {
        return line.compare(20, summary.size(), summary) == 0 && line.size() > summaryEnd.size() &&
               line.compare(line.size() - summaryEnd.size(), summaryEnd.size(), summaryEnd) == 0;
    };

    const auto start = std::chrono::steady_clock::now();
    // Paced a little, so the receive queue keeps them all.
    for (int i = 0; i < kRequests; ++i) {
        client->send(responder_->port(), kWord);
        if (i % 50 == 49) std::this_thread::sleep_for(5ms);
    }
    const std::string failed = "⚠️ 向 10.77.0.2:" + std::to_string(client->localPort()) + " 回复数据失败: ";
    // The first burst is written whole.
    std::vector<std::string> log = process.stderrLines(kLogLineBurst, 5000ms);
    ASSERT_GE(log.size(), static_cast<std::size_t>(kLogLineBurst)) << process.stderrText();

    // Room again for a summary and its line: a few more requests until a
    // summary shows, followed by a send-failure line.
    bool summed = false;
    for (int round = 0; round < 5 && !summed; ++round) {
        std::this_thread::sleep_for(300ms);
        for (int i = 0; i < 10; ++i) client->send(responder_->port(), kWord);
        const auto deadline = std::chrono::steady_clock::now() + 2000ms;
        do {
            log = splitLines(process.stderrText());
            for (std::size_t i = kLogLineBurst; i + 1 < log.size() && !summed; ++i) {
                summed = isSummary(log[i]) && log[i + 1].compare(20, failed.size(), failed) == 0;
            }
            if (!summed) std::this_thread::sleep_for(20ms);
        } while (!summed && std::chrono::steady_clock::now() < deadline);
    }
    EXPECT_TRUE(summed) << process.stderrText();

    auto seconds = std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(static_cast<long long>(log.size()), kLogLineBurst + kLogLinesPerSecond * seconds + 1);
    for (const std::string& line : log) {
        EXPECT_TRUE(line.compare(20, failed.size(), failed) == 0 || isSummary(line)) << line;
    }
    EXPECT_EQ(answeredLines(process, 0), 0);
}

}  // namespace
