// Keeps the load generator working against the real responder: a few
// hundred requests in each of its modes, over loopback. No timing is judged.
// Also keeps the forged-source flood tool honest: what arrives carries the
// sources it claims, in turn, with a checksum the receiver accepts.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using namespace e2e;
using namespace testsupport;

// "key=value key=value ..." as printed by loadgen.
[[maybe_unused]] std::map<std::string, std::string> fieldsOf(const std::string& line) {
    // Splits at the first equals sign, so a value may contain more of them; words without one are
    // skipped. "answered=200 lost=0" gives answered 200 and lost 0.
    std::map<std::string, std::string> fields;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
        std::size_t eq = word.find('=');
        if (eq != std::string::npos) fields[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return fields;
}

// One run of loadgen with what it must print and what pelorin must log. The two sides are counted
// apart: a reply with the wrong prefix is bad to loadgen, yet still an answered request on
// pelorin's console.
struct LoadCase {
    const char* name;
    std::vector<std::string> args;               // besides --port
    std::string answered, lost, bad, datagrams;  // "" = not checked
    int exitStatus;
    std::size_t consoleLines;  // answered requests pelorin reports
    // GoogleTest finds this by its name and prints the case's name in messages instead of its raw
    // bytes.
    friend void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }
};

class LoadgenSmokeTest : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadgenSmokeTest, CountsWhatTheResponderDid) {
#ifndef LOADGEN_BINARY
    GTEST_SKIP() << "loadgen is not built in this configuration (LOADGEN_BINARY undefined)";
#else
    const LoadCase& c = GetParam();
    // Declared before the processes that run in it, so it is destroyed after them and the
    // directory outlives both.
    TempDir dir;
    TcpListener service;  // its backlog holds every probe of this test
    std::uint16_t port = freeUdpPort();
    dir.write("config.yaml", "server_port: " + std::to_string(port) +
                                 "\nservices:\n  alpha: " + std::to_string(service.port()) + "\n");
    Process pelorin(programCommand(pelorinBinary()), dir.path());
    // The report's length depends on the host's addresses: read up to its closing line.
    const std::string separator = std::string(50, '-') + "\n";
    std::vector<std::string> report;
    // Asks for one more line each round until the separator has come. If 6 lines lack it, the next
    // round wants 7; a round whose lines are already there returns at once. The bound of 64 keeps
    // a report without a separator from looping on.
    for (std::size_t n = 6; n < 64 && std::find(report.begin(), report.end(), separator) == report.end(); ++n)
        report = pelorin.stdoutLines(n, 2000ms);
    ASSERT_FALSE(report.empty());
    ASSERT_EQ(report.back(), separator) << pelorin.stderrText();

    std::vector<std::string> args = {"--port", std::to_string(port), "--pid", std::to_string(pelorin.pid())};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Process loadgen(programCommand(LOADGEN_BINARY, args), dir.path());
    // wait also reads both pipes to their end, so the texts checked below are complete.
    std::optional<int> status = loadgen.wait(20000ms);
    ASSERT_TRUE(status) << "loadgen still running";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), c.exitStatus) << loadgen.stderrText();

    std::map<std::string, std::string> f = fieldsOf(loadgen.stdoutText());
    for (const auto& [key, want] : {std::pair{"answered", c.answered}, std::pair{"lost", c.lost},
                                    std::pair{"bad", c.bad}, std::pair{"datagrams", c.datagrams}}) {
        // An empty expectation skips the check. A key that loadgen did not print reads as an empty
        // string from the map, so a missing field fails any expectation that is set.
        if (!want.empty()) {
            EXPECT_EQ(f[key], want) << key << " in " << loadgen.stdoutText();
        }
    }
    // The two measured fields are only checked for being there, since their values depend on the
    // machine.
    if (c.exitStatus == 0) {
        EXPECT_TRUE(f.count("p99_us")) << loadgen.stdoutText();
        EXPECT_TRUE(f.count("cpu_us_per_dgram")) << loadgen.stdoutText();
    }

    // Counts from the start of the output, so the report's lines are added. With a 9-line report
    // and 200 answers it waits for 209 lines; with no answers expected it returns what has been
    // read already.
    std::vector<std::string> lines = pelorin.stdoutLines(report.size() + c.consoleLines, 5000ms);
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
    std::size_t answeredLines = static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("📡 ", 0) == 0; }));
    EXPECT_EQ(answeredLines, c.consoleLines);
    EXPECT_EQ(pelorin.stderrText(), "");  // no service-down line: every probe found the service
#endif
}

// The values after the arguments are answered, lost, bad, datagrams, exit status and console
// lines. In the burst case each of 5 bursts sends 50 unknown words and 1 marker, so 5 * 51 = 255
// datagrams, of which pelorin reports just the 5 markers. The cases with lost or bad requests
// expect exit status 1.
INSTANTIATE_TEST_SUITE_P(
    Modes, LoadgenSmokeTest,
    testing::Values(LoadCase{"KnownWordWindowed",
                             {"--word", "alpha", "--expect", "SERVER_IP:", "--window", "8", "--count", "200"},
                             "200",
                             "0",
                             "0",
                             "",
                             0,
                             200},
                    LoadCase{"KnownWordFixedRate",
                             {"--word", "alpha", "--expect", "SERVER_IP:", "--rate", "2000", "--count", "100"},
                             "100",
                             "0",
                             "0",
                             "",
                             0,
                             100},
                    // Five bursts of 50 unknown words, each closed by the known marker.
                    LoadCase{"UnknownWordBursts",
                             {"--word", "nope", "--burst", "50", "--marker", "alpha", "--window", "2", "--count", "5"},
                             "5",
                             "0",
                             "0",
                             "255",
                             0,
                             5},
                    // Nothing answers an unknown word: each request runs into the timeout.
                    LoadCase{"UnansweredRequestsTimeOut",
                             {"--word", "nope", "--window", "3", "--count", "3", "--timeout-ms", "100"},
                             "0",
                             "3",
                             "0",
                             "",
                             1,
                             0},
                    LoadCase{"ExpectedPrefixMissing",
                             {"--word", "alpha", "--expect", "NOT_THIS:", "--count", "4"},
                             "0",
                             "0",
                             "4",
                             "",
                             1,
                             4}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// --- forge_flood ------------------------------------------------------------

#ifdef FORGE_FLOOD_BINARY
struct FloodUsage {
    const char* name;
    std::vector<std::string> args;
    std::string error;  // the first line on stderr
    friend void PrintTo(const FloodUsage& c, std::ostream* os) { *os << c.name; }
};

class ForgeFloodUsage : public testing::TestWithParam<FloodUsage> {};

// Refused before any socket is made, so these run anywhere.
TEST_P(ForgeFloodUsage, RefusesWhatIsUnboundedOrWrong) {
    const FloodUsage& c = GetParam();
    TempDir dir;
    Process flood(programCommand(FORGE_FLOOD_BINARY, c.args), dir.path());
    std::optional<int> status = flood.wait(5000ms);
    // The status is tested before it is read, so a timeout fails here instead of reading an empty
    // optional.
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 2);
    EXPECT_EQ(flood.stdoutText(), "");
    std::vector<std::string> err = splitLines(flood.stderrText());
    ASSERT_FALSE(err.empty());
    // Only the first line is compared, so more text may follow it. The program name and the line
    // feed are added here, and the cases hold the bare message.
    EXPECT_EQ(err[0], "forge_flood: " + c.error + "\n");
}

const std::vector<std::string> kFloodTarget = {"--to", "10.0.0.1", "--port", "9", "--from", "10.0.0.0/24"};

// Puts a complete target in front of the options under test, so that the added option is the
// reason for the refusal.
std::vector<std::string> floodArgs(std::vector<std::string> extra) {
    extra.insert(extra.begin(), kFloodTarget.begin(), kFloodTarget.end());
    return extra;
}

// The numeric cases sit just past their limits: 100001 against 100000, 601 against 600, and 6001
// datagrams at 10 a second, which take 600.1 s.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForgeFloodUsage,
    testing::Values(
        FloodUsage{"RateAboveLimit", floodArgs({"--rate", "100001"}), "--rate: more than 0, at most 100000 a second"},
        FloodUsage{"SecondsAboveLimit", floodArgs({"--seconds", "601"}), "--seconds: more than 0, at most 600"},
        FloodUsage{"CountTooLongAtRate", floodArgs({"--rate", "10", "--count", "6001"}),
                   "--count at --rate would run above 600 s"},
        FloodUsage{"FamiliesDiffer",
                   {"--to", "fd00::1", "--port", "9", "--from", "10.0.0.0/24"},
                   "--to and --from must be of the same family"},
        FloodUsage{"PrefixTooLong",
                   {"--to", "10.0.0.1", "--port", "9", "--from", "10.0.0.0/33"},
                   "--from: not PREFIX/LEN: 10.0.0.0/33"},
        FloodUsage{"NoTarget", {"--from", "10.0.0.0/24"}, "--to, --port and --from are required"}),
    [](const testing::TestParamInfo<FloodUsage>& info) { return std::string(info.param.name); });

// Whether this test runs in a namespace made by `ip netns add`.
bool inNamedNetns() { return sh("ip netns identify $$ 2>/dev/null | grep -q .") == 0; }

TEST(ForgeFlood, RefusesToRunOutsideANamedNamespace) {
    // The shell that runs the check inherits this process's namespace, so asking about its own pid
    // answers for the test. Inside a named namespace the tool would have no cause to refuse.
    if (inNamedNetns()) GTEST_SKIP() << "this test itself runs in a namespace made by ip netns";
    TempDir dir;
    // The arguments are complete and within the limits, which leaves the namespace as the cause of
    // the refusal. The addresses are loopback ones.
    Process flood(programCommand(FORGE_FLOOD_BINARY,
                                 {"--to", "127.0.0.1", "--port", "9", "--from", "127.0.0.0/30", "--count", "1"}),
                  dir.path());
    std::optional<int> status = flood.wait(5000ms);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 2);
    EXPECT_EQ(flood.stdoutText(), "") << "nothing sent";
    EXPECT_EQ(flood.stderrText(),
              "forge_flood: refusing to run outside a namespace made by ip netns; use ip netns exec\n");
}

// A UDP socket on port 9999 of both families in the current namespace that
// lists each datagram as "payload from address" and collects source ports.
class SourceCatcher {
public:
    SourceCatcher() {
        fd_ = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // With IPV6_V6ONLY off one socket takes both families, and IPv4 senders show up as mapped
        // addresses such as ::ffff:10.66.0.3.
        int off = 0;
        ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(9999);
        // The result is kept for the test to assert through bound(), because GoogleTest's ASSERT
        // macros cannot be used in a constructor.
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~SourceCatcher() { ::close(fd_); }
    bool bound() const { return bound_; }

    // Up to `count` datagrams, waiting at most 2 s for each.
    std::vector<std::string> take(std::size_t count, std::set<int>& ports) {
        std::vector<std::string> got;
        pollfd p{fd_, POLLIN, 0};
        // Ends early when 2 s pass without a datagram. The list is then shorter than `count`, and
        // the caller's comparison shows what is missing.
        while (got.size() < count && ::poll(&p, 1, 2000) == 1) {
            char buffer[64];
            sockaddr_in6 from{};
            socklen_t length = sizeof from;
            ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 0) break;
            char text[INET6_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET6, &from.sin6_addr, text, sizeof text);
            got.push_back(std::string(buffer, static_cast<std::size_t>(n)) + " from " + text);
            // A set keeps each port once, so its size is the number of different source ports.
            ports.insert(ntohs(from.sin6_port));
        }
        return got;
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

TEST(ForgeFlood, ReceiverSeesTheForgedSourcesInTurn) {
    if (!canUseNetns()) GTEST_SKIP() << kNeedsNetns;
    Namespaces namespaces;
    std::string victim = namespaces.add("ffvictim");
    std::string attacker = namespaces.add("ffattack");
    addVeth({victim, "eth0", {"10.66.0.1/24", "fd66::1/64"}}, {attacker, "eth0", {"10.66.0.2/24", "fd66::2/64"}});
    std::unique_ptr<SourceCatcher> catcher;
    ASSERT_TRUE(inNetns(victim, [&] { catcher = std::make_unique<SourceCatcher>(); }));
    ASSERT_TRUE(catcher->bound());

    // The hosts of each prefix in turn, past the network address, the IPv4
    // broadcast and the two owned addresses (the victim drops datagrams
    // from its own address).
    const struct {
        std::string to, from;
        std::size_t count;
        std::vector<std::string> want;
    } cases[] = {
        {"10.66.0.1",
         "10.66.0.0/29",
         6,
         {"::ffff:10.66.0.3", "::ffff:10.66.0.4", "::ffff:10.66.0.5", "::ffff:10.66.0.6", "::ffff:10.66.0.3",
          "::ffff:10.66.0.4"}},
        {"fd66::1", "fd66::/125", 6, {"fd66::3", "fd66::4", "fd66::5", "fd66::6", "fd66::7", "fd66::3"}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        std::string owned = c.to.find(':') == std::string::npos ? "10.66.0." : "fd66::";
        Process flood(programCommandInNetns(
                          attacker, FORGE_FLOOD_BINARY,
                          {"--to", c.to, "--port", "9999", "--from", c.from, "--skip", owned + "1", "--skip",
                           owned + "2", "--rate", "1000", "--count", std::to_string(c.count), "--payload", "forged"}),
                      dir.path());
        std::optional<int> status = flood.wait(5000ms);
        ASSERT_TRUE(status && WIFEXITED(*status)) << c.from;
        EXPECT_EQ(WEXITSTATUS(*status), 0) << flood.stderrText();
        EXPECT_EQ(flood.stdoutText(), "sent " + std::to_string(c.count) + "\n");

        std::set<int> ports;
        std::vector<std::string> got = catcher->take(c.count, ports);
        std::vector<std::string> want;
        for (const std::string& source : c.want) want.push_back("forged from " + source);
        EXPECT_EQ(got, want) << c.from;
        EXPECT_GT(ports.size(), 1u) << "a random source port each";
        EXPECT_GE(*ports.begin(), 1024);
    }
}
#endif

}  // namespace
