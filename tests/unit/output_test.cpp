#include "output.h"
#include "core/text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <regex>
#include <string>
#include <string_view>

namespace {

TEST(FormatInt, Samples) {
    const struct {
        long long value;
        std::string_view want;
    } cases[] = {
        {0, "0"},
        {7, "7"},
        {-1, "-1"},
        {65535, "65535"},
        {70000, "70000"},
        {LLONG_MAX, "9223372036854775807"},
        {LLONG_MIN, "-9223372036854775808"},
    };
    for (const auto& c : cases) {
        char out[24];
        EXPECT_EQ(std::string_view(out, formatInt(c.value, out)), c.want);
    }
}

TEST(FormatLogStamp, ZeroPaddedTwentyFourHour) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 3;
    t.tm_sec = 9;
    char out[32];
    EXPECT_EQ(std::string_view(out, formatLogStamp(t, out)), "2026/01/05 07:03:09 ");
    t.tm_hour = 23;
    t.tm_mon = 11;
    t.tm_mday = 31;
    EXPECT_EQ(std::string_view(out, formatLogStamp(t, out)), "2026/12/31 23:03:09 ");
}

TEST(LineBuffer, DropsWhatDoesNotFit) {
    LineBuffer<8> b;
    b << "abc" << 12345LL << "xyz";
    EXPECT_EQ(b.view(), "abc12345");
}

// What `write` puts on file descriptor `fd`, read back through a pipe
// that stands in for it meanwhile.
template <typename Write>
std::string caught(int fd, Write write) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return "(no pipe)";
    std::fflush(nullptr);  // nothing the test framework holds goes into the pipe
    int saved = ::dup(fd);
    ::dup2(pipeEnds[1], fd);
    ::close(pipeEnds[1]);
    write();
    ::dup2(saved, fd);
    ::close(saved);
    std::string bytes;
    char chunk[4096];
    for (ssize_t n; (n = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0;)
        bytes.append(chunk, static_cast<std::size_t>(n));
    ::close(pipeEnds[0]);
    return bytes;
}

// A log line is its 20-byte stamp, the message and one line feed, whole
// whatever its length: the lines up to 4096 bytes are formed on the stack,
// longer ones on the heap.
TEST(WriteLog, StampMessageAndOneLineFeed) {
    const std::size_t stack = 4096 - 20;  // the longest message with its line feed formed on the stack
    const struct {
        const char* name;
        std::string message;
        std::string want;
    } cases[] = {
        {"short", "x", "x\n"},
        {"own line feed", "x\n", "x\n"},
        {"empty", "", "\n"},
        {"line feed only", "\n", "\n"},
        {"stack, line feed added", std::string(stack - 1, 'a'), std::string(stack - 1, 'a') + "\n"},
        {"stack, own line feed", std::string(stack - 1, 'a') + "\n", std::string(stack - 1, 'a') + "\n"},
        {"heap, line feed added", std::string(stack, 'b'), std::string(stack, 'b') + "\n"},
        {"heap, own line feed", std::string(stack, 'b') + "\n", std::string(stack, 'b') + "\n"},
        {"long report", std::string(10000, 'c'), std::string(10000, 'c') + "\n"},
    };
    const std::regex stamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    for (const auto& c : cases) {
        std::string line = caught(STDERR_FILENO, [&] { writeLog(c.message); });
        ASSERT_GE(line.size(), 20u) << c.name;
        EXPECT_TRUE(std::regex_match(line.substr(0, 20), stamp)) << c.name << ": " << line.substr(0, 20);
        EXPECT_EQ(line.substr(20), c.want) << c.name;
    }
}

TEST(WriteConsole, TheLineAsItStands) {
    for (const std::string& line : {std::string("📡 a line\n"), std::string("no line feed"), std::string(10000, 'd')}) {
        EXPECT_EQ(caught(STDOUT_FILENO, [&] { writeConsole(line); }), line);
    }
}

}  // namespace
