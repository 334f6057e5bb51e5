// What pelorin-check prints, from canned records and fault lists: the
// escapes that keep words and file names safe on a terminal and in JSON,
// and each report form written out whole.

#include "check/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check/escape.h"
#include "check/warnings.h"

namespace {

using namespace std::string_view_literals;

struct EscapeCase {
    std::string_view in;
    std::string_view visible;  // visibleText
    std::string_view quoted;   // quotedWord
    std::string_view json;     // jsonString
};

const EscapeCase kEscapeCases[] = {
    {"web"sv, "web"sv, "\"web\""sv, "\"web\""sv},
    {""sv, ""sv, "\"\""sv, "\"\""sv},
    // Blanks at the ends show between the quotes.
    {" a b "sv, " a b "sv, "\" a b \""sv, "\" a b \""sv},
    // Quote and backslash: escaped inside quotes only.
    {"a\"b\\c"sv, "a\"b\\c"sv, "\"a\\\"b\\\\c\""sv, "\"a\\\"b\\\\c\""sv},
    {"\n\r\t"sv, "\\n\\r\\t"sv, "\"\\n\\r\\t\""sv, "\"\\n\\r\\t\""sv},
    // A terminal's colour sequence, NUL and DEL.
    {"\x1b[31m"sv, "\\x1B[31m"sv, "\"\\x1B[31m\""sv, "\"\\u001b[31m\""sv},
    {"a\0b"sv, "a\\x00b"sv, "\"a\\x00b\""sv, "\"a\\u0000b\""sv},
    {"\x7f"sv, "\\x7F"sv, "\"\\x7F\""sv, "\"\\u007f\""sv},
    // C1 control (CSI), zero-width space, right-to-left override, line
    // separator, byte order mark: characters that act or hide.
    {"\xc2\x9b"sv, "\\u009B"sv, "\"\\u009B\""sv, "\"\\u009b\""sv},
    {"\xe2\x80\x8bweb"sv, "\\u200Bweb"sv, "\"\\u200Bweb\""sv, "\"\\u200bweb\""sv},
    {"\xe2\x80\xae"sv, "\\u202E"sv, "\"\\u202E\""sv, "\"\\u202e\""sv},
    {"\xe2\x80\xa8"sv, "\\u2028"sv, "\"\\u2028\""sv, "\"\\u2028\""sv},
    {"\xef\xbb\xbf"sv, "\\uFEFF"sv, "\"\\uFEFF\""sv, "\"\\ufeff\""sv},
    // A tag character beyond the first plane: a surrogate pair in JSON.
    {"\xf3\xa0\x81\x81"sv, "\\U000E0041"sv, "\"\\U000E0041\""sv, "\"\\udb40\\udc41\""sv},
    // Printable characters of every UTF-8 length stay as they are.
    {"caf\xc3\xa9 \xe6\x9a\x97\xe5\x8f\xb7 \xf0\x9f\x8c\x90"sv,
     "caf\xc3\xa9 \xe6\x9a\x97\xe5\x8f\xb7 \xf0\x9f\x8c\x90"sv,
     "\"caf\xc3\xa9 \xe6\x9a\x97\xe5\x8f\xb7 \xf0\x9f\x8c\x90\""sv,
     "\"caf\xc3\xa9 \xe6\x9a\x97\xe5\x8f\xb7 \xf0\x9f\x8c\x90\""sv},
    // Bytes that are no UTF-8: a stray byte, a character cut in half, an
    // overlong form, an encoded surrogate, a code above U+10FFFF.
    {"a\xff"sv, "a\\xFF"sv, "\"a\\xFF\""sv, "\"a\\udcff\""sv},
    {"\xe6\x9a"sv, "\\xE6\\x9A"sv, "\"\\xE6\\x9A\""sv, "\"\\udce6\\udc9a\""sv},
    {"\xc0\xaf"sv, "\\xC0\\xAF"sv, "\"\\xC0\\xAF\""sv, "\"\\udcc0\\udcaf\""sv},
    {"\xed\xa0\x80"sv, "\\xED\\xA0\\x80"sv, "\"\\xED\\xA0\\x80\""sv, "\"\\udced\\udca0\\udc80\""sv},
    {"\xf4\x90\x80\x80"sv, "\\xF4\\x90\\x80\\x80"sv, "\"\\xF4\\x90\\x80\\x80\""sv,
     "\"\\udcf4\\udc90\\udc80\\udc80\""sv},
    // A cut sequence followed by a valid character: only the cut bytes.
    {"\xe6\x9a!"sv, "\\xE6\\x9A!"sv, "\"\\xE6\\x9A!\""sv, "\"\\udce6\\udc9a!\""sv},
};

TEST(CheckEscape, Table) {
    for (const EscapeCase& c : kEscapeCases) {
        SCOPED_TRACE(jsonString(c.in));
        EXPECT_EQ(visibleText(c.in), c.visible);
        EXPECT_EQ(quotedWord(c.in), c.quoted);
        EXPECT_EQ(jsonString(c.in), c.json);
    }
}

// Every byte value alone: nothing that a terminal acts on comes through.
TEST(CheckEscape, NoByteBelowSpaceOrDelSurvives) {
    for (int b = 0; b < 256; ++b) {
        std::string in(1, static_cast<char>(b));
        for (const std::string& out : {visibleText(in), quotedWord(in), jsonString(in)}) {
            for (char ch : out) {
                auto u = static_cast<unsigned char>(ch);
                EXPECT_TRUE(u >= 0x20 && u != 0x7F && u < 0x80) << "byte " << b << " gave " << jsonString(out);
            }
        }
    }
}

Config sampleConfig() {
    Config config;
    config.ServerPort = 9999;
    config.Services.add("web", 8080);
    config.Services.add("printer queue", 631);
    config.Services.add("\x1b]0;pwned\x07", 1);
    config.Services.add("", -9223372036854775807 - 1);
    config.Services.add("a\"b", 70000);
    return config;
}

TEST(CheckReport, LoadsText) {
    EXPECT_EQ(loadsText("config.yaml", sampleConfig()),
              "config.yaml: loads\n"
              "server_port: 9999\n"
              "services: 5\n"
              "  \"web\": 8080\n"
              "  \"printer queue\": 631\n"
              "  \"\\x1B]0;pwned\\x07\": 1\n"
              "  \"\": -9223372036854775808\n"
              "  \"a\\\"b\": 70000\n");
    EXPECT_EQ(loadsText("/etc/pelorin/config.yaml", Config{}),
              "/etc/pelorin/config.yaml: loads\n"
              "server_port: 0\n"
              "services: 0\n");
}

TEST(CheckReport, FaultsText) {
    EXPECT_EQ(faultsText("bad.yaml", {"line 1: cannot read !!str \"abc\" as an integer",
                                      "line 3: cannot read !!bool \"true\" as an integer"}),
              "bad.yaml: does not load\n"
              "  line 1: cannot read !!str \"abc\" as an integer\n"
              "  line 3: cannot read !!bool \"true\" as an integer\n");
    // A file name is the user's bytes; the system's text repeats it.
    EXPECT_EQ(faultsText("x\ny", {"open x\ny: No such file or directory"}),
              "x\\ny: does not load\n"
              "  open x\\ny: No such file or directory\n");
}

TEST(CheckReport, LoadsJson) {
    EXPECT_EQ(loadsJson("config.yaml", sampleConfig(), {}),
              "{\"file\":\"config.yaml\",\"valid\":true,\"server_port\":9999,\"services\":["
              "{\"word\":\"web\",\"port\":8080},"
              "{\"word\":\"printer queue\",\"port\":631},"
              "{\"word\":\"\\u001b]0;pwned\\u0007\",\"port\":1},"
              "{\"word\":\"\",\"port\":-9223372036854775808},"
              "{\"word\":\"a\\\"b\",\"port\":70000}],\"warnings\":[]}\n");
    EXPECT_EQ(loadsJson("c\xff.yaml", Config{}, {"server_port is 0", "\"\\x1B\": a\tb"}),
              "{\"file\":\"c\\udcff.yaml\",\"valid\":true,\"server_port\":0,\"services\":[],"
              "\"warnings\":[\"server_port is 0\",\"\\\"\\\\x1B\\\": a\\tb\"]}\n");
}

TEST(CheckReport, FaultsJson) {
    EXPECT_EQ(faultsJson("bad.yaml", {"line 1: cannot read !!str \"abc\" as an integer", "line 3: a\\tb"}),
              "{\"file\":\"bad.yaml\",\"valid\":false,\"errors\":["
              "\"line 1: cannot read !!str \\\"abc\\\" as an integer\","
              "\"line 3: a\\\\tb\"]}\n");
}

// Files that load but cannot work: each problem named once, the port first,
// then the words in file order; a good file gets none.
struct WarningCase {
    const char* name;
    std::int64_t serverPort;
    std::vector<std::pair<std::string, std::int64_t>> services;
    std::vector<std::string> warnings;
};

TEST(CheckWarnings, Table) {
    const std::string longWord(1025, 'w');
    const std::string longestWord(1024, 'w');
    const WarningCase cases[] = {
        {"good", 9999, {{"web", 8080}, {"ssh", 1}, {"top", 65535}, {"", 22}, {longestWord, 80}}, {}},
        {"port zero",
         0,
         {},
         {"server_port is 0 or not given: the system picks another free port at each start, "
          "which clients cannot know"}},
        {"port too big",
         65536,
         {},
         {"server_port 65536 is outside 0 to 65535: pelorin cannot bind it and stops at start"}},
        {"port negative", -1, {}, {"server_port -1 is outside 0 to 65535: pelorin cannot bind it and stops at start"}},
        {"word ports",
         9999,
         {{"zero", 0}, {"big", 65536}, {"neg", -80}},
         {"\"zero\": port 0 is outside 1 to 65535: no connection can reach it, so the word is never answered",
          "\"big\": port 65536 is outside 1 to 65535: no connection can reach it, so the word is never answered",
          "\"neg\": port -80 is outside 1 to 65535: no connection can reach it, so the word is never answered"}},
        // Blanks and other white space at either end, ASCII or not; inside
        // the word they are fine.
        {"white space",
         9999,
         {{" web", 1}, {"web\n", 2}, {"a b", 3}, {"\xe3\x80\x80web", 4}, {"\t", 5}},
         {"\" web\": white space at its start or end; requests are trimmed, so the word is never answered",
          "\"web\\n\": white space at its start or end; requests are trimmed, so the word is never answered",
          "\"\xe3\x80\x80web\": white space at its start or end; requests are trimmed, so the word is never answered",
          "\"\\t\": white space at its start or end; requests are trimmed, so the word is never answered"}},
        {"too long",
         9999,
         {{longWord, 80}},
         {"\"" + longWord +
          "\": longer than the 1024 bytes pelorin reads of a request, so the word is never answered"}},
        {"several at once",
         70000,
         {{" x", 0}},
         {"server_port 70000 is outside 0 to 65535: pelorin cannot bind it and stops at start",
          "\" x\": port 0 is outside 1 to 65535: no connection can reach it, so the word is never answered",
          "\" x\": white space at its start or end; requests are trimmed, so the word is never answered"}},
    };
    for (const WarningCase& c : cases) {
        SCOPED_TRACE(c.name);
        Config config;
        config.ServerPort = c.serverPort;
        for (const auto& [word, port] : c.services) config.Services.add(word, port);
        EXPECT_EQ(configWarnings(config, 1024), c.warnings);
    }
}

TEST(CheckReport, WarningsText) {
    EXPECT_EQ(warningsText("config.yaml", {}), "");
    EXPECT_EQ(warningsText("c\x1b.yaml", {"server_port is 0", "\"a\": b\x07"}),
              "c\\x1B.yaml: warning: server_port is 0\n"
              "c\\x1B.yaml: warning: \"a\": b\\x07\n");
}

}  // namespace
