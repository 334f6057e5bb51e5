// pelorin-ask against the real pelorin: unicast over loopback (127.0.0.1
// and ::1), usage errors, and broadcasts inside network namespaces that the
// test makes (a broadcast from the host's own namespace would leave it).

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using namespace e2e;
using Clock = std::chrono::steady_clock;
using namespace std::string_literals;

const std::string kSeparator = std::string(50, '-') + "\n";

std::string askBinary() { return PELORIN_ASK_BINARY; }

// What a finished pelorin-ask left behind.
struct Outcome {
    int exitStatus = -1;
    std::string out;
    std::string err;
    Millis elapsed{0};
};

// Runs `argv` to its end (at most 10 s) and collects its output.
Outcome runToEnd(const std::vector<std::string>& argv, const std::string& cwd) {
    auto start = Clock::now();
    Process p(argv, cwd);
    std::optional<int> status = p.wait(10000ms);
    Outcome o;
    o.elapsed = std::chrono::duration_cast<Millis>(Clock::now() - start);
    if (status && WIFEXITED(*status)) o.exitStatus = WEXITSTATUS(*status);
    o.out = p.stdoutText();
    o.err = p.stderrText();
    return o;
}

// The address in the reply payload at the end of pelorin's answered line.
// The loopback tests run in the host's own namespace, whose addresses they
// cannot know: they take the address pelorin announced on trust (the
// responder's own tests check it against known addresses) and check that
// pelorin-ask shows what it was told.
std::string announcedAddress(const std::string& consoleLine) {
    std::smatch m;
    static const std::regex reply("SERVER_IP:([0-9.]+):[0-9]+\n$");
    return std::regex_search(consoleLine, m, reply) ? m[1].str() : "";
}

class AskBase : public testing::Test {
protected:
    std::vector<std::string> askArgs(std::vector<std::string> args) const {
        args.insert(args.begin(), askBinary());
        return args;
    }

    TempDir dir_;
};

// One responder on a free loopback port with the service "web" up and the
// service "down" not listening.
class AskLoopback : public AskBase {
protected:
    void SetUp() override {
        port_ = freeUdpPort();
        {
            TcpListener closed;  // a port that nothing listens on afterwards
            downPort_ = closed.port();
        }
        dir_.write("config.yaml", "server_port: "s + std::to_string(port_) + "\nservices:\n  web: " +
                                      std::to_string(service_.port()) + "\n  down: " + std::to_string(downPort_) +
                                      "\n  \"printer queue\": " + std::to_string(service_.port()) + "\n");
        responder_ = std::make_unique<Process>(std::vector<std::string>{pelorinBinary()}, dir_.path());
        std::vector<std::string> report = responder_->stdoutLinesUntil(kSeparator);
        ASSERT_FALSE(report.empty());
        ASSERT_EQ(report.back(), kSeparator) << responder_->stderrText();
        reportSize_ = report.size();
    }

    Outcome ask(std::vector<std::string> args) {
        args.insert(args.begin(), {"--port", std::to_string(port_)});
        return runToEnd(askArgs(args), dir_.path());
    }

    // pelorin's console line for the n-th answered request (from 1).
    std::string answeredLine(std::size_t n) {
        std::vector<std::string> lines = responder_->stdoutLines(reportSize_ + n);
        return lines.size() >= reportSize_ + n ? lines[reportSize_ + n - 1] : "";
    }

    std::string web() const { return std::to_string(service_.port()); }
    std::string udp() const { return std::to_string(port_); }

    TcpListener service_;
    std::uint16_t port_ = 0;
    std::uint16_t downPort_ = 0;
    std::unique_ptr<Process> responder_;
    std::size_t reportSize_ = 0;
};

TEST_F(AskLoopback, UnicastIPv4PrintsTheReplyAndTheResponder) {
    Outcome o = ask({"web", "127.0.0.1"});
    EXPECT_EQ(o.exitStatus, 0) << o.err;
    std::string address = announcedAddress(answeredLine(1));
    ASSERT_FALSE(address.empty());
    EXPECT_EQ(o.out, address + ":"s + web() + " from 127.0.0.1:" + udp() + "\n");
    EXPECT_EQ(o.err, "");
}

TEST_F(AskLoopback, UnicastIPv6AsJson) {
    Outcome o = ask({"--json", "web", "::1"});
    EXPECT_EQ(o.exitStatus, 0) << o.err;
    std::string line = answeredLine(1);
    EXPECT_NE(line.find("收到来自 ::1 的有效请求 [web]"), std::string::npos) << line;
    std::string address = announcedAddress(line);
    EXPECT_EQ(o.out, R"({"word":"web","address":")" + address + R"(","port":)" + web() +
                         R"(,"responder":"::1","responder_port":)" + udp() + "}\n");
    EXPECT_EQ(o.err, "");
}

TEST_F(AskLoopback, BracketedIPv6AndWordWithASpace) {
    Outcome o = ask({"printer queue", "[::1]"});
    EXPECT_EQ(o.exitStatus, 0) << o.err;
    EXPECT_NE(o.out.find(":"s + web() + " from [::1]:" + udp() + "\n"), std::string::npos) << o.out;
}

TEST_F(AskLoopback, StopsAtTheFirstReplyWithoutAll) {
    Outcome o = ask({"--timeout", "5", "web", "127.0.0.1"});
    EXPECT_EQ(o.exitStatus, 0) << o.err;
    EXPECT_LT(o.elapsed, 2000ms);
}

TEST_F(AskLoopback, AllWaitsTheWholeTimeAndShowsEachReplyOnce) {
    Outcome o = ask({"--all", "--timeout", "0.5", "web", "127.0.0.1", "::1"});
    EXPECT_EQ(o.exitStatus, 0) << o.err;
    EXPECT_GE(o.elapsed, 500ms);
    // Both addresses were asked and answered, with the same service address.
    std::string first = answeredLine(1), second = answeredLine(2);
    EXPECT_NE(first.find("收到来自 127.0.0.1 "), std::string::npos) << first;
    EXPECT_NE(second.find("收到来自 ::1 "), std::string::npos) << second;
    EXPECT_EQ(o.out, announcedAddress(first) + ":"s + web() + " from 127.0.0.1:" + udp() + "\n");
}

TEST_F(AskLoopback, UnknownWordGetsNoReplyExitOne) {
    Outcome o = ask({"--timeout", "300ms", "Web", "127.0.0.1"});
    EXPECT_EQ(o.exitStatus, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "pelorin-ask: no reply to \"Web\" within 0.3 s\n");
    EXPECT_GE(o.elapsed, 300ms);
}

TEST_F(AskLoopback, ServiceDownGetsNoReplyExitOne) {
    Outcome o = ask({"-t", "0.3", "down", "127.0.0.1"});
    EXPECT_EQ(o.exitStatus, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "pelorin-ask: no reply to \"down\" within 0.3 s\n");
    std::vector<std::string> log = responder_->stderrLines(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("[down]"), std::string::npos) << log[0];
}

TEST_F(AskLoopback, FamilyOptionsNarrowTheAddresses) {
    Outcome o = ask({"-6", "web", "::1"});
    EXPECT_EQ(o.exitStatus, 0) << o.err;
    o = ask({"-4", "web", "::1"});
    EXPECT_EQ(o.exitStatus, 2);
    EXPECT_EQ(o.err.rfind("pelorin-ask: cannot resolve host \"::1\": ", 0), 0u) << o.err;
}

// A fake responder: checks the request's bytes and answers with a datagram
// that is no pelorin reply before the real one.
TEST_F(AskBase, SendsTheBareWordAndIgnoresDatagramsThatAreNoReply) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    std::string port = std::to_string(ntohs(a.sin_port));

    Process p(askArgs({"--port", port, "--timeout", "3", "ssh", "127.0.0.1"}), dir_.path());
    pollfd pfd{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 5000), 1);
    char buffer[2048];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "ssh");
    for (std::string payload : {"hello", "SERVER_IP:192.0.2.9:22\n", "SERVER_IP:192.0.2.9:22"}) {
        ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }
    std::optional<int> status = p.wait(5000ms);
    ::close(fd);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(p.stdoutText(), "192.0.2.9:22 from 127.0.0.1:" + port + "\n");
    EXPECT_EQ(p.stderrText(), "pelorin-ask: ignored a datagram from 127.0.0.1:" + port +
                                  " that is no pelorin reply\n"
                                  "pelorin-ask: ignored a datagram from 127.0.0.1:" +
                                  port + " that is no pelorin reply\n");
}

TEST_F(AskBase, BadUsageExitsTwoWithAClearMessage) {
    const std::string hint = "Try 'pelorin-ask --help' for more information.\n";
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{}, "pelorin-ask: missing the magic word\n"},
        {{"--port", "70000", "web", "127.0.0.1"}, "pelorin-ask: bad port \"70000\": give a number from 1 to 65535\n"},
        {{"--port", "ssh", "web", "127.0.0.1"}, "pelorin-ask: bad port \"ssh\": give a number from 1 to 65535\n"},
        {{"--timeout", "-1", "web", "127.0.0.1"},
         "pelorin-ask: bad timeout \"-1\": give seconds (1, 0.5, 2s) or milliseconds (250ms), more than 0 and at "
         "most 3600 s\n"},
        {{"--bogus", "web"}, "pelorin-ask: unknown option \"--bogus\"\n"},
        // Not a valid host name: refused without asking a name server.
        {{"web", "bad host!"}, "pelorin-ask: cannot resolve host \"bad host!\": Name or service not known\n"},
    };
    for (const Case& c : cases) {
        Outcome o = runToEnd(askArgs(c.args), dir_.path());
        EXPECT_EQ(o.exitStatus, 2) << testing::PrintToString(c.args);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.error + hint) << testing::PrintToString(c.args);
    }
}

TEST_F(AskBase, HelpAndVersion) {
    Outcome o = runToEnd(askArgs({"--help"}), dir_.path());
    EXPECT_EQ(o.exitStatus, 0);
    EXPECT_EQ(o.out.rfind("Usage: pelorin-ask [OPTIONS] WORD [HOST...]\n", 0), 0u) << o.out;
    o = runToEnd(askArgs({"--version"}), dir_.path());
    EXPECT_EQ(o.exitStatus, 0);
    EXPECT_EQ(o.out.rfind("pelorin-ask ", 0), 0u) << o.out;
}

void run(const std::string& command) { ASSERT_EQ(sh(command), 0) << command; }

// An asker with two links, each to its own subnet with one responder:
//   asker e1 198.18.1.2/24 <-> r1 eth0 198.18.1.1/24
//   asker e2 198.18.2.2/24 <-> r2 eth0 198.18.2.1/24
// (198.18.0.0/15 is the benchmarking range; nothing outside exists.)
class AskBroadcast : public AskBase {
protected:
    void SetUp() override {
        if (!canUseNetns()) GTEST_SKIP() << "needs root and `ip netns` to create network namespaces";
        asker_ = namespaces_.add("askasker");
        for (int i = 1; i <= 2; ++i) {
            std::string r = namespaces_.add("askr"s + std::to_string(i));
            std::string e = "e"s + std::to_string(i);
            std::string net = "198.18."s + std::to_string(i) + ".";
            run("ip -n " + asker_ + " link add " + e + " type veth peer name eth0 netns " + r);
            run("ip -n " + asker_ + " addr add " + net + "2/24 broadcast " + net + "255 dev " + e);
            run("ip -n " + r + " addr add " + net + "1/24 broadcast " + net + "255 dev eth0");
            run("ip -n " + asker_ + " link set " + e + " up");
            run("ip -n " + r + " link set eth0 up");
            responders_.push_back(r);
        }
        // The limited broadcast leaves by the default route: toward r1.
        run("ip -n " + asker_ + " route add default dev e1");
        waitForIPv6(asker_);
        for (std::size_t i = 0; i < responders_.size(); ++i) {
            waitForIPv6(responders_[i]);
            startResponder(i);
        }
    }

    // Link-local addresses come up a moment after the link.
    static void waitForIPv6(const std::string& netns) {
        for (int i = 0; i < 50; ++i) {
            if (sh("ip -n " + netns +
                   " -6 addr show scope link | grep -q inet6 && "
                   "! ip -n " +
                   netns + " -6 addr show tentative | grep -q inet6") == 0) {
                return;
            }
            ::usleep(100 * 1000);
        }
    }

    void startResponder(std::size_t i) {
        std::unique_ptr<TcpListener> service;
        ASSERT_TRUE(inNetns(responders_[i], [&] { service = std::make_unique<TcpListener>(); }));
        auto dir = std::make_unique<TempDir>();
        dir->write("config.yaml", "server_port: 9999\nservices:\n  web: "s + std::to_string(service->port()) + "\n");
        auto p = std::make_unique<Process>(
            std::vector<std::string>{"/usr/bin/env", "ip", "netns", "exec", responders_[i], pelorinBinary()},
            dir->path());
        std::vector<std::string> report = p->stdoutLinesUntil(kSeparator);
        ASSERT_FALSE(report.empty());
        ASSERT_EQ(report.back(), kSeparator) << p->stderrText();
        reportSizes_.push_back(report.size());
        services_.push_back(std::move(service));
        dirs_.push_back(std::move(dir));
        processes_.push_back(std::move(p));
    }

    Outcome askFromAsker(std::vector<std::string> args) {
        std::vector<std::string> argv = {"/usr/bin/env", "ip", "netns", "exec", asker_, askBinary()};
        argv.insert(argv.end(), args.begin(), args.end());
        return runToEnd(argv, dir_.path());
    }

    std::string service(std::size_t i) const { return std::to_string(services_[i]->port()); }

    // pelorin's answered lines so far.
    std::vector<std::string> answered(std::size_t i, std::size_t atLeast) {
        std::vector<std::string> lines = processes_[i]->stdoutLines(reportSizes_[i] + atLeast, 2000ms);
        return {lines.begin() + static_cast<long>(std::min(reportSizes_[i], lines.size())), lines.end()};
    }

    Namespaces namespaces_;  // deleted last, after the processes below
    std::string asker_;
    std::vector<std::string> responders_;
    std::vector<std::unique_ptr<TcpListener>> services_;
    std::vector<std::unique_ptr<TempDir>> dirs_;
    std::vector<std::unique_ptr<Process>> processes_;
    std::vector<std::size_t> reportSizes_;
};

TEST_F(AskBroadcast, AllFindsTheResponderOnEachSubnetOnce) {
    Outcome o = askFromAsker({"-4", "--all", "--timeout", "1.5", "web"});
    EXPECT_EQ(o.exitStatus, 0) << o.err;
    EXPECT_EQ(o.err, "");
    std::vector<std::string> lines = splitLines(o.out);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"198.18.1.1:"s + service(0) + " from 198.18.1.1:9999\n",
                                               "198.18.2.1:"s + service(1) + " from 198.18.2.1:9999\n"}));
    // r1 heard the question twice, by 255.255.255.255 and by 198.18.1.255,
    // and answered both; the client showed it once.
    std::vector<std::string> r1 = answered(0, 2);
    ASSERT_EQ(r1.size(), 2u);
    EXPECT_EQ(r1[0],
              "📡 收到来自 198.18.1.2 的有效请求 [web] -> 选择回包 IP: 198.18.1.1，返回地址: SERVER_IP:198.18.1.1:" +
                  service(0) + "\n");
    EXPECT_EQ(r1[1], r1[0]);
    EXPECT_EQ(answered(1, 1).size(), 1u);
}

TEST_F(AskBroadcast, WithoutAllOneReplyIsEnough) {
    Outcome o = askFromAsker({"-4", "--timeout", "5", "--json", "web"});
    EXPECT_EQ(o.exitStatus, 0) << o.err;
    EXPECT_LT(o.elapsed, 3000ms);
    std::vector<std::string> lines = splitLines(o.out);
    ASSERT_EQ(lines.size(), 1u) << o.out;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\{"word":"web","address":"198\.18\.[12]\.1","port":[0-9]+,)"
                                                      R"("responder":"198\.18\.[12]\.1","responder_port":9999\}\n)")))
        << lines[0];
}

TEST_F(AskBroadcast, IPv6AllNodesReachesEveryResponder) {
    Outcome o = askFromAsker({"-6", "--all", "--timeout", "1.5", "web"});
    EXPECT_EQ(o.exitStatus, 0) << o.err;
    std::vector<std::string> lines = splitLines(o.out);
    std::sort(lines.begin(), lines.end());
    ASSERT_EQ(lines.size(), 2u) << o.out << o.err;
    // An IPv6 asker gets the responder's best IPv4 address, from its
    // link-local address on the asker's link.
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex("198\\.18\\.1\\.1:"s + service(0) + " from \\[fe80::[0-9a-f:]+%e1\\]:9999\n")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex("198\\.18\\.2\\.1:"s + service(1) + " from \\[fe80::[0-9a-f:]+%e2\\]:9999\n")))
        << lines[1];
}

TEST_F(AskBroadcast, UnknownWordNoReplyFromAnyone) {
    Outcome o = askFromAsker({"--all", "--timeout", "0.5", "nope"});
    EXPECT_EQ(o.exitStatus, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "pelorin-ask: no reply to \"nope\" within 0.5 s\n");
}

}  // namespace
