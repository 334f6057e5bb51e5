// The examples as a user runs them: each against the real pelorin on
// loopback, its output read through pipes with a deadline.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using namespace e2e;
using namespace std::string_literals;

const std::string kSeparator = std::string(50, '-') + "\n";

struct Outcome {
    int status = -1;  // the exit status, or -1 when it did not end in time
    std::string out, err;
};

// Runs `command` (a shell line: stdin is the pipe it sets up, or
// /dev/null) in `cwd` and waits at most 10 s for it to end.
Outcome run(const std::string& command, const std::string& cwd) {
    Process p({"sh", "-c", command}, cwd);
    Outcome r;
    std::optional<int> status = p.wait(10000ms);
    if (status && WIFEXITED(*status)) r.status = WEXITSTATUS(*status);
    r.out = p.stdoutText();
    r.err = p.stderrText();
    if (!status) p.kill();
    return r;
}

class Examples : public testing::Test {
protected:
    void SetUp() override {
        port_ = freeUdpPort();
        dir_.write("config.yaml", "server_port: "s + std::to_string(port_) +
                                      "\nservices:\n  web: " + std::to_string(service_.port()) +
                                      "\n  gone: " + std::to_string(closed_.port()) + "\n");
        closed_.close();
        responder_ = std::make_unique<Process>(programCommand(pelorinBinary()), dir_.path());
        std::vector<std::string> report = responder_->stdoutLinesUntil(kSeparator);
        ASSERT_FALSE(report.empty());
        ASSERT_EQ(report.back(), kSeparator) << responder_->stderrText();
    }

    // "127.0.0.1:<responder's port>", a host argument of the examples.
    std::string host(const std::string& address = "127.0.0.1") const { return address + ":" + std::to_string(port_); }
    // What an answer names: some IPv4 address of this host and the port.
    std::string service() const { return R"([0-9]+\.[0-9]+\.[0-9]+\.[0-9]+:)" + std::to_string(service_.port()); }

    TempDir dir_;
    TcpListener service_;
    TcpListener closed_;  // a port that nothing listens on once it is closed
    std::uint16_t port_ = 0;
    std::unique_ptr<Process> responder_;
};

TEST_F(Examples, FindPrintsTheFirstAnswer) {
    Outcome r = run(shellLine(programCommand(EXAMPLE_FIND, {"web", host()})) + " </dev/null", dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex(service() + "\n"))) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(Examples, FindAllListsTheResponderOnceAskedOverBothFamilies) {
    Outcome r =
        run(shellLine(programCommand(EXAMPLE_FIND, {"--all", "web", host(), "[::1]:" + std::to_string(port_)})) +
                " </dev/null",
            dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    std::regex line(service() + " from (127\\.0\\.0\\.1|\\[::1\\]):" + std::to_string(port_) + "\n");
    EXPECT_TRUE(std::regex_match(r.out, line)) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(Examples, FindTellsNoAnswerAndRefusalApart) {
    // An unknown word and a service that is down both get no reply.
    for (const char* word : {"nope", "gone"}) {
        Outcome r = run(shellLine(programCommand(EXAMPLE_FIND, {word, host()})) + " </dev/null", dir_.path());
        EXPECT_EQ(r.status, 1) << word;
        EXPECT_EQ(r.out, "") << word;
        EXPECT_EQ(r.err, "find: "s + word + ": no answer\n");
    }
    // A port where no responder listens answers with ICMP port unreachable.
    Outcome r = run(
        shellLine(programCommand(EXAMPLE_FIND, {"web", "127.0.0.1:" + std::to_string(freeUdpPort())})) + " </dev/null",
        dir_.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "find: web: refused: no responder listens there\n");
}

TEST_F(Examples, FindRefusesABadHostAndAMissingWord) {
    Outcome r = run(shellLine(programCommand(EXAMPLE_FIND, {"web", "127.0.0.1:99999"})) + " </dev/null", dir_.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "find: 127.0.0.1:99999: invalid argument\n");
    r = run(shellLine(programCommand(EXAMPLE_FIND, {"--all"})) + " </dev/null", dir_.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "usage: find [--all] WORD [HOST[:PORT]...]\n");
}

TEST_F(Examples, PollLoopPrintsTheAnswersWhileServingItsInput) {
    Outcome r =
        run("printf 'one\\ntwo\\n' | " + shellLine(programCommand(EXAMPLE_POLL_LOOP, {"web", host()})), dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = splitLines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    std::regex answer(service() + " from 127\\.0\\.0\\.1:" + std::to_string(port_) + "\n");
    int answers = 0;
    std::vector<std::string> echoes;
    for (const std::string& l : lines) {
        if (std::regex_match(l, answer)) {
            ++answers;
        } else {
            echoes.push_back(l);
        }
    }
    EXPECT_EQ(answers, 1) << r.out;
    EXPECT_EQ(echoes, (std::vector<std::string>{"one\n", "two\n"}));
    EXPECT_EQ(r.err, "poll_loop: answers: 1\n");
}

TEST_F(Examples, PollLoopTellsNoAnswer) {
    Outcome r = run(shellLine(programCommand(EXAMPLE_POLL_LOOP, {"nope", host()})) + " </dev/null", dir_.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "poll_loop: nope: no answer\n");
}

TEST_F(Examples, PythonFindPrintsTheFirstAnswer) {
    if (std::string(PYTHON3).empty())
        GTEST_SKIP() << "no python3 that can load this build's library (missing, a cross or a sanitizer build)";
    if (::access(PYTHON_PACKAGE_DIR "/pelorin/__init__.py", R_OK) != 0)
        GTEST_SKIP() << "the Python module is not in this tree (" PYTHON_PACKAGE_DIR "/pelorin)";
    std::string env = "PYTHONPATH=" + shellLine({PYTHON_PACKAGE_DIR}) +
                      " LD_LIBRARY_PATH=" + shellLine({LIBPELORIN_DIR}) + " PYTHONDONTWRITEBYTECODE=1 ";
    Outcome r = run(env + shellLine({PYTHON3, EXAMPLE_FIND_PY, "web", host()}) + " </dev/null", dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex(service() + "\n"))) << r.out;
    r = run(env + shellLine({PYTHON3, EXAMPLE_FIND_PY, "nope", host()}) + " </dev/null", dir_.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "find.py: nope: no answer\n");
}

}  // namespace
