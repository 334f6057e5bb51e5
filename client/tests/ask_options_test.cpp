#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ask.h"

namespace {

using namespace std::chrono_literals;
using ask::Family;
using ask::parseArguments;

// Only plain decimal digits from 1 to 65535 count. Signs, blanks, hexadecimal and exponent forms
// are refused, not skipped or read in part, so "8o" does not become 8. Both "99999" and "100000"
// are there to catch a value that would wrap around in 16 bits.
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
    // The quotes in the failure message make the empty string and leading or trailing blanks
    // visible.
    for (const Case& c : cases) EXPECT_EQ(ask::parsePort(c.text), c.port) << '"' << c.text << '"';
}

// A number without a unit means seconds, and the result is in whole milliseconds. A fraction must
// therefore come out even: "1.125" gives 1125 ms, while "0.0001" is a tenth of a millisecond and
// is refused, not rounded to zero. Fractions go with seconds only, and a point needs digits after
// it but not before it. The limit of 3600 s is itself allowed, one millisecond more is not, and
// zero is refused in each spelling.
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

// Trailing zeros of the fraction are cut, and the point goes with them when nothing is left: 500
// ms is "0.5 s" and 1000 ms is "1 s". Leading zeros of the fraction have to stay, or 1 ms would
// read as "0.1 s".
TEST(FormatSeconds, Samples) {
    EXPECT_EQ(ask::formatSeconds(1000ms), "1 s");
    EXPECT_EQ(ask::formatSeconds(500ms), "0.5 s");
    EXPECT_EQ(ask::formatSeconds(250ms), "0.25 s");
    EXPECT_EQ(ask::formatSeconds(1125ms), "1.125 s");
    EXPECT_EQ(ask::formatSeconds(1ms), "0.001 s");
    EXPECT_EQ(ask::formatSeconds(3600000ms), "3600 s");
}

// Pins what a user gets by giving the word alone. An empty host list is valid and is no error.
TEST(ParseArguments, Defaults) {
    ask::Parsed p = parseArguments({"ssh"});
    // Stops the test on an error, since the checks below mean little when the parse has failed.
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.action, ask::Action::Ask);
    EXPECT_EQ(p.options.word, "ssh");
    EXPECT_TRUE(p.options.hosts.empty());
    EXPECT_EQ(p.options.port, 9999);
    EXPECT_EQ(p.options.timeout, 1000ms);
    EXPECT_FALSE(p.options.all);
    EXPECT_FALSE(p.options.json);
    EXPECT_FALSE(p.options.address);
    EXPECT_EQ(p.options.tries, 2);
    EXPECT_EQ(p.options.sourcePort, 0);
    EXPECT_EQ(p.options.interface, "");
    EXPECT_EQ(p.options.family, Family::Auto);
}

TEST(ParseArguments, EveryOption) {
    ask::Parsed p =
        parseArguments({"--port", "7000", "--timeout", "2.5", "--all", "--json", "-4", "web", "host1", "[::1]"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.word, "web");
    // The brackets around "::1" are removed, and a host without a port of its own keeps an empty
    // one. The 7000 from --port stays in options.port and is not copied into the hosts.
    EXPECT_EQ(p.options.hosts, (std::vector<ask::HostPort>{{"host1", {}}, {"::1", {}}}));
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
    EXPECT_EQ(p.options.hosts, (std::vector<ask::HostPort>{{"host", {}}}));

    // The whole result is replaced, so the flags and the family set by the first call do not carry
    // over.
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
    // After "--" the position alone decides: the first operand is the word and the next ones are
    // hosts, even if they look like options.
    EXPECT_EQ(p.options.word, "--json");
    EXPECT_EQ(p.options.hosts, (std::vector<ask::HostPort>{{"-4", {}}}));
}

// The options as they end up, written out so a table row shows them all.
std::string summary(const ask::Options& o) {
    const char* family[] = {"auto", "4", "6", "46"};
    std::string s = "word=" + o.word + " hosts=";
    for (const ask::HostPort& h : o.hosts) {
        s += h.host;
        if (h.port) {
            s += ':';
            s += std::to_string(*h.port);
        }
        s += ',';
    }
    s += " p=" + std::to_string(o.port) + " t=" + std::to_string(o.timeout.count()) +
         " tries=" + std::to_string(o.tries) + " sport=" + std::to_string(o.sourcePort) + " if=" + o.interface +
         " fam=" + family[static_cast<int>(o.family)];
    if (o.all) s += " all";
    if (o.json) s += " json";
    if (o.address) s += " address";
    if (o.broadcast) s += " broadcast";
    return s;
}

TEST(ParseArguments, ArgvForms) {
    // What the word "web" alone gives. Rows that only add flags append to it; rows that change a
    // value spell out the whole line.
    const std::string base = "word=web hosts= p=9999 t=1000 tries=2 sport=0 if= fam=auto";
    // Each row must parse without error. Repeating an option with a value keeps the last one, so
    // "-p9999" then "-p7000" gives 7000, whereas -4 and -6 add up to both families. In a group
    // such as "-ajt250ms" the first letter that takes a value claims the rest of the argument.
    struct Case {
        std::vector<std::string> args;
        std::string options;
    } cases[] = {
        // Values attached to the letter, and letters grouped.
        {{"-t0.3", "web"}, "word=web hosts= p=9999 t=300 tries=2 sport=0 if= fam=auto"},
        {{"-p9999", "-p7000", "web"}, "word=web hosts= p=7000 t=1000 tries=2 sport=0 if= fam=auto"},
        {{"-aj", "web"}, base + " all json"},
        {{"-ajt250ms", "web"}, "word=web hosts= p=9999 t=250 tries=2 sport=0 if= fam=auto all json"},
        {{"-ap", "81", "web"}, "word=web hosts= p=81 t=1000 tries=2 sport=0 if= fam=auto all"},
        // -4 and -6 together ask over both families.
        {{"-46", "web"}, "word=web hosts= p=9999 t=1000 tries=2 sport=0 if= fam=46"},
        {{"-6", "web", "-4"}, "word=web hosts= p=9999 t=1000 tries=2 sport=0 if= fam=46"},
        {{"-4", "-4", "web"}, "word=web hosts= p=9999 t=1000 tries=2 sport=0 if= fam=4"},
        // Long options with a separate value, with '=', and abbreviated.
        {{"--tries", "3", "--source-port=40000", "--interface", "eth0", "web"},
         "word=web hosts= p=9999 t=1000 tries=3 sport=40000 if=eth0 fam=auto"},
        {{"--tri=1", "--sou", "5353", "--int=br0", "--add", "web"},
         "word=web hosts= p=9999 t=1000 tries=1 sport=5353 if=br0 fam=auto address"},
        {{"--address", "web", "h"}, "word=web hosts=h, p=9999 t=1000 tries=2 sport=0 if= fam=auto address"},
        // Options after the word and between hosts.
        {{"web", "h1", "-a", "h2", "--port=82", "-j"},
         "word=web hosts=h1,h2, p=82 t=1000 tries=2 sport=0 if= fam=auto all json"},
        {{"web", "-t", "2", "h1"}, "word=web hosts=h1, p=9999 t=2000 tries=2 sport=0 if= fam=auto"},
        // A value that begins with '-' belongs to its option.
        {{"--interface", "-x", "web"}, "word=web hosts= p=9999 t=1000 tries=2 sport=0 if=-x fam=auto"},
        // "--" ends the options; a lone "-" and "" are operands.
        {{"-a", "--", "-j", "--", "-"}, "word=-j hosts=--,-, p=9999 t=1000 tries=2 sport=0 if= fam=auto all"},
        {{"web", "--", "-4"}, "word=web hosts=-4, p=9999 t=1000 tries=2 sport=0 if= fam=auto"},
        {{"-", "-j"}, "word=- hosts= p=9999 t=1000 tries=2 sport=0 if= fam=auto json"},
        {{"", "-a", "h"}, "word= hosts=h, p=9999 t=1000 tries=2 sport=0 if= fam=auto all"},
        // A port of a host's own, IPv6 in brackets; -b marks broadcast hosts.
        {{"web", "h:81", "[::1]:82", "192.0.2.7:9998", "fe80::1%eth0"},
         "word=web hosts=h:81,::1:82,192.0.2.7:9998,fe80::1%eth0, p=9999 t=1000 tries=2 sport=0 if= fam=auto"},
        {{"-b", "web", "192.0.2.255"},
         "word=web hosts=192.0.2.255, p=9999 t=1000 tries=2 sport=0 if= fam=auto broadcast"},
        {{"--broadcast", "web", "h"}, "word=web hosts=h, p=9999 t=1000 tries=2 sport=0 if= fam=auto broadcast"},
    };
    for (const Case& c : cases) {
        ask::Parsed p = parseArguments(c.args);
        // Does not stop at a failure, so one bad row leaves the others tested; the arguments are
        // printed to tell which row it was.
        EXPECT_EQ(p.error, "") << testing::PrintToString(c.args);
        EXPECT_EQ(summary(p.options), c.options) << testing::PrintToString(c.args);
    }
}

// getopt_long keeps its place in globals: each parse must start afresh,
// also after one that stopped inside a group of letters.
TEST(ParseArguments, ParsedAgainFromTheStart) {
    // The second round repeats the same calls after the first has left its traces, so state that
    // survives a call shows up even if the very first parse was right.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(parseArguments({"-ax", "w"}).error, "unknown option \"-x\"");
        ask::Parsed p = parseArguments({"-j", "w"});
        EXPECT_EQ(p.error, "");
        EXPECT_TRUE(p.options.json);
        // The -a in the failed "-ax" before must not leak into this parse.
        EXPECT_FALSE(p.options.all);
        // An abbreviated option is reported under its full name.
        EXPECT_EQ(parseArguments({"w", "--tim"}).error, "option --timeout needs a value");
        p = parseArguments({"w", "h", "-a"});
        EXPECT_EQ(p.error, "");
        EXPECT_EQ(p.options.word, "w");
        EXPECT_EQ(p.options.hosts, (std::vector<ask::HostPort>{{"h", {}}}));
        EXPECT_TRUE(p.options.all);
        // Only the first "--" ends the options; the second is an ordinary operand and becomes the
        // word.
        EXPECT_EQ(parseArguments({"--", "--", "w"}).options.word, "--");
    }
}

// The range is 1 to 10, and a leading zero is refused: "010" is neither 8 nor 10.
TEST(ParseTries, Samples) {
    struct Case {
        const char* text;
        std::optional<int> tries;
    } cases[] = {
        {"1", 1},
        {"2", 2},
        {"10", 10},
        {"0", std::nullopt},
        {"11", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"2x", std::nullopt},
        {"100", std::nullopt},
        {"010", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ask::parseTries(c.text), c.tries) << '"' << c.text << '"';
}

// Tries are numbered from 0 and start at equal steps within the timeout, n * timeout / tries. The
// first goes out at once, and the last leaves one step for its replies: try 9 of 10 in 3600000 ms
// starts at 3240000 ms. Fractions of a millisecond are cut, so try 1 of 10 in 5 ms falls on 0 ms
// together with try 0.
TEST(TryOffset, SpreadOverTheTimeout) {
    using M = std::chrono::milliseconds;
    struct Case {
        int n, tries;
        M timeout, offset;
    } cases[] = {
        {0, 2, 1000ms, 0ms},  {1, 2, 1000ms, 500ms},         {0, 1, 1000ms, 0ms}, {1, 3, 900ms, 300ms},
        {2, 3, 900ms, 600ms}, {9, 10, 3600000ms, 3240000ms}, {1, 10, 5ms, 0ms},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ask::tryOffset(c.n, c.tries, c.timeout), c.offset) << c.n << " of " << c.tries;
    }
}

TEST(ParseArguments, WordsAsTyped) {
    // A lone "-" and words with blanks are words; nothing is trimmed.
    EXPECT_EQ(parseArguments({"-"}).options.word, "-");
    EXPECT_EQ(parseArguments({"printer queue"}).options.word, "printer queue");
    EXPECT_EQ(parseArguments({""}).options.word, "");
    // Exactly 1024 bytes is the longest word allowed; the usage errors below cover 1025.
    EXPECT_EQ(parseArguments({std::string(1024, 'w')}).error, "");
}

// Both actions are accepted without a word, which would be an error for a normal request.
TEST(ParseArguments, HelpAndVersion) {
    EXPECT_EQ(parseArguments({"--help"}).action, ask::Action::Help);
    EXPECT_EQ(parseArguments({"-h"}).action, ask::Action::Help);
    EXPECT_EQ(parseArguments({"--version"}).action, ask::Action::Version);
    // Help needs no word, but a bad option before it is still an error.
    EXPECT_EQ(parseArguments({"--bogus", "--help"}).error, "unknown or ambiguous option \"--bogus\"");
    EXPECT_EQ(parseArguments({"-V"}).action, ask::Action::Version);
}

// The messages name the option as it was meant: "-ap" without a value complains about -p, and
// "-x4" only about the letter. An empty value is still a value, so "-p" with "" is a bad port and
// not a missing one, and "--json=" counts as giving a value. "--t" is refused because both
// --timeout and --tries begin that way. Control bytes from the arguments appear in a message as
// text such as \x1B, not as raw bytes.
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
        {{"--ports", "1", "w"}, "unknown or ambiguous option \"--ports\""},
        {{"-p"}, "option -p needs a value"},
        {{"w", "-ap"}, "option -p needs a value"},
        {{"w", "--tries"}, "option --tries needs a value"},
        {{"w", "--source-port"}, "option --source-port needs a value"},
        {{"w", "--interface"}, "option --interface needs a value"},
        {{"-ax", "w"}, "unknown option \"-x\""},
        {{"-x4", "w"}, "unknown option \"-x\""},
        {{"--json=", "w"}, "option --json takes no value"},
        {{"--address=1", "w"}, "option --address takes no value"},
        {{"--t", "1", "w"}, "unknown or ambiguous option \"--t\""},
        {{"--bogus=1", "w"}, "unknown or ambiguous option \"--bogus\""},
        {{"--\x1b]0;x\x07", "w"}, "unknown or ambiguous option \"--\\x1B]0;x\\x07\""},
        {{"-p", "\x1b[2J", "w"}, "bad port \"\\x1B[2J\": give a number from 1 to 65535"},
        {{"w", "h:0"},
         "bad host \"h:0\": give a name or address, HOST:PORT or [IPv6]:PORT, with a port from 1 to 65535"},
        {{"w", "[::1]x"},
         "bad host \"[::1]x\": give a name or address, HOST:PORT or [IPv6]:PORT, with a port from 1 to 65535"},
        {{"w", "h:\x1b"},
         "bad host \"h:\\x1B\": give a name or address, HOST:PORT or [IPv6]:PORT, with a port from 1 to 65535"},
        {{"-b", "w"}, "--broadcast marks each HOST as a broadcast address: give HOST"},
        {{"--tries", "0", "w"}, "bad number of tries \"0\": give a number from 1 to 10"},
        {{"--tries=11", "w"}, "bad number of tries \"11\": give a number from 1 to 10"},
        {{"--source-port", "0", "w"}, "bad source port \"0\": give a number from 1 to 65535"},
        {{"--interface=", "w"}, "empty interface name"},
        {{"--interface", "eth0", "w", "host"}, "--interface is for broadcasts: give it without HOST"},
        {{"--address", "--all", "w"}, "--address prints the first reply only: it does not go with --all"},
        {{"--address", "-j", "w"}, "--address and --json exclude each other"},
        {{"w", "[]"}, "bad host \"[]\": give a name or address, HOST:PORT or [IPv6]:PORT, with a port from 1 to 65535"},
        {{std::string(1025, 'w')},
         "the magic word is longer than 1024 bytes, and a responder reads only the first 1024"},
    };
    for (const Case& c : cases) {
        ask::Parsed p = parseArguments(c.args);
        // Compares the full text, so the message must also name the right value and show it
        // escaped.
        EXPECT_EQ(p.error, c.error) << testing::PrintToString(c.args);
    }
}

// One colon separates host and port, while two or more without brackets make the whole text an
// IPv6 address. An IPv6 address with a port therefore needs brackets, and after the closing one
// only a colon and a port may follow. Brackets do not demand an IPv6 address, as "[host]" shows.
// An empty host or an empty port after a colon is refused.
TEST(ParseHostPort, Samples) {
    struct Case {
        const char* text;
        // Empty when the text is refused, which differs from a parsed host whose own port is
        // empty.
        std::optional<ask::HostPort> parsed;
    } cases[] = {
        {"host", ask::HostPort{"host", {}}},
        {"host:9998", ask::HostPort{"host", 9998}},
        {"127.0.0.1:9999", ask::HostPort{"127.0.0.1", 9999}},
        {"[::1]", ask::HostPort{"::1", {}}},
        {"[::1]:7", ask::HostPort{"::1", 7}},
        {"[fe80::1%eth0]:65535", ask::HostPort{"fe80::1%eth0", 65535}},
        {"::1", ask::HostPort{"::1", {}}},  // two colons: an IPv6 address, no port
        {"fe80::1%eth0", ask::HostPort{"fe80::1%eth0", {}}},
        {"[host]", ask::HostPort{"host", {}}},
        {"host:", std::nullopt},
        {"host:0", std::nullopt},
        {"host:65536", std::nullopt},
        {"host:http", std::nullopt},
        {":9999", std::nullopt},
        {"[]", std::nullopt},
        {"[]:9999", std::nullopt},
        {"[::1", std::nullopt},
        {"[::1]:", std::nullopt},
        {"[::1]9999", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ask::parseHostPort(c.text), c.parsed) << c.text;
}

// Has to be extended by hand when an option or exit status is added, since the list is not taken
// from the parser.
TEST(UsageText, NamesEveryOption) {
    std::string usage = ask::usageText();
    for (const char* option :
         {"--port", "--timeout", "--tries", "--all", "--json", "--address", "--source-port", "--interface",
          "--broadcast", "-4", "-6", "--help", "--version", "-V", "Exit status: 0", "3 when", "4 when", "5 when"}) {
        // A plain search for the text: it proves that each piece occurs somewhere, not that its
        // description is right.
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
}

}  // namespace
