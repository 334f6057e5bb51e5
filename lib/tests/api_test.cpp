// libpelorin through its C calls, linked as the shared library: against the
// real pelorin on loopback, against fake responders that answer what a test
// wants, and by broadcast inside network namespaces that the test makes.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "pelorin.h"

namespace {

using namespace e2e;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

const std::string kSeparator = std::string(50, '-') + "\n";

Millis since(Clock::time_point start) { return std::chrono::duration_cast<Millis>(Clock::now() - start); }

// Options that free themselves.
struct Options {
    Options() : p(pelorin_options_new()) {}
    ~Options() { pelorin_options_free(p); }
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
    pelorin_options* p;
};

// An answer as a test keeps it, past its callback.
struct Seen {
    std::string address;
    unsigned port = 0;
    std::string responder;
    unsigned responderPort = 0;
    unsigned flags = 0;
    friend bool operator<(const Seen& a, const Seen& b) { return a.address < b.address; }
};

int collect(const pelorin_answer* answer, void* user) {
    static_cast<std::vector<Seen>*>(user)->push_back(
        {answer->address, answer->port, answer->responder, answer->responder_port, answer->flags});
    return 0;
}

// A UDP socket on 127.0.0.1 that answers each question with the texts a
// test gives, on a thread of its own, until it goes.
class FakeResponder {
public:
    /// How it listens and answers.
    struct Setup {
        /// The address it listens on (and answers from): 127.0.0.1 unless
        /// `any` (0.0.0.0, on `port`).
        bool any = false;
        std::uint16_t port = 0;
        /// Answers from another socket, on 127.0.0.2: not the address asked.
        bool fromElsewhere = false;
    };

    explicit FakeResponder(std::vector<std::string> replies) : FakeResponder(std::move(replies), Setup{}) {}
    FakeResponder(std::vector<std::string> replies, Setup setup) : replies_(std::move(replies)) {
        fd_ = bound(setup.any ? INADDR_ANY : INADDR_LOOPBACK, setup.port);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        answerFd_ = setup.fromElsewhere ? bound(INADDR_LOOPBACK + 1, 0) : fd_;
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeResponder() {
        stop_ = true;
        thread_.join();
        if (answerFd_ != fd_) ::close(answerFd_);
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    int questions() const { return questions_; }

private:
    static int bound(std::uint32_t address, std::uint16_t port) {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(address);
        a.sin_port = htons(port);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        return fd;
    }

    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1) continue;
            char buffer[2048];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            if (::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length) < 0) continue;
            ++questions_;
            for (const std::string& reply : replies_) {
                ::sendto(answerFd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
            }
        }
    }

    std::vector<std::string> replies_;
    int fd_ = -1;
    int answerFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> questions_{0};
    std::thread thread_;
};

// The real pelorin on a free loopback port, with the service "web".
class LibLoopback : public testing::Test {
protected:
    void SetUp() override {
        port_ = freeUdpPort();
        dir_.write("config.yaml", "server_port: "s + std::to_string(port_) +
                                      "\nservices:\n  web: " + std::to_string(service_.port()) + "\n");
        responder_ = std::make_unique<Process>(programCommand(pelorinBinary()), dir_.path());
        std::vector<std::string> report = responder_->stdoutLinesUntil(kSeparator);
        ASSERT_FALSE(report.empty());
        ASSERT_EQ(report.back(), kSeparator) << responder_->stderrText();
        ASSERT_EQ(pelorin_options_set_port(options_.p, port_), PELORIN_OK);
    }

    TempDir dir_;
    TcpListener service_;
    std::uint16_t port_ = 0;
    std::unique_ptr<Process> responder_;
    Options options_;
};

TEST_F(LibLoopback, FindGivesTheAddressAndPortOverEitherFamily) {
    for (const char* host : {"127.0.0.1", "::1", "localhost"}) {
        Options options;
        pelorin_options_set_port(options.p, port_);
        pelorin_options_set_timeout_ms(options.p, 20000);
        ASSERT_EQ(pelorin_options_add_host(options.p, host, 0), PELORIN_OK);
        char address[PELORIN_ADDRESS_SIZE] = "x";
        unsigned port = 0;
        auto start = Clock::now();
        EXPECT_EQ(pelorin_find("web", options.p, address, sizeof address, &port), PELORIN_OK) << host;
        // The first answer ends the ask; it does not wait for the timeout
        // (bounds far apart, so a loaded machine or valgrind cannot blur them).
        EXPECT_LT(since(start), 10000ms) << host;
        EXPECT_TRUE(std::regex_match(address, std::regex(R"([0-9]+\.[0-9]+\.[0-9]+\.[0-9]+)"))) << address;
        EXPECT_EQ(port, service_.port()) << host;
    }
}

TEST_F(LibLoopback, FindAllTellsTheResponderOnceOverSeveralTries) {
    pelorin_options_add_host(options_.p, "127.0.0.1", 0);
    pelorin_options_set_tries(options_.p, 3);
    pelorin_options_set_timeout_ms(options_.p, 600);
    std::vector<Seen> seen;
    std::uint64_t dropped = 99;
    auto start = Clock::now();
    EXPECT_EQ(pelorin_find_all_dropped("web", options_.p, collect, &seen, &dropped), PELORIN_OK);
    // Asking for every responder takes the whole timeout.
    EXPECT_GE(since(start), 600ms);
    EXPECT_LT(since(start), 10000ms);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].port, service_.port());
    EXPECT_EQ(seen[0].responder, "127.0.0.1");
    EXPECT_EQ(seen[0].responderPort, port_);
    EXPECT_EQ(seen[0].flags, PELORIN_ON_SUBNET);
    EXPECT_EQ(dropped, 0u);
}

TEST_F(LibLoopback, AnUnknownWordIsNoAnswerAfterTheTimeout) {
    pelorin_options_add_host(options_.p, "127.0.0.1", 0);
    pelorin_options_set_timeout_ms(options_.p, 400);
    char address[PELORIN_ADDRESS_SIZE];
    auto start = Clock::now();
    EXPECT_EQ(pelorin_find("nosuchservice", options_.p, address, sizeof address, nullptr), PELORIN_E_NO_ANSWER);
    EXPECT_GE(since(start), 400ms);
    EXPECT_LT(since(start), 10000ms);
    EXPECT_STREQ(address, "");
}

// The ask under the caller's own poll(): its sockets, its times, its steps.
TEST_F(LibLoopback, AnAskRunsUnderTheCallersPoll) {
    pelorin_options_add_host(options_.p, "127.0.0.1", 0);
    pelorin_options_add_host(options_.p, "::1", 0);
    pelorin_options_set_timeout_ms(options_.p, 500);
    pelorin_ask* ask = nullptr;
    ASSERT_EQ(pelorin_ask_start("web", options_.p, &ask), PELORIN_OK);
    ASSERT_NE(ask, nullptr);
    // The ask holds what it needs: the options may go at once.
    pelorin_options_free(options_.p);
    options_.p = nullptr;
    EXPECT_EQ(pelorin_ask_sockets(ask, nullptr, 0), 2u);
    EXPECT_EQ(pelorin_ask_result(ask), 1);
    std::vector<Seen> seen;
    int result = 1, steps = 0;
    auto start = Clock::now();
    while (result == 1 && steps < 1000) {
        pelorin_socket sockets[4];
        std::size_t n = pelorin_ask_sockets(ask, sockets, 4);
        ASSERT_LE(n, 4u);
        std::vector<pollfd> polled;
        for (std::size_t i = 0; i < n; ++i) polled.push_back({sockets[i], POLLIN, 0});
        int timeout = pelorin_ask_timeout_ms(ask);
        ASSERT_GE(timeout, 0);
        ASSERT_LE(timeout, 500);
        ::poll(polled.data(), polled.size(), timeout);
        result = pelorin_ask_step(ask, collect, &seen);
        ++steps;
    }
    EXPECT_EQ(result, PELORIN_OK);
    EXPECT_GE(since(start), 450ms);
    EXPECT_LT(steps, 50) << "the ask kept the loop busy";
    // The one responder asked at two addresses is told once.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].port, service_.port());
    EXPECT_EQ(pelorin_ask_answers(ask), 1u);
    // Once done: no sockets, no time, the same result again.
    EXPECT_EQ(pelorin_ask_sockets(ask, nullptr, 0), 0u);
    EXPECT_EQ(pelorin_ask_timeout_ms(ask), -1);
    EXPECT_EQ(pelorin_ask_step(ask, collect, &seen), PELORIN_OK);
    EXPECT_EQ(pelorin_ask_result(ask), PELORIN_OK);
    EXPECT_EQ(seen.size(), 1u);
    unsigned asked = 0;
    EXPECT_EQ(pelorin_ask_refused(ask, &asked), 0u);
    EXPECT_EQ(asked, 2u);
    EXPECT_EQ(pelorin_ask_dropped(ask), 0u);
    pelorin_ask_free(ask);
}

TEST_F(LibLoopback, AnAskForTheFirstAnswerEndsWithIt) {
    pelorin_options_add_host(options_.p, "127.0.0.1", 0);
    pelorin_options_set_timeout_ms(options_.p, 20000);
    pelorin_options_set_first(options_.p, 1);
    pelorin_ask* ask = nullptr;
    ASSERT_EQ(pelorin_ask_start("web", options_.p, &ask), PELORIN_OK);
    std::vector<Seen> seen;
    int result = 1;
    auto start = Clock::now();
    for (int steps = 0; result == 1 && steps < 1000; ++steps) {
        pelorin_socket socket;
        pollfd p{-1, POLLIN, 0};
        if (pelorin_ask_sockets(ask, &socket, 1) == 1) p.fd = socket;
        ::poll(&p, 1, pelorin_ask_timeout_ms(ask));
        result = pelorin_ask_step(ask, collect, &seen);
    }
    EXPECT_EQ(result, PELORIN_OK);
    EXPECT_LT(since(start), 10000ms);
    EXPECT_EQ(seen.size(), 1u);
    pelorin_ask_free(ask);
}

// Distinct asks on distinct threads at once, each with its own options.
TEST_F(LibLoopback, AsksOnSeveralThreadsAtOnce) {
    constexpr int kThreads = 4;
    std::vector<int> results(kThreads, 1);
    std::vector<unsigned> ports(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            Options options;
            pelorin_options_set_port(options.p, port_);
            pelorin_options_add_host(options.p, i % 2 == 0 ? "127.0.0.1" : "::1", 0);
            char address[PELORIN_ADDRESS_SIZE];
            results[static_cast<std::size_t>(i)] =
                pelorin_find("web", options.p, address, sizeof address, &ports[static_cast<std::size_t>(i)]);
        });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[static_cast<std::size_t>(i)], PELORIN_OK) << i;
        EXPECT_EQ(ports[static_cast<std::size_t>(i)], service_.port()) << i;
    }
}

// A host asked by unicast is heard only from the address asked: a reply
// from another address of the same host is not believed.
TEST(LibReplies, AReplyFromAnotherAddressIsNotHeard) {
    FakeResponder fake({"SERVER_IP:192.0.2.7:22"}, {.fromElsewhere = true});
    Options options;
    pelorin_options_set_port(options.p, fake.port());
    pelorin_options_set_timeout_ms(options.p, 300);
    pelorin_options_add_host(options.p, "127.0.0.1", 0);
    char address[PELORIN_ADDRESS_SIZE];
    EXPECT_EQ(pelorin_find("web", options.p, address, sizeof address, nullptr), PELORIN_E_NO_ANSWER);
    EXPECT_GE(fake.questions(), 1);
}

// A host where nothing listens answers with ICMP port unreachable: that is
// told as soon as it comes, not at the timeout.
TEST(LibRefused, EveryHostRefusingIsToldAtOnce) {
    std::uint16_t port = freeUdpPort();
    Options options;
    pelorin_options_set_port(options.p, port);
    pelorin_options_set_timeout_ms(options.p, 20000);
    pelorin_options_add_host(options.p, "127.0.0.1", 0);
    pelorin_options_add_host(options.p, "::1", 0);
    char address[PELORIN_ADDRESS_SIZE];
    auto start = Clock::now();
    EXPECT_EQ(pelorin_find("web", options.p, address, sizeof address, nullptr), PELORIN_E_REFUSED);
    EXPECT_LT(since(start), 10000ms);
    std::vector<Seen> seen;
    EXPECT_EQ(pelorin_find_all("web", options.p, collect, &seen), PELORIN_E_REFUSED);
    EXPECT_TRUE(seen.empty());
}

// One refusing host beside one silent: no answer, after the timeout.
TEST(LibRefused, ARefusalBesideASilentHostIsNoAnswer) {
    FakeResponder silent({});
    Options options;
    pelorin_options_set_timeout_ms(options.p, 500);
    pelorin_options_add_host(options.p, ("127.0.0.1:"s + std::to_string(freeUdpPort())).c_str(), 0);
    pelorin_options_add_host(options.p, ("127.0.0.1:"s + std::to_string(silent.port())).c_str(), 0);
    pelorin_ask* ask = nullptr;
    ASSERT_EQ(pelorin_ask_start("web", options.p, &ask), PELORIN_OK);
    int result = 1;
    auto start = Clock::now();
    for (int steps = 0; result == 1 && steps < 1000; ++steps) {
        pelorin_socket sockets[2];
        std::size_t n = std::min<std::size_t>(pelorin_ask_sockets(ask, sockets, 2), 2);
        pollfd p[2] = {{n > 0 ? sockets[0] : -1, POLLIN, 0}, {n > 1 ? sockets[1] : -1, POLLIN, 0}};
        ::poll(p, 2, pelorin_ask_timeout_ms(ask));
        result = pelorin_ask_step(ask, nullptr, nullptr);
    }
    EXPECT_EQ(result, PELORIN_E_NO_ANSWER);
    EXPECT_GE(since(start), 400ms);
    unsigned asked = 0;
    EXPECT_EQ(pelorin_ask_refused(ask, &asked), 1u);
    EXPECT_EQ(asked, 2u);
    pelorin_ask_free(ask);
}

// Only real answers count: datagrams that are no reply, or that announce
// nothing one can connect to, are passed over, and what follows is taken.
TEST(LibReplies, OnlyUsableRepliesAreAnswers) {
    struct Case {
        std::vector<std::string> replies;
        int result;
        std::vector<std::string> answers;
    };
    const Case cases[] = {
        {{"hello", "SERVER_IP:0.0.0.0:80", "SERVER_IP:224.0.0.1:80", "SERVER_IP:192.0.2.7:0",
          "SERVER_IP:192.0.2.7:80\n", "SERVER_IP:192.0.2.07:80"},
         PELORIN_E_NO_ANSWER,
         {}},
        {{"junk", "SERVER_IP:192.0.2.7:8080"}, PELORIN_OK, {"192.0.2.7:8080"}},
        // Two services from one responder are two answers, each once.
        {{"SERVER_IP:192.0.2.7:1", "SERVER_IP:192.0.2.8:2", "SERVER_IP:192.0.2.7:1"},
         PELORIN_OK,
         {"192.0.2.7:1", "192.0.2.8:2"}},
    };
    for (const Case& c : cases) {
        FakeResponder fake(c.replies);
        Options options;
        pelorin_options_set_port(options.p, fake.port());
        pelorin_options_set_timeout_ms(options.p, 300);
        pelorin_options_set_tries(options.p, 1);
        pelorin_options_add_host(options.p, "127.0.0.1", 0);
        std::vector<Seen> seen;
        EXPECT_EQ(pelorin_find_all("web", options.p, collect, &seen), c.result) << c.replies[0];
        std::vector<std::string> answers;
        for (const Seen& s : seen) answers.push_back(s.address + ":" + std::to_string(s.port));
        EXPECT_EQ(answers, c.answers) << c.replies[0];
    }
}

TEST(LibReplies, TheCallbackEndsTheAsk) {
    FakeResponder fake({"SERVER_IP:192.0.2.7:1", "SERVER_IP:192.0.2.8:2"});
    Options options;
    pelorin_options_set_port(options.p, fake.port());
    pelorin_options_set_timeout_ms(options.p, 20000);
    pelorin_options_add_host(options.p, "127.0.0.1", 0);
    int calls = 0;
    auto start = Clock::now();
    EXPECT_EQ(pelorin_find_all(
                  "web", options.p,
                  [](const pelorin_answer*, void* user) {
                      ++*static_cast<int*>(user);
                      return 1;
                  },
                  &calls),
              PELORIN_OK);
    EXPECT_EQ(calls, 1);
    EXPECT_LT(since(start), 10000ms);
}

// The tries go out spread over the timeout while no answer has come.
TEST(LibReplies, TriesAreSpreadOverTheTimeout) {
    FakeResponder silent({});
    Options options;
    pelorin_options_set_port(options.p, silent.port());
    pelorin_options_set_timeout_ms(options.p, 600);
    pelorin_options_set_tries(options.p, 3);
    pelorin_options_add_host(options.p, "127.0.0.1", 0);
    char address[PELORIN_ADDRESS_SIZE];
    EXPECT_EQ(pelorin_find("web", options.p, address, sizeof address, nullptr), PELORIN_E_NO_ANSWER);
    EXPECT_EQ(silent.questions(), 3);
}

TEST(LibArguments, BadValuesAreRefusedAndNothingIsSent) {
    Options options;
    pelorin_options* o = options.p;
    ASSERT_NE(o, nullptr);
    char address[PELORIN_ADDRESS_SIZE];
    unsigned port = 7;
    pelorin_ask* ask = reinterpret_cast<pelorin_ask*>(&port);
    const std::string longWord(PELORIN_MAX_WORD + 1, 'w');
    struct Case {
        const char* what;
        int result;
    };
    const Case cases[] = {
        {"port 0", pelorin_options_set_port(o, 0)},
        {"port 65536", pelorin_options_set_port(o, 65536)},
        {"timeout 0", pelorin_options_set_timeout_ms(o, 0)},
        {"timeout over an hour", pelorin_options_set_timeout_ms(o, 3600001)},
        {"tries 0", pelorin_options_set_tries(o, 0)},
        {"tries 11", pelorin_options_set_tries(o, 11)},
        {"family 5", pelorin_options_set_family(o, 5)},
        {"family 64", pelorin_options_set_family(o, 64)},
        {"source port 65536", pelorin_options_set_source_port(o, 65536)},
        {"host NULL", pelorin_options_add_host(o, nullptr, 0)},
        {"host empty", pelorin_options_add_host(o, "", 0)},
        {"host port 0", pelorin_options_add_host(o, "192.0.2.7:0", 0)},
        {"host port 65536", pelorin_options_add_host(o, "192.0.2.7:65536", 0)},
        {"host bracket open", pelorin_options_add_host(o, "[::1", 0)},
        {"host empty port", pelorin_options_add_host(o, "192.0.2.7:", 0)},
        {"interface of 16 bytes", pelorin_options_set_interface(o, "abcdefghijklmnop")},
        {"NULL options port", pelorin_options_set_port(nullptr, 9999)},
        {"NULL options timeout", pelorin_options_set_timeout_ms(nullptr, 10)},
        {"NULL options tries", pelorin_options_set_tries(nullptr, 1)},
        {"NULL options family", pelorin_options_set_family(nullptr, 4)},
        {"NULL options interface", pelorin_options_set_interface(nullptr, "lo")},
        {"NULL options first", pelorin_options_set_first(nullptr, 1)},
        {"NULL options source port", pelorin_options_set_source_port(nullptr, 1)},
        {"find NULL word", pelorin_find(nullptr, o, address, sizeof address, &port)},
        {"find empty word", pelorin_find("", o, address, sizeof address, &port)},
        {"find long word", pelorin_find(longWord.c_str(), o, address, sizeof address, &port)},
        {"find NULL address", pelorin_find("web", o, nullptr, 16, &port)},
        {"find small buffer", pelorin_find("web", o, address, PELORIN_ADDRESS_SIZE - 1, &port)},
        {"find_all NULL fn", pelorin_find_all("web", o, nullptr, nullptr)},
        {"find_all NULL word", pelorin_find_all(nullptr, o, collect, nullptr)},
        {"find_all_dropped NULL fn", pelorin_find_all_dropped("web", o, nullptr, nullptr, nullptr)},
        {"start NULL ask", pelorin_ask_start("web", o, nullptr)},
        {"start long word", pelorin_ask_start(longWord.c_str(), o, &ask)},
        {"step NULL", pelorin_ask_step(nullptr, collect, nullptr)},
        {"result NULL", pelorin_ask_result(nullptr)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, PELORIN_E_ARGUMENT) << c.what;
    EXPECT_EQ(ask, nullptr) << "a failed start leaves no ask";
    EXPECT_EQ(port, 7u) << "a failed find leaves the port alone";
    // The NULL handles the other calls take.
    EXPECT_EQ(pelorin_ask_sockets(nullptr, nullptr, 0), 0u);
    EXPECT_EQ(pelorin_ask_timeout_ms(nullptr), -1);
    EXPECT_EQ(pelorin_ask_answers(nullptr), 0u);
    EXPECT_EQ(pelorin_ask_dropped(nullptr), 0u);
    EXPECT_EQ(pelorin_ask_refused(nullptr, nullptr), 0u);
    pelorin_ask_free(nullptr);
    pelorin_options_free(nullptr);

    // The bounds themselves are taken.
    const Case good[] = {
        {"port 1", pelorin_options_set_port(o, 1)},
        {"port 65535", pelorin_options_set_port(o, 65535)},
        {"timeout 1", pelorin_options_set_timeout_ms(o, 1)},
        {"timeout an hour", pelorin_options_set_timeout_ms(o, 3600000)},
        {"tries 1", pelorin_options_set_tries(o, 1)},
        {"tries 10", pelorin_options_set_tries(o, 10)},
        {"family 0", pelorin_options_set_family(o, 0)},
        {"family 4", pelorin_options_set_family(o, 4)},
        {"family 6", pelorin_options_set_family(o, 6)},
        {"family 46", pelorin_options_set_family(o, 46)},
        {"source port 0", pelorin_options_set_source_port(o, 0)},
        {"interface of 15 bytes", pelorin_options_set_interface(o, "abcdefghijklmno")},
        {"interface NULL", pelorin_options_set_interface(o, nullptr)},
        {"host [v6]:port", pelorin_options_add_host(o, "[fe80::1%lo]:9", 0)},
        {"host bare v6", pelorin_options_add_host(o, "fe80::1", 1)},
    };
    for (const Case& c : good) EXPECT_EQ(c.result, PELORIN_OK) << c.what;
}

TEST(LibArguments, TheLongestWordGoesOutWhole) {
    FakeResponder fake({});
    Options options;
    pelorin_options_set_port(options.p, fake.port());
    pelorin_options_set_timeout_ms(options.p, 100);
    pelorin_options_set_tries(options.p, 1);
    pelorin_options_add_host(options.p, "127.0.0.1", 0);
    const std::string word(PELORIN_MAX_WORD, 'w');
    char address[PELORIN_ADDRESS_SIZE];
    EXPECT_EQ(pelorin_find(word.c_str(), options.p, address, sizeof address, nullptr), PELORIN_E_NO_ANSWER);
    EXPECT_EQ(fake.questions(), 1);
}

TEST(LibArguments, HostsAreBounded) {
    Options options;
    for (int i = 0; i < PELORIN_MAX_HOSTS; ++i) {
        ASSERT_EQ(pelorin_options_add_host(options.p, "192.0.2.7", 0), PELORIN_OK) << i;
    }
    EXPECT_EQ(pelorin_options_add_host(options.p, "192.0.2.7", 0), PELORIN_E_ARGUMENT);
}

TEST(LibArguments, AHostThatCannotBeResolvedIsNotSent) {
    Options options;
    pelorin_options_add_host(options.p, "no-such-host.invalid", 0);
    char address[PELORIN_ADDRESS_SIZE];
    EXPECT_EQ(pelorin_find("web", options.p, address, sizeof address, nullptr), PELORIN_E_NOT_SENT);
    pelorin_ask* ask = reinterpret_cast<pelorin_ask*>(address);
    EXPECT_EQ(pelorin_ask_start("web", options.p, &ask), PELORIN_E_NOT_SENT);
    EXPECT_EQ(ask, nullptr);
}

TEST(LibResults, EveryCodeHasItsOwnText) {
    const int codes[] = {PELORIN_OK,         PELORIN_E_NO_ANSWER, PELORIN_E_REFUSED, PELORIN_E_NOT_SENT,
                         PELORIN_E_ARGUMENT, PELORIN_E_SYSTEM,    PELORIN_E_MEMORY};
    std::vector<std::string> texts;
    for (int code : codes) {
        ASSERT_NE(pelorin_strerror(code), nullptr);
        texts.push_back(pelorin_strerror(code));
        EXPECT_FALSE(texts.back().empty());
    }
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end());
    EXPECT_STREQ(pelorin_strerror(-100), "unknown result");
    EXPECT_STREQ(pelorin_strerror(1), "unknown result");
    EXPECT_STREQ(pelorin_version(), PELORIN_VERSION);
}

void run(const std::string& command) { ASSERT_EQ(sh(command), 0) << command; }

// Broadcasts, in namespaces only: an asker with two links, each to its own
// subnet with one responder (198.18.1.0/24 and 198.18.2.0/24), and a lone
// namespace with loopback only.
class LibBroadcast : public testing::Test {
protected:
    void SetUp() override {
        if (!canUseNetns()) GTEST_SKIP() << "needs root and `ip netns` to create network namespaces";
        asker_ = namespaces_.add("libasker");
        for (int i = 1; i <= 2; ++i) {
            std::string r = namespaces_.add("libr"s + std::to_string(i));
            std::string net = "198.18."s + std::to_string(i) + ".";
            std::string e = "e"s + std::to_string(i);
            run("ip -n " + asker_ + " link add " + e + " type veth peer name eth0 netns " + r);
            run("ip -n " + asker_ + " addr add " + net + "2/24 brd + dev " + e);
            run("ip -n " + r + " addr add " + net + "1/24 brd + dev eth0");
            run("ip -n " + asker_ + " link set " + e + " up");
            run("ip -n " + r + " link set eth0 up");
            responders_.push_back(r);
            startResponder(r);
        }
        run("ip -n " + asker_ + " route add default dev e1");
    }

    void startResponder(const std::string& netns) {
        std::unique_ptr<TcpListener> service;
        ASSERT_TRUE(inNetns(netns, [&] { service = std::make_unique<TcpListener>(); }));
        auto dir = std::make_unique<TempDir>();
        std::vector<std::string> report;
        std::unique_ptr<Process> p = startInNetns(netns, *dir, 9999, service->port(), report);
        ASSERT_FALSE(report.empty());
        ASSERT_EQ(report.back(), kSeparator) << p->stderrText();
        services_.push_back(std::move(service));
        dirs_.push_back(std::move(dir));
        processes_.push_back(std::move(p));
    }

    Namespaces namespaces_;  // deleted last, after the processes below
    std::string asker_;
    std::vector<std::string> responders_;
    std::vector<std::unique_ptr<TcpListener>> services_;
    std::vector<std::unique_ptr<TempDir>> dirs_;
    std::vector<std::unique_ptr<Process>> processes_;
};

TEST_F(LibBroadcast, FindAllListsEveryResponderOnce) {
    std::vector<Seen> seen;
    int result = 0;
    ASSERT_TRUE(inNetns(asker_, [&] {
        Options options;
        pelorin_options_set_family(options.p, 4);
        pelorin_options_set_timeout_ms(options.p, 1000);
        result = pelorin_find_all("web", options.p, collect, &seen);
    }));
    EXPECT_EQ(result, PELORIN_OK);
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(seen.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        std::string address = "198.18."s + std::to_string(i + 1) + ".1";
        EXPECT_EQ(seen[i].address, address);
        EXPECT_EQ(seen[i].port, services_[i]->port());
        EXPECT_EQ(seen[i].responder, address);
        EXPECT_EQ(seen[i].responderPort, 9999u);
        EXPECT_EQ(seen[i].flags, PELORIN_ON_SUBNET);
    }
}

TEST_F(LibBroadcast, FindTakesTheFirstAndOneInterfaceAsksOneLink) {
    for (int link = 1; link <= 2; ++link) {
        int result = 0;
        char address[PELORIN_ADDRESS_SIZE] = "";
        unsigned port = 0;
        ASSERT_TRUE(inNetns(asker_, [&] {
            Options options;
            pelorin_options_set_interface(options.p, ("e"s + std::to_string(link)).c_str());
            pelorin_options_set_timeout_ms(options.p, 3000);
            result = pelorin_find("web", options.p, address, sizeof address, &port);
        }));
        EXPECT_EQ(result, PELORIN_OK);
        EXPECT_EQ(address, "198.18."s + std::to_string(link) + ".1");
        EXPECT_EQ(port, services_[static_cast<std::size_t>(link - 1)]->port());
    }
}

// A responder on another host that announces a loopback address (it has no
// usable IPv4 address): find_all tells it, flagged; find passes it over.
TEST_F(LibBroadcast, ALoopbackAddressOfAnotherHostIsFlaggedAndNotFound) {
    std::unique_ptr<FakeResponder> fake;
    // The fake listens in r1's namespace, beside pelorin, on a port of its own.
    ASSERT_TRUE(inNetns(responders_[0], [&] {
        fake = std::make_unique<FakeResponder>(std::vector<std::string>{"SERVER_IP:127.0.0.1:22"},
                                               FakeResponder::Setup{.any = true, .port = 9000});
    }));
    std::vector<Seen> seen;
    int all = 0, first = 0;
    ASSERT_TRUE(inNetns(asker_, [&] {
        Options options;
        pelorin_options_set_timeout_ms(options.p, 400);
        pelorin_options_add_host(options.p, "198.18.1.1:9000", 0);
        all = pelorin_find_all("web", options.p, collect, &seen);
        char address[PELORIN_ADDRESS_SIZE];
        first = pelorin_find("web", options.p, address, sizeof address, nullptr);
    }));
    EXPECT_EQ(all, PELORIN_OK);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].address, "127.0.0.1");
    EXPECT_EQ(seen[0].responder, "198.18.1.1");
    EXPECT_EQ(seen[0].flags, PELORIN_FOREIGN_LOOPBACK);
    EXPECT_EQ(first, PELORIN_E_NO_ANSWER);
}

TEST_F(LibBroadcast, NowhereToBroadcastIsNotSent) {
    std::string lone = namespaces_.add("liblone");
    for (const char* interface : {"", "nosuch0"}) {
        int result = 0;
        ASSERT_TRUE(inNetns(*interface == '\0' ? lone : asker_, [&] {
            Options options;
            pelorin_options_set_interface(options.p, interface);
            std::vector<Seen> seen;
            result = pelorin_find_all("web", options.p, collect, &seen);
        }));
        EXPECT_EQ(result, PELORIN_E_NOT_SENT) << interface;
    }
}

}  // namespace
