// pelorin-ask against the real pelorin: unicast over loopback (127.0.0.1
// and ::1), usage errors, and broadcasts inside network namespaces that the
// test makes (a broadcast from the host's own namespace would leave it).

#include <arpa/inet.h>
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
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using namespace e2e;
using namespace testsupport;
using Clock = std::chrono::steady_clock;
using namespace std::string_literals;

const std::string kSeparator = std::string(50, '-') + "\n";
// What follows the no-reply message when a host was asked.
const std::string kNotHeard = " (a responder that answers from another address than the one asked is not heard)\n";

std::string askBinary() { return PELORIN_ASK_BINARY; }

// The count in pelorin-ask's warning about replies the kernel dropped, when
// `err` is that warning and nothing else.
std::optional<std::size_t> droppedWarningCount(const std::string& err) {
    static const std::regex warning(
        "pelorin-ask: ([0-9]+) datagrams dropped by this host for want of room in the receive buffer: replies may "
        "be missing\n");
    std::smatch m;
    if (!std::regex_match(err, m, warning)) return std::nullopt;
    return std::stoul(m[1].str());
}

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
    std::vector<std::string> askArgs(const std::vector<std::string>& args) const {
        return programCommand(askBinary(), args);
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
        responder_ = std::make_unique<Process>(programCommand(pelorinBinary()), dir_.path());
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
                         R"(,"responder":"::1","responder_port":)" + udp() + R"(,"on_subnet":true,"usable":true})" +
                         "\n");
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

// Asked over both families, an IPv6 reply waits for the end of the round,
// in case the same responder still answers over IPv4. When only the IPv6
// address answers (nothing listens on the IPv4 one), the reply shown at the
// end is the reply of the ask, whether or not a second try could go out.
TEST_F(AskLoopback, IPv6ReplyShownAtTheEndCountsAsAReply) {
    const std::string refused = "127.0.0.1:" + std::to_string(freeUdpPort());
    for (const char* tries : {"1", "2"}) {
        Outcome o = ask({"--tries", tries, "-t", "0.3", "web", refused, "::1"});
        EXPECT_EQ(o.exitStatus, 0) << "--tries " << tries << ": " << o.err;
        EXPECT_EQ(o.out, announcedAddress(answeredLine(1)) + ":" + web() + " from [::1]:" + udp() + "\n")
            << "--tries " << tries;
        EXPECT_EQ(o.err, "pelorin-ask: " + refused + ": no responder (Connection refused)\n") << "--tries " << tries;
    }
}

TEST_F(AskLoopback, UnknownWordGetsNoReplyExitOne) {
    Outcome o = ask({"--timeout", "300ms", "Web", "127.0.0.1"});
    EXPECT_EQ(o.exitStatus, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "pelorin-ask: no reply to \"Web\" within 0.3 s" + kNotHeard);
    EXPECT_GE(o.elapsed, 300ms);
}

TEST_F(AskLoopback, ServiceDownGetsNoReplyExitOne) {
    Outcome o = ask({"-t", "0.3", "down", "127.0.0.1"});
    EXPECT_EQ(o.exitStatus, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "pelorin-ask: no reply to \"down\" within 0.3 s" + kNotHeard);
    // No reply came, so the second of the two tries went out as well.
    std::vector<std::string> log = responder_->stderrLines(2);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find("[down]"), std::string::npos) << log[0];
    EXPECT_EQ(log[1].substr(log[1].find(' ', 11)), log[0].substr(log[0].find(' ', 11)));
}

TEST_F(AskLoopback, FamilyOptionsNarrowTheAddresses) {
    Outcome o = ask({"-6", "web", "::1"});
    EXPECT_EQ(o.exitStatus, 0) << o.err;
    o = ask({"-4", "web", "::1"});
    EXPECT_EQ(o.exitStatus, 3);
    EXPECT_EQ(o.err.rfind("pelorin-ask: cannot resolve host \"::1\": ", 0), 0u) << o.err;
    EXPECT_TRUE(o.err.ends_with("\npelorin-ask: the question could not be sent anywhere: no host could be resolved\n"))
        << o.err;
}

// One host that cannot be resolved is told about; the others are asked.
// "bad host!" is no valid host name: refused without asking a name server.
TEST_F(AskLoopback, UnresolvableHostIsSkipped) {
    const std::string bad = "pelorin-ask: cannot resolve host \"bad host!\": Name or service not known\n";
    const std::string unresolved = "pelorin-ask: the question could not be sent anywhere: no host could be resolved\n";
    struct Case {
        std::vector<std::string> args;
        int exitStatus;
        std::string err;
    } cases[] = {
        {{"web", "bad host!", "127.0.0.1"}, 0, bad},
        {{"web", "127.0.0.1", "bad host!"}, 0, bad},
        {{"-t", "0.2", "Web", "bad host!", "127.0.0.1"},
         1,
         bad + "pelorin-ask: no reply to \"Web\" within 0.2 s" + kNotHeard},
        {{"web", "bad host!"}, 3, bad + unresolved},
        {{"web", "bad host!", "bad host!"}, 3, bad + bad + unresolved},
    };
    for (const Case& c : cases) {
        Outcome o = ask(c.args);
        EXPECT_EQ(o.exitStatus, c.exitStatus) << testing::PrintToString(c.args);
        EXPECT_EQ(o.err, c.err) << testing::PrintToString(c.args);
        EXPECT_EQ(o.out.empty(), c.exitStatus != 0) << o.out;
    }
}

// HOST:PORT and [IPv6]:PORT take the port of that host.
TEST_F(AskLoopback, HostWithItsOwnPort) {
    for (const std::string& host : {"127.0.0.1:" + udp(), "[::1]:" + udp()}) {
        Outcome o = runToEnd(askArgs({"-p", "1", "--address", "web", host}), dir_.path());
        EXPECT_EQ(o.exitStatus, 0) << host << ": " << o.err;
        EXPECT_EQ(o.out, announcedAddress(answeredLine(1)) + ":" + web() + "\n");
    }
}

// Output that cannot be written is an error of its own, as in coreutils;
// also when the reply is an IPv6 one shown at the end of the round.
TEST_F(AskLoopback, FullStandardOutputExitsFive) {
    const std::string refused = "127.0.0.1:" + std::to_string(freeUdpPort());
    const struct {
        std::string args;
        std::string warnings;  // before the write error
    } cases[] = {
        {"--port " + udp() + " web 127.0.0.1", ""},
        {"-j --port " + udp() + " web 127.0.0.1", ""},
        {"--help", ""},
        {"-V", ""},
        {"-t 0.3 --port " + udp() + " web " + refused + " ::1",
         "pelorin-ask: " + refused + ": no responder (Connection refused)\n"},
    };
    for (const auto& c : cases) {
        std::string command = shellLine(askArgs({})) + " " + c.args + " >/dev/full 2>" + dir_.path() + "/err";
        EXPECT_EQ(sh(command), 5) << command;
        std::ifstream err(dir_.path() + "/err");
        std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, c.warnings + "pelorin-ask: cannot write to standard output: No space left on device\n")
            << c.args;
    }
}

TEST_F(AskLoopback, AddressPrintsOnlyIpAndPort) {
    Outcome o = ask({"--address", "web", "127.0.0.1"});
    EXPECT_EQ(o.exitStatus, 0) << o.err;
    EXPECT_EQ(o.out, announcedAddress(answeredLine(1)) + ":" + web() + "\n");
    EXPECT_EQ(o.err, "");

    // The scripting idiom of the manual: the branch follows the exit status.
    const std::string script = "if addr=$(" + shellLine(askArgs({"--port", udp()})) +
                               " --timeout 0.3 --address \"$1\" 127.0.0.1 2>/dev/null); "
                               "then echo \"found $addr\"; else echo \"none, status $?\"; fi";
    for (auto [word, expected] :
         {std::pair<std::string, std::string>{"web", "found " + o.out}, {"Web", "none, status 1\n"}}) {
        Outcome s = runToEnd({"/bin/sh", "-c", script, "sh", word}, dir_.path());
        EXPECT_EQ(s.exitStatus, 0);
        EXPECT_EQ(s.out, expected) << word;
    }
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
    for (std::string payload : {"hello", "SERVER_IP:127.0.0.9:22\n", "SERVER_IP:127.0.0.9:22"}) {
        ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }
    std::optional<int> status = p.wait(5000ms);
    ::close(fd);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(p.stdoutText(), "127.0.0.9:22 from 127.0.0.1:" + port + "\n");
    // One line for the source, and the second datagram from it in a count.
    EXPECT_EQ(p.stderrText(), "pelorin-ask: ignored a datagram from 127.0.0.1:" + port +
                                  " that is no pelorin reply\n"
                                  "pelorin-ask: ignored 1 more datagram that was no usable pelorin reply\n");
}

// A UDP socket on 127.0.0.1 that plays the responder: it notes each
// datagram with the time it came and answers only when told to. Its
// answers announce 127.0.0.9, on loopback's subnet on every machine, so no
// line gets the off-subnet mark whatever networks the test machine has.
class FakeResponder {
public:
    struct Datagram {
        std::string payload;
        sockaddr_in from{};
        Clock::time_point at;
        std::uint16_t fromPort() const { return ntohs(from.sin_port); }
    };

    FakeResponder() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~FakeResponder() { ::close(fd_); }
    std::string port() const { return std::to_string(port_); }

    std::optional<Datagram> receive(Millis timeout) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
        char buffer[2048];
        Datagram d;
        socklen_t length = sizeof d.from;
        ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&d.from), &length);
        d.at = Clock::now();
        if (n < 0) return std::nullopt;
        d.payload.assign(buffer, static_cast<std::size_t>(n));
        return d;
    }

    void answer(const Datagram& to, const std::string& payload) {
        ::sendto(fd_, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to.from), sizeof to.from);
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

Millis between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration_cast<Millis>(b - a); }

// The tries are spread over the timeout (0, 0.3 and 0.6 s of 0.9 s), all
// from one socket; once a reply has come no further try goes out.
TEST_F(AskBase, TriesComeAgainUntilAReply) {
    FakeResponder fake;
    Process p(askArgs({"--port", fake.port(), "--timeout", "0.9", "--tries", "3", "ssh", "127.0.0.1"}), dir_.path());
    std::optional<FakeResponder::Datagram> first = fake.receive(5000ms);
    ASSERT_TRUE(first);
    std::optional<FakeResponder::Datagram> second = fake.receive(2000ms);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->payload, "ssh");
    EXPECT_EQ(second->fromPort(), first->fromPort());
    Millis gap = between(first->at, second->at);
    EXPECT_GE(gap, 280ms);
    EXPECT_LT(gap, 550ms);
    fake.answer(*second, "SERVER_IP:127.0.0.9:22");
    std::optional<int> status = p.wait(5000ms);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(p.stdoutText(), "127.0.0.9:22 from 127.0.0.1:" + fake.port() + "\n");
    EXPECT_FALSE(fake.receive(800ms)) << "a third try after the reply";
}

TEST_F(AskBase, EveryTryGoesOutWhenNoReplyComes) {
    struct Case {
        std::vector<std::string> options;
        std::vector<Millis> offsets;  // of each try after the first
    } cases[] = {
        {{"--timeout", "0.6", "--tries", "3"}, {200ms, 400ms}},
        {{"--timeout", "0.4"}, {200ms}},  // two tries by default
        {{"--timeout", "0.4", "--tries", "1"}, {}},
    };
    for (const Case& c : cases) {
        FakeResponder fake;
        std::vector<std::string> args = {"--port", fake.port()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"Web", "127.0.0.1"});
        Outcome o;
        std::vector<FakeResponder::Datagram> got;
        {
            Process p(askArgs(args), dir_.path());
            while (auto d = fake.receive(got.empty() ? 5000ms : 600ms)) got.push_back(*d);
            std::optional<int> status = p.wait(5000ms);
            ASSERT_TRUE(status && WIFEXITED(*status));
            o.exitStatus = WEXITSTATUS(*status);
            o.err = p.stderrText();
        }
        EXPECT_EQ(o.exitStatus, 1);
        EXPECT_EQ(o.err.substr(0, 30), "pelorin-ask: no reply to \"Web\"");
        ASSERT_EQ(got.size(), c.offsets.size() + 1) << testing::PrintToString(c.options);
        for (std::size_t i = 0; i < c.offsets.size(); ++i) {
            Millis offset = between(got[0].at, got[i + 1].at);
            EXPECT_GE(offset, c.offsets[i] - 20ms) << testing::PrintToString(c.options) << " try " << i + 2;
            EXPECT_LT(offset, c.offsets[i] + 150ms) << testing::PrintToString(c.options) << " try " << i + 2;
            EXPECT_EQ(got[i + 1].fromPort(), got[0].fromPort());
        }
    }
}

TEST_F(AskBase, SourcePortIsTheSocketsPort) {
    FakeResponder fake;
    std::uint16_t source = freeUdpPort();
    Process p(askArgs({"--port", fake.port(), "--source-port", std::to_string(source), "ssh", "127.0.0.1"}),
              dir_.path());
    std::optional<FakeResponder::Datagram> d = fake.receive(5000ms);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->fromPort(), source);
    fake.answer(*d, "SERVER_IP:127.0.0.9:22");
    std::optional<int> status = p.wait(5000ms);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(p.stdoutText(), "127.0.0.9:22 from 127.0.0.1:" + fake.port() + "\n");
}

TEST_F(AskBase, SourcePortTakenCannotSend) {
    FakeResponder holder;  // holds 127.0.0.1:PORT, which a bind to 0.0.0.0:PORT meets
    Outcome o = runToEnd(askArgs({"--source-port", holder.port(), "web", "127.0.0.1"}), dir_.path());
    EXPECT_EQ(o.exitStatus, 3);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "pelorin-ask: bind to 0.0.0.0:" + holder.port() +
                         ": Address already in use\n"
                         "pelorin-ask: the question could not be sent anywhere: every send failed\n");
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
        {{"--bogus", "web"}, "pelorin-ask: unknown or ambiguous option \"--bogus\"\n"},
        {{"-t", "1\x1b[2J", "web"},
         "pelorin-ask: bad timeout \"1\\x1B[2J\": give seconds (1, 0.5, 2s) or milliseconds (250ms), more than 0 and "
         "at most 3600 s\n"},
        {{"-aj4x", "web"}, "pelorin-ask: unknown option \"-x\"\n"},
        {{"--tries", "11", "web"}, "pelorin-ask: bad number of tries \"11\": give a number from 1 to 10\n"},
        {{"--address", "--json", "web"}, "pelorin-ask: --address and --json exclude each other\n"},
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
    EXPECT_EQ(o.out.rfind("Usage: pelorin-ask [OPTIONS] WORD [HOST[:PORT]...]\n", 0), 0u) << o.out;
    o = runToEnd(askArgs({"-V"}), dir_.path());
    EXPECT_EQ(o.exitStatus, 0);
    EXPECT_EQ(o.out.rfind("pelorin-ask ", 0), 0u) << o.out;
}

// A UDP socket on a loopback address, bound to `port` (0: any); -1 when
// it cannot be made.
int loopbackSocket(const char* address, std::uint16_t port = 0) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A responder on a host with several addresses that answers from another
// one than it was asked at: a connected ask does not hear it; one that
// marks the host as a broadcast address (-b) does.
TEST_F(AskBase, RepliesFromAnotherAddressAreNotTaken) {
    for (bool broadcast : {false, true}) {
        FakeResponder fake;
        int other = loopbackSocket("127.0.0.66");
        ASSERT_GE(other, 0) << "127.0.0.66 is on lo on Linux";
        std::vector<std::string> args = {"--port", fake.port(), "--tries", "1",        "-t",
                                         "0.6",    "--address", "web",     "127.0.0.1"};
        if (broadcast) args.insert(args.begin(), "-b");
        Process p(askArgs(args), dir_.path());
        std::optional<FakeResponder::Datagram> d = fake.receive(5000ms);
        ASSERT_TRUE(d);
        const std::string payload = "SERVER_IP:6.6.6.6:4444";
        ::sendto(other, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&d->from), sizeof d->from);
        std::optional<int> status = p.wait(5000ms);
        ::close(other);
        ASSERT_TRUE(status && WIFEXITED(*status));
        if (broadcast) {
            EXPECT_EQ(WEXITSTATUS(*status), 0);
            EXPECT_EQ(p.stdoutText(), "6.6.6.6:4444\n");
        } else {
            EXPECT_EQ(WEXITSTATUS(*status), 1);
            EXPECT_EQ(p.stdoutText(), "");
            EXPECT_EQ(p.stderrText(),
                      "pelorin-ask: no reply to \"web\" within 0.6 s (a responder that answers from another address "
                      "than the one asked is not heard)\n");
        }
    }
}

// Nothing listens on the port: the ICMP port unreachable ends the ask at
// once, with its own exit status; a host that answers still counts.
TEST_F(AskBase, NoResponderIsRefusedAtOnce) {
    std::uint16_t closed = freeUdpPort();
    const std::string port = std::to_string(closed);
    FakeResponder fake;
    struct Case {
        std::vector<std::string> args;
        int exitStatus;
        std::string err;
    } cases[] = {
        {{"-p", port, "-t", "3", "web", "127.0.0.1"},
         4,
         "pelorin-ask: 127.0.0.1:" + port + ": no responder (Connection refused)\n"},
        {{"-t", "3", "web", "[::1]:" + port, "127.0.0.1:" + port},
         4,
         "pelorin-ask: [::1]:" + port + ": no responder (Connection refused)\npelorin-ask: 127.0.0.1:" + port +
             ": no responder (Connection refused)\n"},
        {{"-t", "0.3", "web", "127.0.0.1:" + port, "127.0.0.1:" + fake.port()},
         1,
         "pelorin-ask: 127.0.0.1:" + port +
             ": no responder (Connection refused)\npelorin-ask: no reply to \"web\" within 0.3 s (a responder that "
             "answers from another address than the one asked is not heard)\n"},
    };
    for (const Case& c : cases) {
        Outcome o = runToEnd(askArgs(c.args), dir_.path());
        EXPECT_EQ(o.exitStatus, c.exitStatus) << testing::PrintToString(c.args);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.err) << testing::PrintToString(c.args);
        if (c.exitStatus == 4) {
            EXPECT_LT(o.elapsed, 1500ms) << "waited for the timeout";
        }
        while (fake.receive(0ms)) {
        }
    }
}

// Sends each payload from `fd` to where `d` came from.
void answerAll(int fd, const FakeResponder::Datagram& d, const std::vector<std::string>& payloads) {
    for (const std::string& payload : payloads) {
        ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&d.from), sizeof d.from);
    }
}

// Replies that parse but name nothing to connect to are ignored with a
// warning, and the word is shown with visible escapes.
TEST_F(AskBase, RepliesWithoutAUsableAddressAreIgnored) {
    FakeResponder fake;
    Process p(askArgs({"--port", fake.port(), "--tries", "1", "-t", "0.5", "-a", "w\x1b[31m", "127.0.0.1"}),
              dir_.path());
    std::optional<FakeResponder::Datagram> d = fake.receive(5000ms);
    ASSERT_TRUE(d);
    for (const char* payload : {"SERVER_IP:0.0.0.0:0", "SERVER_IP:255.255.255.255:80", "SERVER_IP:224.0.0.1:80",
                                "SERVER_IP:10.0.0.1:0", "SERVER_IP:127.0.0.9:22"}) {
        fake.answer(*d, payload);
    }
    std::optional<int> status = p.wait(5000ms);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(p.stdoutText(), "127.0.0.9:22 from 127.0.0.1:" + fake.port() + "\n");
    // One line for the source, then a count.
    EXPECT_EQ(p.stderrText(), "pelorin-ask: ignored a datagram from 127.0.0.1:" + fake.port() +
                                  " that announces no usable address and port\n"
                                  "pelorin-ask: ignored 3 more datagrams that were no usable pelorin reply\n");

    Outcome o =
        runToEnd(askArgs({"--port", fake.port(), "--tries", "1", "-t", "0.2", "w\x1b[31m", "127.0.0.1"}), dir_.path());
    EXPECT_EQ(o.exitStatus, 1);
    EXPECT_EQ(o.err.rfind("pelorin-ask: no reply to \"w\\x1B[31m\" within 0.2 s", 0), 0u) << o.err;
}

// A flood of datagrams that are no reply, from many sources: a line for
// each of the first ten sources and a count at the end, not a line each.
TEST_F(AskBase, JunkWarningsAreBounded) {
    FakeResponder fake;
    Process p(askArgs({"-b", "--port", fake.port(), "--tries", "1", "-t", "1", "-a", "web", "127.0.0.1"}), dir_.path());
    std::optional<FakeResponder::Datagram> d = fake.receive(5000ms);
    ASSERT_TRUE(d);
    std::vector<int> sources;
    for (int i = 0; i < 20; ++i) sources.push_back(loopbackSocket("127.0.0.1"));
    for (int round = 0; round < 100; ++round) {
        for (int fd : sources) answerAll(fd, *d, {"junk"});
    }
    fake.answer(*d, "SERVER_IP:127.0.0.9:22");
    std::optional<int> status = p.wait(5000ms);
    for (int fd : sources) ::close(fd);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(p.stdoutText(), "127.0.0.9:22 from 127.0.0.1:" + fake.port() + "\n");
    std::vector<std::string> lines = splitLines(p.stderrText());
    ASSERT_EQ(lines.size(), 11u) << p.stderrText();
    for (std::size_t i = 0; i < 10; ++i) EXPECT_TRUE(lines[i].ends_with(" that is no pelorin reply\n")) << lines[i];
    EXPECT_EQ(lines[10], "pelorin-ask: ignored 1990 more datagrams that were no usable pelorin reply\n");
}

// The kernel drops replies when the receive buffer is full: with a small
// buffer and the first read held back until four responders (asked as a
// broadcast, -b) have sent 50 replies each, most are dropped, and
// pelorin-ask says how many.
TEST_F(AskBase, DroppedRepliesAreCounted) {
    if (!PELORIN_ASK_COUNTS_DROPS) GTEST_SKIP() << "this build's system calls cannot count dropped datagrams";
#ifdef PELORIN_UNDER_EMULATOR
    GTEST_SKIP() << "under the emulator the kernel's count of dropped datagrams does not reach the program";
#endif
    for (bool json : {false, true}) {
        FakeResponder fake;
        std::vector<std::string> args = {"-b", "--port", fake.port(), "--tries", "1", "-t", "1", "-a"};
        if (json) args.push_back("-j");
        args.insert(args.end(), {"web", "127.0.0.1"});
        std::vector<std::string> argv = askArgs(args);
        argv.insert(argv.begin(), {"/usr/bin/env", "PELORIN_ASK_TEST_RCVBUF=2048", "PELORIN_ASK_TEST_HOLD_MS=400"});
        Process p(argv, dir_.path());
        std::optional<FakeResponder::Datagram> d = fake.receive(5000ms);
        ASSERT_TRUE(d);
        for (int r = 0; r < 4; ++r) {
            int fd = loopbackSocket("127.0.0.1");
            std::vector<std::string> replies;
            for (int i = 1; i <= 50; ++i)
                replies.push_back("SERVER_IP:127.0." + std::to_string(r + 1) + "." + std::to_string(i) + ":22");
            answerAll(fd, *d, replies);
            ::close(fd);
        }
        std::optional<int> status = p.wait(5000ms);
        ASSERT_TRUE(status && WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 0);
        std::vector<std::string> lines = splitLines(p.stdoutText());
        std::optional<std::size_t> count = droppedWarningCount(p.stderrText());
        ASSERT_TRUE(count) << p.stderrText();
        std::size_t dropped = *count;
        std::size_t shown = lines.size() - (json ? 1 : 0);
        EXPECT_EQ(shown + dropped, 200u) << p.stdoutText();
        EXPECT_GT(dropped, 100u);
        if (json) {
            EXPECT_EQ(lines.back(), "{\"dropped\":" + std::to_string(dropped) + ",\"warning\":\"" +
                                        std::to_string(dropped) +
                                        " datagrams dropped by this host for want of room in the receive buffer: "
                                        "replies may be missing\"}\n");
        }
    }
}

// Each host is asked on a socket of its own, and the drops of every one
// count: two hosts that send 50 replies each into small buffers held back.
TEST_F(AskBase, DroppedRepliesAreCountedOverEverySocket) {
    if (!PELORIN_ASK_COUNTS_DROPS) GTEST_SKIP() << "this build's system calls cannot count dropped datagrams";
#ifdef PELORIN_UNDER_EMULATOR
    GTEST_SKIP() << "under the emulator the kernel's count of dropped datagrams does not reach the program";
#endif
    FakeResponder first, second;
    std::vector<std::string> argv =
        askArgs({"--tries", "1", "-t", "1", "-a", "web", "127.0.0.1:" + first.port(), "127.0.0.1:" + second.port()});
    argv.insert(argv.begin(), {"/usr/bin/env", "PELORIN_ASK_TEST_RCVBUF=2048", "PELORIN_ASK_TEST_HOLD_MS=400"});
    Process p(argv, dir_.path());
    int host = 0;
    for (FakeResponder* fake : {&first, &second}) {
        std::optional<FakeResponder::Datagram> d = fake->receive(5000ms);
        ASSERT_TRUE(d);
        ++host;
        for (int i = 1; i <= 50; ++i) {
            fake->answer(*d, "SERVER_IP:127.0." + std::to_string(host) + "." + std::to_string(i) + ":22");
        }
    }
    std::optional<int> status = p.wait(5000ms);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    std::optional<std::size_t> count = droppedWarningCount(p.stderrText());
    ASSERT_TRUE(count) << p.stderrText();
    std::size_t dropped = *count;
    EXPECT_EQ(splitLines(p.stdoutText()).size() + dropped, 100u) << p.stdoutText();
    EXPECT_GT(dropped, 50u) << "the drops of one socket only";
}

// Namespaces joined by veth pairs, responders started in some of them and
// pelorin-ask run in others. Addresses are from 198.18.0.0/15 (the
// benchmarking range) and 192.168.77.0/24; nothing outside the namespaces
// exists.
class AskNetns : public AskBase {
protected:
    void SetUp() override {
        if (!canUseNetns()) GTEST_SKIP() << kNeedsNetns;
    }

    // A veth pair from `a` (interface `aName`) to `b` (`bName`), both up,
    // each with its IPv4 address/prefix when one is given.
    void link(const std::string& a, const std::string& aName, const std::string& aAddress, const std::string& b,
              const std::string& bName, const std::string& bAddress) {
        auto withBroadcast = [](const std::string& address) {
            return address.empty() ? std::vector<std::string>{} : std::vector<std::string>{address + " brd +"};
        };
        links_.push_back({a, aName, withBroadcast(aAddress)});
        links_.push_back({b, bName, withBroadcast(bAddress)});
        addVeth(links_[links_.size() - 2], links_.back());
    }

    // Link-local addresses come up a moment after the link; until then an
    // interface drops what comes over IPv6. Waits for each interface of
    // `netns` but loopback.
    void waitForIPv6(const std::string& netns) {
        for (const LinkEnd& end : links_) {
            if (end.netns == netns) {
                EXPECT_TRUE(waitUntilUsable(end)) << "no link-local address on " << end.name << " of " << netns;
            }
        }
    }

    // Starts pelorin on port 9999 in `netns` with the service "web".
    void startResponder(const std::string& netns) {
        std::unique_ptr<TcpListener> service;
        ASSERT_TRUE(inNetns(netns, [&] { service = std::make_unique<TcpListener>(); }));
        auto dir = std::make_unique<TempDir>();
        std::vector<std::string> report;
        std::unique_ptr<Process> p = startInNetns(netns, *dir, 9999, service->port(), report);
        ASSERT_FALSE(report.empty());
        ASSERT_EQ(report.back(), kSeparator) << p->stderrText();
        reportSizes_.push_back(report.size());
        services_.push_back(std::move(service));
        dirs_.push_back(std::move(dir));
        processes_.push_back(std::move(p));
    }

    Outcome askFrom(const std::string& netns, std::vector<std::string> args) {
        return runToEnd(programCommandInNetns(netns, askBinary(), args), dir_.path());
    }

    std::string service(std::size_t i) const { return std::to_string(services_[i]->port()); }

    // Responder i's answered lines so far (waiting up to 2 s for `atLeast`).
    std::vector<std::string> answered(std::size_t i, std::size_t atLeast) {
        std::vector<std::string> lines = processes_[i]->stdoutLines(reportSizes_[i] + atLeast, 2000ms);
        return {lines.begin() + static_cast<long>(std::min(reportSizes_[i], lines.size())), lines.end()};
    }

    Namespaces namespaces_;  // deleted last, after the processes below
    std::vector<LinkEnd> links_;
    std::vector<std::unique_ptr<TcpListener>> services_;
    std::vector<std::unique_ptr<TempDir>> dirs_;
    std::vector<std::unique_ptr<Process>> processes_;
    std::vector<std::size_t> reportSizes_;
};

// An asker with two links, each to its own subnet with one responder:
//   asker e1 198.18.1.2/24 <-> r1 eth0 198.18.1.1/24
//   asker e2 198.18.2.2/24 <-> r2 eth0 198.18.2.1/24
class AskBroadcast : public AskNetns {
protected:
    void SetUp() override {
        AskNetns::SetUp();
        if (IsSkipped()) return;
        asker_ = namespaces_.add("askasker");
        for (int i = 1; i <= 2; ++i) {
            std::string r = namespaces_.add("askr"s + std::to_string(i));
            std::string net = "198.18."s + std::to_string(i) + ".";
            link(asker_, "e"s + std::to_string(i), net + "2/24", r, "eth0", net + "1/24");
            responders_.push_back(r);
        }
        // The limited broadcast leaves by the default route: toward r1.
        run(ip(asker_) + "route add default dev e1");
        waitForIPv6(asker_);
        for (const std::string& r : responders_) {
            waitForIPv6(r);
            startResponder(r);
        }
    }

    Outcome askFromAsker(std::vector<std::string> args) { return askFrom(asker_, std::move(args)); }

    std::string asker_;
    std::vector<std::string> responders_;
};

TEST_F(AskBroadcast, AllFindsTheResponderOnEachSubnetOnce) {
    Outcome o = askFromAsker({"-4", "--all", "--timeout", "1.5", "web"});
    EXPECT_EQ(o.exitStatus, 0) << o.err;
    EXPECT_EQ(o.err, "");
    std::vector<std::string> lines = splitLines(o.out);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"198.18.1.1:"s + service(0) + " from 198.18.1.1:9999\n",
                                               "198.18.2.1:"s + service(1) + " from 198.18.2.1:9999\n"}));
    // r1 heard the question four times, by 255.255.255.255 and by
    // 198.18.1.255 on each of the two tries (with --all every try goes
    // out), and answered each; the client showed it once.
    std::vector<std::string> r1 = answered(0, 4);
    ASSERT_EQ(r1.size(), 4u);
    EXPECT_EQ(r1[0],
              "📡 收到来自 198.18.1.2 的有效请求 [web] -> 选择回包 IP: 198.18.1.1，返回地址: SERVER_IP:198.18.1.1:" +
                  service(0) + "\n");
    for (const std::string& line : r1) EXPECT_EQ(line, r1[0]);
    EXPECT_EQ(answered(1, 2).size(), 2u);
}

TEST_F(AskBroadcast, WithoutAllOneReplyIsEnough) {
    Outcome o = askFromAsker({"-4", "--timeout", "5", "--json", "web"});
    EXPECT_EQ(o.exitStatus, 0) << o.err;
    EXPECT_LT(o.elapsed, 3000ms);
    std::vector<std::string> lines = splitLines(o.out);
    ASSERT_EQ(lines.size(), 1u) << o.out;
    EXPECT_TRUE(std::regex_match(
        lines[0],
        std::regex(R"(\{"word":"web","address":"198\.18\.[12]\.1","port":[0-9]+,)"
                   R"("responder":"198\.18\.[12]\.1","responder_port":9999,"on_subnet":true,"usable":true\}\n)")))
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

// Both responders' lines, sorted.
std::vector<std::string> sortedLines(const std::string& out) {
    std::vector<std::string> lines = splitLines(out);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Without a default route 255.255.255.255 cannot be sent; the subnet
// broadcasts still go out and nothing is worth a warning.
TEST_F(AskBroadcast, NoDefaultRouteNoWarning) {
    run(ip(asker_) + "route del default");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--all", "web"}, std::vector<std::string>{"-4", "--all", "web"}}) {
        Outcome o = askFromAsker(args);
        EXPECT_EQ(o.exitStatus, 0) << o.err;
        EXPECT_EQ(o.err, "") << testing::PrintToString(args);
        EXPECT_EQ(sortedLines(o.out),
                  (std::vector<std::string>{"198.18.1.1:"s + service(0) + " from 198.18.1.1:9999\n",
                                            "198.18.2.1:"s + service(1) + " from 198.18.2.1:9999\n"}));
    }
}

// --interface asks on one link only, from the asker's address there.
TEST_F(AskBroadcast, InterfaceAsksOneLink) {
    Outcome o = askFromAsker({"--interface", "e2", "--all", "--tries", "1", "web"});
    EXPECT_EQ(o.exitStatus, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, "198.18.2.1:"s + service(1) + " from 198.18.2.1:9999\n");
    std::vector<std::string> r2 = answered(1, 1);
    ASSERT_EQ(r2.size(), 1u);
    EXPECT_EQ(r2[0].rfind("📡 收到来自 198.18.2.2 的有效请求 [web]", 0), 0u) << r2[0];
    EXPECT_TRUE(answered(0, 1).empty()) << "r1 was asked too";

    o = askFromAsker({"-6", "--interface", "e1", "--all", "--tries", "1", "web"});
    EXPECT_EQ(o.exitStatus, 0) << o.err;
    EXPECT_TRUE(std::regex_match(
        o.out, std::regex("198\\.18\\.1\\.1:"s + service(0) + " from \\[fe80::[0-9a-f:]+%e1\\]:9999\n")))
        << o.out;
    EXPECT_EQ(answered(1, 2).size(), 1u) << "r2 was asked too";
}

// A responder on another host that announces a loopback address (as one
// without IPv4 does): never on this host's subnet, said plainly in each
// form, and passed over by --address.
TEST_F(AskNetns, LoopbackOfAnotherHostIsUnusable) {
    std::string asker = namespaces_.add("asklo");
    std::string far = namespaces_.add("asklofar");
    link(asker, "e1", "198.18.5.2/24", far, "eth0", "198.18.5.1/24");
    int fd = -1;
    ASSERT_TRUE(inNetns(far, [&] {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(9999);
        ::inet_pton(AF_INET, "198.18.5.1", &a.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fd = -1;
    }));
    ASSERT_GE(fd, 0);
    const std::string warning =
        "pelorin-ask: the responder at 198.18.5.1:9999 announced 127.0.0.1, a loopback address of its own host: it "
        "has no usable IPv4 address";
    struct Case {
        std::vector<std::string> options;
        int exitStatus;
        std::string out;
        std::string err;
    } cases[] = {
        {{},
         0,
         "127.0.0.1:8080 from 198.18.5.1:9999 (loopback of another host: no usable IPv4 address)\n",
         warning + "\n"},
        {{"-j"},
         0,
         R"({"word":"web","address":"127.0.0.1","port":8080,"responder":"198.18.5.1","responder_port":9999,)"
         R"("on_subnet":false,"usable":false})"
         "\n",
         warning + "\n"},
        {{"--address"},
         1,
         "",
         warning +
             "; skipped\npelorin-ask: no reply to \"web\" within 0.5 s (skipped 1 reply with a loopback address of "
             "another host)\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--tries", "1", "-t", "0.5"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"web", "198.18.5.1"});
        Process p(programCommandInNetns(asker, askBinary(), args), dir_.path());
        pollfd pfd{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&pfd, 1, 5000), 1);
        char buffer[64];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ASSERT_GT(::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length), 0);
        const std::string reply = "SERVER_IP:127.0.0.1:8080";
        ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
        std::optional<int> status = p.wait(5000ms);
        ASSERT_TRUE(status && WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), c.exitStatus) << testing::PrintToString(c.options);
        EXPECT_EQ(p.stdoutText(), c.out) << testing::PrintToString(c.options);
        EXPECT_EQ(p.stderrText(), c.err) << testing::PrintToString(c.options);
    }
    ::close(fd);
}

// An asker whose address was added without a broadcast address (no
// `brd +`, as scripts and containers do), where glibc's getifaddrs gives the
// address itself as the broadcast address. Without a default route, only
// the subnet's broadcast address reaches the responder; it is asked over
// every interface and over --interface, and as HOST it counts as a
// broadcast address (its replies come from the responder's own address).
//   asker lab0 198.18.40.7/24 (no brd) <-> r eth0 198.18.40.1/24
TEST_F(AskNetns, AddressWithoutBroadcastAsksTheSubnet) {
    std::string asker = namespaces_.add("asknobrd");
    std::string r = namespaces_.add("asknobrdr");
    link(asker, "lab0", "", r, "eth0", "198.18.40.1/24");
    run(ip(asker) + "addr add 198.18.40.7/24 dev lab0");
    startResponder(r);
    const std::vector<std::string> cases[] = {
        {"web"},
        {"-4", "web"},
        {"--interface", "lab0", "web"},
        {"web", "198.18.40.255"},
    };
    std::size_t asked = 0;
    for (const std::vector<std::string>& c : cases) {
        std::vector<std::string> args = {"--tries", "1", "-t", "0.5"};
        args.insert(args.end(), c.begin(), c.end());
        Outcome o = askFrom(asker, args);
        EXPECT_EQ(o.exitStatus, 0) << testing::PrintToString(c) << ": " << o.err;
        EXPECT_EQ(o.out, "198.18.40.1:"s + service(0) + " from 198.18.40.1:9999\n") << testing::PrintToString(c);
        EXPECT_EQ(o.err, "") << testing::PrintToString(c);
        std::vector<std::string> lines = answered(0, ++asked);
        ASSERT_EQ(lines.size(), asked) << testing::PrintToString(c);
        EXPECT_EQ(lines.back().rfind("📡 收到来自 198.18.40.7 的有效请求 [web]", 0), 0u) << lines.back();
    }
}

// A host that refuses beside a broadcast address that nobody answers: the
// broadcast may still have been heard by a responder whose reply was lost,
// so that is no reply (1), not "no responder" (4).
//   asker e1 198.18.6.2/24 <-> quiet eth0 198.18.6.1/24, nothing on port 9999
TEST_F(AskNetns, RefusedHostBesideABroadcastIsNoReply) {
    std::string asker = namespaces_.add("askrefused");
    std::string quiet = namespaces_.add("askquiet");
    link(asker, "e1", "198.18.6.2/24", quiet, "eth0", "198.18.6.1/24");
    const std::string refused = "pelorin-ask: 198.18.6.1:9999: no responder (Connection refused)\n";
    struct Case {
        std::vector<std::string> hosts;
        int exitStatus;
        std::string err;
    } cases[] = {
        {{"198.18.6.1"}, 4, refused},
        {{"198.18.6.1", "198.18.6.255"}, 1, refused + "pelorin-ask: no reply to \"web\" within 0.5 s\n"},
        {{"198.18.6.255", "198.18.6.1"}, 1, refused + "pelorin-ask: no reply to \"web\" within 0.5 s\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--tries", "1", "-t", "0.5", "web"};
        args.insert(args.end(), c.hosts.begin(), c.hosts.end());
        Outcome o = askFrom(asker, args);
        EXPECT_EQ(o.exitStatus, c.exitStatus) << testing::PrintToString(c.hosts);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.err) << testing::PrintToString(c.hosts);
    }
}

// A namespace with nothing but loopback: nowhere to send.
TEST_F(AskNetns, NowhereToSendExitsThree) {
    std::string lonely = namespaces_.add("asklonely");
    const std::string nowhere = "pelorin-ask: the question could not be sent anywhere: ";
    const std::string unreachable = "pelorin-ask: send to 255.255.255.255:9999: Network is unreachable\n";
    const std::string noIPv4 =
        "no interface besides loopback is up with an IPv4 broadcast address, and 255.255.255.255 has no route\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-4", "web"}, unreachable + nowhere + noIPv4},
        // No IPv4 broadcast address: IPv6, which has no interface either.
        {{"web"}, nowhere + "no interface besides loopback is up with IPv6 and multicast\n"},
        {{"-46", "web"}, unreachable + nowhere + noIPv4},
        {{"--interface", "lo", "web"}, nowhere + "the interface \"lo\" is down or has no address to broadcast to\n"},
        {{"--interface", "eth\x1b", "web"}, nowhere + "there is no interface \"eth\\x1B\"\n"},
    };
    for (const Case& c : cases) {
        Outcome o = askFrom(lonely, c.args);
        EXPECT_EQ(o.exitStatus, 3) << testing::PrintToString(c.args);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.err) << testing::PrintToString(c.args);
        EXPECT_LT(o.elapsed, 900ms) << "waited for replies to nothing";
    }
}

// A responder with two networks, and two askers:
//   asker  e1 198.18.1.2/24 <-> dual eth0 198.18.1.1/24
//                               dual eth1 192.168.77.1/24 <-> far eth0 192.168.77.2/24
//   v6only e1 (link-local only) <-> dual eth2 (link-local only)
// Over IPv6 the responder cannot tell which of its IPv4 addresses the
// asker reaches and announces its best ranked one, 192.168.77.1 (192.168.*
// ranks first), which is on none of the askers' subnets.
class AskTwoNetworks : public AskNetns {
protected:
    void SetUp() override {
        AskNetns::SetUp();
        if (IsSkipped()) return;
        asker_ = namespaces_.add("asktwo");
        v6only_ = namespaces_.add("askv6only");
        dual_ = namespaces_.add("askdual");
        std::string far = namespaces_.add("askfar");
        link(asker_, "e1", "198.18.1.2/24", dual_, "eth0", "198.18.1.1/24");
        link(dual_, "eth1", "192.168.77.1/24", far, "eth0", "192.168.77.2/24");
        link(v6only_, "e1", "", dual_, "eth2", "");
        run(ip(asker_) + "route add default dev e1");
        for (const std::string& n : {asker_, v6only_, dual_}) waitForIPv6(n);
        startResponder(dual_);
    }

    std::string line4() const { return "198.18.1.1:"s + service(0) + " from 198.18.1.1:9999\n"; }
    std::string line6Pattern(const std::string& mark) const {
        return "192\\.168\\.77\\.1:"s + service(0) + " from \\[fe80::[0-9a-f:]+%e1\\]:9999" + mark + "\n";
    }

    std::string asker_, v6only_, dual_;
};

TEST_F(AskTwoNetworks, OneLinePerResponderWithTheAddressTheAskerReaches) {
    struct Case {
        std::vector<std::string> args;
        std::size_t asked;  // datagrams the responder answered
    } cases[] = {
        {{"--all", "web"}, 4},         // IPv4 only: 255.255.255.255 and 198.18.1.255, two tries
        {{"-46", "--all", "web"}, 6},  // and ff02::1%e1 on both tries
        {{"-4", "-6", "--tries", "1", "web"}, 3},
    };
    std::size_t total = 0;
    for (const Case& c : cases) {
        Outcome o = askFrom(asker_, c.args);
        EXPECT_EQ(o.exitStatus, 0) << o.err;
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.out, line4()) << testing::PrintToString(c.args);
        total += c.asked;
        std::vector<std::string> lines = answered(0, total);
        EXPECT_EQ(lines.size(), total) << testing::PrintToString(c.args);
    }
    // The IPv6 questions were answered, with the other network's address.
    std::vector<std::string> lines = answered(0, total);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("SERVER_IP:192.168.77.1:") != l.npos; }),
              3);
}

TEST_F(AskTwoNetworks, IPv6AnswerOffTheAskersSubnetsIsMarked) {
    Outcome o = askFrom(asker_, {"-6", "web"});
    EXPECT_EQ(o.exitStatus, 0) << o.err;
    EXPECT_TRUE(std::regex_match(o.out, std::regex(line6Pattern(" \\(not on a local subnet\\)")))) << o.out;
    o = askFrom(asker_, {"-6", "--json", "web"});
    EXPECT_TRUE(std::regex_match(o.out, std::regex(R"(\{"word":"web","address":"192\.168\.77\.1","port":)"s +
                                                   service(0) + R"(,"responder":"fe80::[0-9a-f:]+%e1",)" +
                                                   R"("responder_port":9999,"on_subnet":false,"usable":true\}\n)")))
        << o.out;
    // --address keeps to IP:PORT.
    o = askFrom(asker_, {"-6", "--address", "web"});
    EXPECT_EQ(o.out, "192.168.77.1:"s + service(0) + "\n");
}

// An asker without any IPv4 address asks over IPv6 without being told to.
TEST_F(AskTwoNetworks, NoIPv4BroadcastAddressAsksOverIPv6) {
    Outcome o = askFrom(v6only_, {"--all", "web"});
    EXPECT_EQ(o.exitStatus, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(std::regex_match(o.out, std::regex(line6Pattern(" \\(not on a local subnet\\)")))) << o.out;
    o = askFrom(v6only_, {"-4", "web"});
    EXPECT_EQ(o.exitStatus, 3);
}

// The first datagrams are lost (the responder is not running yet); the
// second try, half the timeout later, reaches it once it is up. Both come
// from --source-port.
TEST_F(AskNetns, SecondTryReachesALateResponder) {
    std::string asker = namespaces_.add("asklate");
    std::string late = namespaces_.add("asklater");
    link(asker, "e1", "198.18.1.2/24", late, "eth0", "198.18.1.1/24");
    run(ip(asker) + "route add default dev e1");

    int catcher = -1;
    ASSERT_TRUE(inNetns(late, [&] {
        catcher = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(9999);
        if (::bind(catcher, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(catcher);
            catcher = -1;
        }
    }));
    ASSERT_GE(catcher, 0);
    auto start = Clock::now();
    Process ask(programCommandInNetns(asker, askBinary(), {"--timeout", "4", "--source-port", "40000", "web"}),
                dir_.path());
    // The first try: to 255.255.255.255 and to 198.18.1.255.
    std::vector<std::string> caught;
    pollfd p{catcher, POLLIN, 0};
    while (::poll(&p, 1, caught.empty() ? 5000 : 300) == 1) {
        char buffer[64];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t n = ::recvfrom(catcher, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        caught.push_back(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0))) + " from " + text +
                         ":" + std::to_string(ntohs(from.sin_port)));
    }
    ::close(catcher);
    EXPECT_EQ(caught, (std::vector<std::string>{"web from 198.18.1.2:40000", "web from 198.18.1.2:40000"}));
    ASSERT_LT(Clock::now() - start, 1500ms) << "too slow to start the responder before the second try";
    startResponder(late);

    std::optional<int> status = ask.wait(8000ms);
    Millis elapsed = std::chrono::duration_cast<Millis>(Clock::now() - start);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0) << ask.stderrText();
    EXPECT_EQ(ask.stdoutText(), "198.18.1.1:"s + service(0) + " from 198.18.1.1:9999\n");
    EXPECT_GE(elapsed, 2000ms);
    EXPECT_LT(elapsed, 4000ms);
}

}  // namespace
