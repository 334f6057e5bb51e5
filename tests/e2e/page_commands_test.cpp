// The client commands that README.md, docs/ and the man pages show (a
// magic word piped by printf into nc or socat), read out of the pages and
// run through sh against the built pelorin, with the pages' host and port
// replaced by the test responder's: a page that changes is what runs. As
// root the responder and the command sit in a network namespace made here
// whose one address besides loopback is known; otherwise they use this
// host's loopback. The test of a tool that is not installed skips and says so.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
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
    [[maybe_unused]] friend void PrintTo(const PageCommand& c, std::ostream* os) {
        *os << c.page << ":" << c.line << ": " << c.text;
    }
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
    static const std::regex command(
        R"re(printf\s+('([^']*)'|"([^"]*)"|([^\s'"|`]+))\s*\|\s*(nc|socat)\s[^`#]*[^`#\s])re");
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

TEST(PageCommands, TheReadmeAndPelorin8ShowSome) {
    // Guards the pattern: when it stops finding the pages' commands, the
    // tests below run nothing.
    std::vector<PageCommand> commands = pageCommands();
    for (const std::string page : {"README.md", "man/pelorin.8"}) {
        bool shown =
            std::any_of(commands.begin(), commands.end(), [&](const PageCommand& c) { return c.page == page; });
        EXPECT_TRUE(shown) << page << " shows no printf | nc or printf | socat command";
    }
    for (const PageCommand& c : commands) {
        EXPECT_TRUE(std::regex_match(c.word, std::regex("[A-Za-z0-9_-]+")))
            << c.page << ":" << c.line << ": " << c.word;
        EXPECT_NE(onLoopback(c.text, 1), c.text) << c.page << ":" << c.line << " names no host and port: " << c.text;
    }
}

// One test per tool, which reads the pages when it runs: the test names do
// not depend on what the pages hold, so a page changed after the build is
// still what runs.
class PageCommandsOf : public testing::Test {
protected:
    // The pages' commands for `tool`; skips the test when the tool is not
    // installed or no page shows it.
    std::vector<PageCommand> commandsOf(const std::string& tool, const std::string& package) {
        std::vector<PageCommand> all = pageCommands(), found;
        std::copy_if(all.begin(), all.end(), std::back_inserter(found),
                     [&](const PageCommand& c) { return c.tool == tool; });
        if (found.empty()) {
            skipReason_ = "no page shows a " + tool + " command";
        } else if (!installed(tool)) {
            skipReason_ = tool + " is not installed (Debian: " + package + "); " + std::to_string(found.size()) +
                          " command(s) of the pages not run";
        }
        return found;
    }

    // Starts pelorin with each of `words` mapped to a TCP service: as root in
    // a namespace of its own with one known address, else on this host.
    void start(const std::vector<PageCommand>& commands) {
        ASSERT_NO_FATAL_FAILURE(host_.emplace("page", kKnownAddress));
        host_->here([&] {
            port_ = freeUdpPort();
            service_ = std::make_unique<TcpListener>();
        });
        ASSERT_TRUE(service_);
        std::vector<std::string> words;
        for (const PageCommand& c : commands) {
            if (std::find(words.begin(), words.end(), c.word) == words.end()) words.push_back(c.word);
        }
        std::string config = "server_port: " + std::to_string(port_) + "\nservices:\n";
        for (const std::string& word : words) config += "  " + word + ": " + std::to_string(service_->port()) + "\n";
        dir_.write("config.yaml", config);
        responder_ = std::make_unique<Process>(host_->pelorinCommand(), dir_.path());
        report_ = responder_->stdoutLinesUntil(kSeparator);
        ASSERT_FALSE(report_.empty());
        ASSERT_EQ(report_.back(), kSeparator) << responder_->stderrText();
    }

    // The replies a loopback sender may get: in the namespace the one that
    // names its address; in this host's own namespace one naming an address
    // that the start-up report lists (the interface scoring picks), or
    // 127.0.0.1 when it lists none.
    std::vector<std::string> expectedReplies() const {
        std::vector<std::string> addresses;
        if (host_->known()) addresses.push_back(kKnownAddress);
        for (const std::string& line : report_) {
            if (!host_->known() && line.rfind(kAddressLine, 0) == 0)
                addresses.push_back(line.substr(kAddressLine.size(), line.size() - kAddressLine.size() - 1));
        }
        if (addresses.empty()) addresses.push_back("127.0.0.1");
        std::vector<std::string> replies;
        for (const std::string& a : addresses)
            replies.push_back("SERVER_IP:" + a + ":" + std::to_string(service_->port()));
        return replies;
    }

    // Runs `c` through sh where the responder runs and checks what it printed.
    void runCommand(const PageCommand& c) {
        SCOPED_TRACE(c.page + ":" + std::to_string(c.line) + ": " + c.text);
        std::string command = onLoopback(c.text, port_);
        ASSERT_NE(command, c.text) << "names no host and port";
        // timeout(1) ends the whole pipeline when the tool hangs.
        Process asker(host_->commandHere({"timeout", "-k", "1", "5", "sh", "-c", command}), dir_.path());
        std::optional<int> status = asker.wait(10000ms);
        ASSERT_TRUE(status) << command << ": still running";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << command << ": " << asker.stderrText();

        std::string reply = asker.stdoutText();
        std::vector<std::string> expected = expectedReplies();
        EXPECT_NE(std::find(expected.begin(), expected.end(), reply), expected.end())
            << command << "\nprinted \"" << reply << "\"; expected " << expected.front()
            << (expected.size() > 1 ? " or another reported address" : "") << "\n"
            << asker.stderrText();
    }

    std::string skipReason_;
    std::optional<ResponderHost> host_;  // goes last, after the responder
    TempDir dir_;
    std::unique_ptr<TcpListener> service_;
    std::uint16_t port_ = 0;
    std::unique_ptr<Process> responder_;
    std::vector<std::string> report_;
};

TEST_F(PageCommandsOf, NetcatRepliesWithTheServiceAddress) {
    std::vector<PageCommand> commands = commandsOf("nc", "netcat-openbsd");
    if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    ASSERT_NO_FATAL_FAILURE(start(commands));
    for (const PageCommand& c : commands) runCommand(c);
    EXPECT_EQ(responder_->stderrText(), "");
}

TEST_F(PageCommandsOf, SocatRepliesWithTheServiceAddress) {
    std::vector<PageCommand> commands = commandsOf("socat", "socat");
    if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    ASSERT_NO_FATAL_FAILURE(start(commands));
    for (const PageCommand& c : commands) runCommand(c);
    EXPECT_EQ(responder_->stderrText(), "");
}

}  // namespace
