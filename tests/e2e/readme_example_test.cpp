// README.md's "What it prints" against the program: pelorin started with
// examples/config.yaml, as `make run` starts it, on a host whose one address
// is the README's 192.168.1.20, asked for `web` from its 192.168.1.7 and
// for `media-server`, whose port nothing holds. Its standard output must be
// the README's first example line for line, and its standard error line the
// README's second one but for the time stamp. Needs root and `ip netns`.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using namespace e2e;
using namespace testsupport;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// The indented blocks (lines that start with four spaces, without them) of
/// the README section `heading`, one string of lines each.
std::vector<std::string> examplesOf(const std::string& readme, const std::string& heading) {
    std::vector<std::string> blocks;
    std::istringstream in(readme);
    std::string line;
    bool inSection = false, inBlock = false;
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) {
            inSection = line == "## " + heading;
            inBlock = false;
            continue;
        }
        if (!inSection) continue;
        if (line.rfind("    ", 0) == 0) {
            if (!inBlock) blocks.emplace_back();
            inBlock = true;
            blocks.back() += line.substr(4) + "\n";
        } else {
            inBlock = false;
        }
    }
    return blocks;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l;
    return text;
}

TEST(ReadmeExample, MakeRunPrintsWhatTheReadmeShows) {
    if (!canUseNetns()) GTEST_SKIP() << kNeedsNetns;
    const std::string source = PELORIN_SOURCE_DIR;
    std::vector<std::string> examples = examplesOf(readFile(source + "/README.md"), "What it prints");
    ASSERT_GE(examples.size(), 2u) << "README.md's \"What it prints\" has no two examples";
    const std::string& shownOut = examples[0];
    const std::string& shownErr = examples[1];

    Namespaces namespaces;
    std::string host = namespaces.add("readme");
    std::string asker = namespaces.add("asker");
    addVeth({host, "eth0", {"192.168.1.20/24 broadcast 192.168.1.255"}},
            {asker, "eth0", {"192.168.1.7/24 broadcast 192.168.1.255"}});

    TempDir dir;
    std::string config = readFile(source + "/examples/config.yaml");
    ASSERT_FALSE(config.empty());
    dir.write("config.yaml", config);
    std::unique_ptr<TcpListener> web;  // the service `web` names: 8080
    ASSERT_TRUE(inNetns(host, [&] { web = std::make_unique<TcpListener>(8080); }));
    Process responder(programCommandInNetns(host, pelorinBinary()), dir.path());
    std::vector<std::string> report = responder.stdoutLinesUntil(std::string(50, '-') + "\n");

    std::unique_ptr<UdpClient> client;
    ASSERT_TRUE(inNetns(asker, [&] { client = std::make_unique<UdpClient>("192.168.1.20"); }));
    client->send(9999, "web");
    EXPECT_EQ(client->receive(3000ms).value_or(""), "SERVER_IP:192.168.1.20:8080");
    client->send(9999, "media-server");
    EXPECT_EQ(client->receive(500ms), std::nullopt);

    std::vector<std::string> out = responder.stdoutLines(report.size() + 1);
    EXPECT_EQ(joined(out), shownOut) << "README.md's first example of \"What it prints\" is not what pelorin prints";
    std::vector<std::string> err = responder.stderrLines(1);
    ASSERT_EQ(err.size(), 1u) << responder.stderrText();
    const std::regex stamp("^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
    EXPECT_TRUE(std::regex_search(err[0], stamp)) << err[0];
    EXPECT_TRUE(std::regex_search(shownErr, stamp)) << shownErr;
    EXPECT_EQ(std::regex_replace(err[0], stamp, ""), std::regex_replace(shownErr, stamp, ""))
        << "README.md's second example of \"What it prints\" is not what pelorin writes to standard error";
    responder.kill();
}

}  // namespace
