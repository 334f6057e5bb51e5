#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ask.h"

namespace {

using namespace std::chrono_literals;
using ask::Family;
using ask::parseArguments;

TEST(ParsePort, Samples) {
    struct Case {
        const char* text;
        std::optional<std::uint16_t> port;
    } cases[] = {
        {"1", 1},
        {"80", 80},
        {"9999", 9999},
        {"65535", 65535},
        {"0", std::nullopt},
        {"65536", std::nullopt},
        {"99999", std::nullopt},
        {"100000", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+80", std::nullopt},
        {"8o", std::nullopt},
        {" 80", std::nullopt},
        {"80 ", std::nullopt},
        {"0x50", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ask::parsePort(c.text), c.port) << '"' << c.text << '"';
}

TEST(ParseTimeout, Samples) {
    using M = std::chrono::milliseconds;
    struct Case {
        const char* text;
        std::optional<M> timeout;
    } cases[] = {
        {"1", 1000ms},
        {"2s", 2000ms},
        {"0.5", 500ms},
        {".5", 500ms},
        {"0.25", 250ms},
        {"1.125", 1125ms},
        {"250ms", 250ms},
        {"1ms", 1ms},
        {"3600", 3600000ms},
        {"3600s", 3600000ms},
        {"10", 10000ms},
        {"0", std::nullopt},
        {"0.0", std::nullopt},
        {"0ms", std::nullopt},
        {"3600.001", std::nullopt},
        {"3601", std::nullopt},
        {"0.0001", std::nullopt},
        {"1.5ms", std::nullopt},
        {"", std::nullopt},
        {"s", std::nullopt},
        {"ms", std::nullopt},
        {"1.", std::nullopt},
        {".", std::nullopt},
        {"-1", std::nullopt},
        {"1m", std::nullopt},
        {"abc", std::nullopt},
        {"1 s", std::nullopt},
        {"99999999999", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ask::parseTimeout(c.text), c.timeout) << '"' << c.text << '"';
}

TEST(FormatSeconds, Samples) {
    EXPECT_EQ(ask::formatSeconds(1000ms), "1 s");
    EXPECT_EQ(ask::formatSeconds(500ms), "0.5 s");
    EXPECT_EQ(ask::formatSeconds(250ms), "0.25 s");
    EXPECT_EQ(ask::formatSeconds(1125ms), "1.125 s");
    EXPECT_EQ(ask::formatSeconds(1ms), "0.001 s");
    EXPECT_EQ(ask::formatSeconds(3600000ms), "3600 s");
}

TEST(ParseArguments, Defaults) {
    ask::Parsed p = parseArguments({"ssh"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.action, ask::Action::Ask);
    EXPECT_EQ(p.options.word, "ssh");
    EXPECT_TRUE(p.options.hosts.empty());
    EXPECT_EQ(p.options.port, 9999);
    EXPECT_EQ(p.options.timeout, 1000ms);
    EXPECT_FALSE(p.options.all);
    EXPECT_FALSE(p.options.json);
    EXPECT_EQ(p.options.family, Family::Any);
}

TEST(ParseArguments, EveryOption) {
    ask::Parsed p =
        parseArguments({"--port", "7000", "--timeout", "2.5", "--all", "--json", "-4", "web", "host1", "[::1]"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.word, "web");
    EXPECT_EQ(p.options.hosts, (std::vector<std::string>{"host1", "::1"}));
    EXPECT_EQ(p.options.port, 7000);
    EXPECT_EQ(p.options.timeout, 2500ms);
    EXPECT_TRUE(p.options.all);
    EXPECT_TRUE(p.options.json);
    EXPECT_EQ(p.options.family, Family::V4);
}

TEST(ParseArguments, ShortAndInlineForms) {
    ask::Parsed p = parseArguments({"web", "-p", "81", "-t", "250ms", "-a", "-j", "-6", "host"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.port, 81);
    EXPECT_EQ(p.options.timeout, 250ms);
    EXPECT_TRUE(p.options.all);
    EXPECT_TRUE(p.options.json);
    EXPECT_EQ(p.options.family, Family::V6);
    EXPECT_EQ(p.options.hosts, std::vector<std::string>{"host"});

    p = parseArguments({"--port=82", "--timeout=3", "web"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.port, 82);
    EXPECT_EQ(p.options.timeout, 3000ms);
}

TEST(ParseArguments, DoubleDashEndsOptions) {
    ask::Parsed p = parseArguments({"--all", "--", "--json", "-4"});
    ASSERT_EQ(p.error, "");
    EXPECT_TRUE(p.options.all);
    EXPECT_FALSE(p.options.json);
    EXPECT_EQ(p.options.word, "--json");
    EXPECT_EQ(p.options.hosts, std::vector<std::string>{"-4"});
}

TEST(ParseArguments, WordsAsTyped) {
    // A lone "-" and words with blanks are words; nothing is trimmed.
    EXPECT_EQ(parseArguments({"-"}).options.word, "-");
    EXPECT_EQ(parseArguments({"printer queue"}).options.word, "printer queue");
    EXPECT_EQ(parseArguments({""}).options.word, "");
    EXPECT_EQ(parseArguments({std::string(1024, 'w')}).error, "");
}

TEST(ParseArguments, HelpAndVersion) {
    EXPECT_EQ(parseArguments({"--help"}).action, ask::Action::Help);
    EXPECT_EQ(parseArguments({"-h"}).action, ask::Action::Help);
    EXPECT_EQ(parseArguments({"--version"}).action, ask::Action::Version);
    // Help needs no word, but a bad option before it is still an error.
    EXPECT_EQ(parseArguments({"--bogus", "--help"}).error, "unknown option \"--bogus\"");
}

TEST(ParseArguments, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{}, "missing the magic word"},
        {{"--all"}, "missing the magic word"},
        {{"--port", "0", "w"}, "bad port \"0\": give a number from 1 to 65535"},
        {{"--port", "65536", "w"}, "bad port \"65536\": give a number from 1 to 65535"},
        {{"--port=http", "w"}, "bad port \"http\": give a number from 1 to 65535"},
        {{"-p", "", "w"}, "bad port \"\": give a number from 1 to 65535"},
        {{"w", "--port"}, "option --port needs a value"},
        {{"w", "-t"}, "option -t needs a value"},
        {{"--timeout", "0", "w"},
         "bad timeout \"0\": give seconds (1, 0.5, 2s) or milliseconds (250ms), more than 0 and at most 3600 s"},
        {{"--timeout=forever", "w"},
         "bad timeout \"forever\": give seconds (1, 0.5, 2s) or milliseconds (250ms), more than 0 and at most "
         "3600 s"},
        {{"--all=yes", "w"}, "option --all takes no value"},
        {{"-x", "w"}, "unknown option \"-x\""},
        {{"--ports", "1", "w"}, "unknown option \"--ports\""},
        {{"-4", "-6", "w"}, "-4 and -6 exclude each other"},
        {{"w", "[]"}, "empty host name"},
        {{std::string(1025, 'w')},
         "the magic word is longer than 1024 bytes, and a responder reads only the first 1024"},
    };
    for (const Case& c : cases) {
        ask::Parsed p = parseArguments(c.args);
        EXPECT_EQ(p.error, c.error) << testing::PrintToString(c.args);
    }
}

TEST(StripBrackets, Samples) {
    EXPECT_EQ(ask::stripBrackets("[::1]"), "::1");
    EXPECT_EQ(ask::stripBrackets("[fe80::1%eth0]"), "fe80::1%eth0");
    EXPECT_EQ(ask::stripBrackets("::1"), "::1");
    EXPECT_EQ(ask::stripBrackets("host"), "host");
    EXPECT_EQ(ask::stripBrackets("[host"), "[host");
}

TEST(UsageText, NamesEveryOption) {
    std::string usage = ask::usageText();
    for (const char* option : {"--port", "--timeout", "--all", "--json", "-4", "-6", "--help", "--version"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
}

}  // namespace
