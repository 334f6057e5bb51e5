// Keeps the load generator working against the real responder: a few
// hundred requests in each of its modes, over loopback. No timing is judged.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using namespace e2e;

// "key=value key=value ..." as printed by loadgen.
[[maybe_unused]] std::map<std::string, std::string> fieldsOf(const std::string& line) {
    std::map<std::string, std::string> fields;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
        std::size_t eq = word.find('=');
        if (eq != std::string::npos) fields[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return fields;
}

struct LoadCase {
    const char* name;
    std::vector<std::string> args;               // besides --port
    std::string answered, lost, bad, datagrams;  // "" = not checked
    int exitStatus;
    std::size_t consoleLines;  // answered requests pelorin reports
    friend void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }
};

class LoadgenSmokeTest : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadgenSmokeTest, CountsWhatTheResponderDid) {
#ifndef LOADGEN_BINARY
    GTEST_SKIP() << "loadgen is not built in this configuration (LOADGEN_BINARY undefined)";
#else
    const LoadCase& c = GetParam();
    TempDir dir;
    TcpListener service;  // its backlog holds every probe of this test
    std::uint16_t port = freeUdpPort();
    dir.write("config.yaml", "server_port: " + std::to_string(port) +
                                 "\nservices:\n  alpha: " + std::to_string(service.port()) + "\n");
    Process pelorin({pelorinBinary()}, dir.path());
    // The report's length depends on the host's addresses: read up to its closing line.
    const std::string separator = std::string(50, '-') + "\n";
    std::vector<std::string> report;
    for (std::size_t n = 6; n < 64 && std::find(report.begin(), report.end(), separator) == report.end(); ++n)
        report = pelorin.stdoutLines(n, 2000ms);
    ASSERT_FALSE(report.empty());
    ASSERT_EQ(report.back(), separator) << pelorin.stderrText();

    std::vector<std::string> argv = {LOADGEN_BINARY, "--port", std::to_string(port), "--pid",
                                     std::to_string(pelorin.pid())};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Process loadgen(argv, dir.path());
    std::optional<int> status = loadgen.wait(20000ms);
    ASSERT_TRUE(status) << "loadgen still running";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), c.exitStatus) << loadgen.stderrText();

    std::map<std::string, std::string> f = fieldsOf(loadgen.stdoutText());
    for (const auto& [key, want] : {std::pair{"answered", c.answered}, std::pair{"lost", c.lost},
                                    std::pair{"bad", c.bad}, std::pair{"datagrams", c.datagrams}}) {
        if (!want.empty()) {
            EXPECT_EQ(f[key], want) << key << " in " << loadgen.stdoutText();
        }
    }
    if (c.exitStatus == 0) {
        EXPECT_TRUE(f.count("p99_us")) << loadgen.stdoutText();
        EXPECT_TRUE(f.count("cpu_us_per_dgram")) << loadgen.stdoutText();
    }

    std::vector<std::string> lines = pelorin.stdoutLines(report.size() + c.consoleLines, 5000ms);
    std::size_t answeredLines = static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("📡 ", 0) == 0; }));
    EXPECT_EQ(answeredLines, c.consoleLines);
    EXPECT_EQ(pelorin.stderrText(), "");  // no service-down line: every probe found the service
#endif
}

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

}  // namespace
