// The client commands that README.md, docs/ and the man pages show (a
// magic word piped by printf into nc or socat), read out of the pages and
// run through sh against the built pelorin, with the pages' host and port
// replaced by the test responder's: a page that changes is what runs. As
// root the responder and the command sit in a network namespace made here
// whose one address besides loopback is known; otherwise they use this
// host's loopback. A command whose tool is not installed is skipped.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using namespace e2e;

const std::string kSeparator = std::string(50, '-') + "\n";
const std::string kAddressLine = "   - IP: ";
constexpr const char* kKnownAddress = "198.18.0.9";

struct PageCommand {
    std::string page;  // path below the source tree
    int line = 0;      // 1-based
    std::string tool;  // "nc" or "socat"
    std::string word;  // the magic word printf sends
    std::string text;  // the command as the page shows it, roff escapes undone
    friend void PrintTo(const PageCommand& c, std::ostream* os) { *os << c.page << ":" << c.line << ": " << c.text; }
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool isManPage(const std::string& page) { return page.rfind("man/", 0) == 0; }

// A roff line as it reads once set: the escapes the pages use in commands.
std::string unroff(std::string line) {
    static const std::vector<std::pair<std::string, std::string>> escapes = {
        {"\\-", "-"}, {"\\e", "\\"}, {"\\&", ""}, {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\(ti", "~"}};
    for (const auto& [from, to] : escapes) {
        for (std::size_t at = line.find(from); at != std::string::npos; at = line.find(from, at + to.size()))
            line.replace(at, from.size(), to);
    }
    return line;
}

// The pages a user reads: README.md, the Markdown files of docs/, the man pages.
std::vector<std::string> pages() {
    std::vector<std::string> found = {"README.md"};
    for (const std::string dir : {"docs", "man"}) {
        DIR* d = ::opendir((std::string(PELORIN_SOURCE_DIR) + "/" + dir).c_str());
        if (!d) continue;
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name[0] == '.') continue;
            bool markdown = name.size() > 3 && name.compare(name.size() - 3, 3, ".md") == 0;
            bool roff = std::regex_match(name, std::regex(R"(.+\.[1-8])"));
            if ((dir == "docs" && markdown) || (dir == "man" && roff)) found.push_back(dir + "/" + name);
        }
        ::closedir(d);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Every "printf WORD | nc ..." or "printf WORD | socat ..." of the pages, in
// a code block or a code span; a shell comment after it is left out.
std::vector<PageCommand> pageCommands() {
    static const std::regex command(R"re(printf\s+('([^']*)'|"([^"]*)"|([^\s'"|`]+))\s*\|\s*(nc|socat)\s[^`#]*[^`#\s])re");
    std::vector<PageCommand> found;
    for (const std::string& page : pages()) {
        std::istringstream text(readFile(std::string(PELORIN_SOURCE_DIR) + "/" + page));
        std::string line;
        for (int number = 1; std::getline(text, line); ++number) {
            if (isManPage(page)) line = unroff(line);
            for (std::sregex_iterator m(line.begin(), line.end(), command), end; m != end; ++m) {
                std::string word = (*m)[2].matched ? (*m)[2] : (*m)[3].matched ? (*m)[3] : (*m)[4];
                found.push_back({page, number, (*m)[5], word, m->str()});
            }
        }
    }
    return found;
}

// The command with every "a.b.c.d PORT" or "a.b.c.d:PORT" of it aimed at
// 127.0.0.1 and `port`.
std::string onLoopback(const std::string& command, std::uint16_t port) {
    static const std::regex target(R"(\b\d{1,3}(\.\d{1,3}){3}([ :])\d+\b)");
    std::string aimed;
    std::size_t done = 0;
    for (std::sregex_iterator m(command.begin(), command.end(), target), end; m != end; ++m) {
        aimed += command.substr(done, static_cast<std::size_t>(m->position()) - done) + "127.0.0.1" + (*m)[2].str() +
                 std::to_string(port);
        done = static_cast<std::size_t>(m->position() + m->length());
    }
    return aimed + command.substr(done);
}

// Whether `tool` is an executable in one of PATH's folders.
bool installed(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && ::access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
    }
    return false;
}

std::string testName(const testing::TestParamInfo<PageCommand>& info) {
    std::string name = info.param.page + "_" + std::to_string(info.param.line) + "_" + info.param.tool + "_" +
                       std::to_string(info.index);
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

TEST(PageCommands, TheReadmeAndPelorin8ShowSome) {
    // Guards the pattern: when it stops finding the pages' commands, the
    // table below would run nothing.
    std::vector<PageCommand> commands = pageCommands();
    for (const std::string page : {"README.md", "man/pelorin.8"}) {
        bool shown = std::any_of(commands.begin(), commands.end(), [&](const PageCommand& c) { return c.page == page; });
        EXPECT_TRUE(shown) << page << " shows no printf | nc or printf | socat command";
    }
    for (const PageCommand& c : commands) {
        EXPECT_TRUE(std::regex_match(c.word, std::regex("[A-Za-z0-9_-]+"))) << c.page << ":" << c.line << ": " << c.word;
        EXPECT_NE(onLoopback(c.text, 1), c.text) << c.page << ":" << c.line << " names no host and port: " << c.text;
    }
}

class PageCommandTest : public testing::TestWithParam<PageCommand> {
protected:
    void SetUp() override {
        if (!installed(GetParam().tool)) {
            GTEST_SKIP() << GetParam().tool << " is not installed (Debian: "
                         << (GetParam().tool == "nc" ? "netcat-openbsd" : "socat") << ")";
        }
        if (canUseNetns()) {
            netns_ = namespaces_.add("page");
            ASSERT_EQ(sh("ip -n " + netns_ + " link add d1 type veth peer name d2"), 0);
            ASSERT_EQ(sh("ip -n " + netns_ + " addr add " + std::string(kKnownAddress) + "/24 dev d1"), 0);
            ASSERT_EQ(sh("ip -n " + netns_ + " link set d1 up"), 0);
        }
        here([&] {
            port_ = freeUdpPort();
            service_ = std::make_unique<TcpListener>();
        });
        ASSERT_TRUE(service_);
        dir_.write("config.yaml", "server_port: " + std::to_string(port_) + "\nservices:\n  " + GetParam().word +
                                      ": " + std::to_string(service_->port()) + "\n");
        responder_ = std::make_unique<Process>(
            netns_.empty() ? programCommand(pelorinBinary()) : programCommandInNetns(netns_, pelorinBinary()),
            dir_.path());
        report_ = responder_->stdoutLinesUntil(kSeparator);
        ASSERT_FALSE(report_.empty());
        ASSERT_EQ(report_.back(), kSeparator) << responder_->stderrText();
    }

    void here(const std::function<void()>& fn) {
        if (netns_.empty()) return fn();
        EXPECT_TRUE(inNetns(netns_, fn)) << "cannot enter " << netns_;
    }

    // The address a loopback sender is told: in the namespace its one
    // address; in this host's own namespace one of those the start-up
    // report lists (the interface scoring picks), or 127.0.0.1 when it
    // lists none.
    std::vector<std::string> answerAddresses() const {
        if (!netns_.empty()) return {kKnownAddress};
        std::vector<std::string> listed;
        for (const std::string& line : report_) {
            if (line.rfind(kAddressLine, 0) == 0)
                listed.push_back(line.substr(kAddressLine.size(), line.size() - kAddressLine.size() - 1));
        }
        if (listed.empty()) listed.push_back("127.0.0.1");
        return listed;
    }

    Namespaces namespaces_;  // goes last, after the responder
    std::string netns_;
    TempDir dir_;
    std::unique_ptr<TcpListener> service_;
    std::uint16_t port_ = 0;
    std::unique_ptr<Process> responder_;
    std::vector<std::string> report_;
};

TEST_P(PageCommandTest, RepliesWithTheServiceAddress) {
    const PageCommand& c = GetParam();
    std::string command = onLoopback(c.text, port_);
    ASSERT_NE(command, c.text) << "names no host and port";
    // timeout(1) ends the whole pipeline when the tool hangs.
    std::vector<std::string> argv = {"timeout", "-k", "1", "5", "sh", "-c", command};
    if (!netns_.empty()) argv.insert(argv.begin(), {"/usr/bin/env", "ip", "netns", "exec", netns_});
    Process asker(argv, dir_.path());
    std::optional<int> status = asker.wait(10000ms);
    ASSERT_TRUE(status) << command << ": still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << command << ": " << asker.stderrText();

    std::string reply = asker.stdoutText();
    std::string tail = ":" + std::to_string(service_->port());
    std::vector<std::string> expected;
    for (const std::string& address : answerAddresses()) expected.push_back("SERVER_IP:" + address + tail);
    EXPECT_NE(std::find(expected.begin(), expected.end(), reply), expected.end())
        << command << "\nprinted \"" << reply << "\"; expected " << expected.front()
        << (expected.size() > 1 ? " or another reported address" : "") << "\n"
        << asker.stderrText();
    EXPECT_EQ(responder_->stderrText(), "");
}

INSTANTIATE_TEST_SUITE_P(Pages, PageCommandTest, testing::ValuesIn(pageCommands()), testName);

}  // namespace
