// What pelorin-check prints, from canned records and fault lists: the
// escapes that keep words and file names safe on a terminal and in JSON,
// and each report form written out whole.

#include "check/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/escape.h"
#include "check/diagnostic.h"
#include "check/warnings.h"
#include "config/decoder.h"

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

// Each diagnostic on one line, as compilers write them; a fault without a
// line has none in the text either.
TEST(CheckReport, DiagnosticsText) {
    EXPECT_EQ(diagnosticsText("config.yaml", {}), "");
    EXPECT_EQ(diagnosticsText("bad.yaml", {{1, Severity::Error, "cannot read !!str \"abc\" as an integer"},
                                           {3, Severity::Warning, "unknown key \"service\" is ignored"},
                                           {std::nullopt, Severity::Warning, "server_port is 0"}}),
              "bad.yaml:1: error: cannot read !!str \"abc\" as an integer\n"
              "bad.yaml:3: warning: unknown key \"service\" is ignored\n"
              "bad.yaml: warning: server_port is 0\n");
    // A file name is the user's bytes; the system's text repeats it.
    EXPECT_EQ(diagnosticsText("x\ny", {{std::nullopt, Severity::Error, "open x\ny: No such file or directory"}}),
              "x\\ny: error: open x\\ny: No such file or directory\n");
    EXPECT_EQ(diagnosticsText("c\x1b.yaml", {{2, Severity::Warning, "\"a\": b\x07"}}),
              "c\\x1B.yaml:2: warning: \"a\": b\\x07\n");
}

// The JSON keeps the keys scripts read (valid, server_port, services,
// warnings, errors) beside the diagnostics, for a file that starts pelorin,
// one that decodes but would not start it, and one that does not decode.
TEST(CheckReport, ReportJson) {
    const Config sample = sampleConfig();
    EXPECT_EQ(reportJson("config.yaml", &sample, {}),
              "{\"file\":\"config.yaml\",\"valid\":true,\"server_port\":9999,\"services\":["
              "{\"word\":\"web\",\"port\":8080},"
              "{\"word\":\"printer queue\",\"port\":631},"
              "{\"word\":\"\\u001b]0;pwned\\u0007\",\"port\":1},"
              "{\"word\":\"\",\"port\":-9223372036854775808},"
              "{\"word\":\"a\\\"b\",\"port\":70000}],\"warnings\":[],\"errors\":[],\"diagnostics\":[]}\n");
    Config tooHigh;
    tooHigh.ServerPort = 99999;
    EXPECT_EQ(reportJson("c\xff.yaml", &tooHigh,
                         {{1, Severity::Error, "port 99999 is outside 0 to 65535"},
                          {std::nullopt, Severity::Warning, "\"\\x1B\": a\tb"}}),
              "{\"file\":\"c\\udcff.yaml\",\"valid\":false,\"server_port\":99999,\"services\":[],"
              "\"warnings\":[\"\\\"\\\\x1B\\\": a\\tb\"],\"errors\":[\"line 1: port 99999 is outside 0 to 65535\"],"
              "\"diagnostics\":[{\"line\":1,\"severity\":\"error\",\"message\":\"port 99999 is outside 0 to 65535\"},"
              "{\"line\":null,\"severity\":\"warning\",\"message\":\"\\\"\\\\x1B\\\": a\\tb\"}]}\n");
    EXPECT_EQ(
        reportJson("bad.yaml", nullptr,
                   {{1, Severity::Error, "cannot read !!str \"abc\" as an integer"}, {3, Severity::Error, "a\\tb"}}),
        "{\"file\":\"bad.yaml\",\"valid\":false,\"warnings\":[],\"errors\":["
        "\"line 1: cannot read !!str \\\"abc\\\" as an integer\",\"line 3: a\\\\tb\"],"
        "\"diagnostics\":[{\"line\":1,\"severity\":\"error\",\"message\":\"cannot read !!str \\\"abc\\\" as an "
        "integer\"},{\"line\":3,\"severity\":\"error\",\"message\":\"a\\\\tb\"}]}\n");
}

// Files that load but cannot work: each problem named once, with the line
// of its word (or of server_port), in the order of the table; a good file
// gets none.
struct WarningCase {
    const char* name;
    std::int64_t serverPort;
    std::vector<std::pair<std::string, std::int64_t>> services;
    std::vector<Diagnostic> warnings;
};

Diagnostic warningAt(std::uint32_t line, std::string message) {
    return Diagnostic{line, Severity::Warning, std::move(message)};
}

TEST(CheckWarnings, Table) {
    const std::string longWord(1025, 'w');
    const std::string longestWord(1024, 'w');
    const std::string portZero =
        "server_port is 0 or not given: the system picks another free port at each start, which clients cannot know";
    const std::string trimmed =
        ": white space at its start or end; requests are trimmed, so the word is never answered";
    const std::string blank = ": only white space; requests are trimmed to nothing, so the word is never answered";
    const std::string outside = " is outside 1 to 65535: no connection can reach it, so the word is never answered";
    const WarningCase cases[] = {
        {"good", 9999, {{"web", 8080}, {"ssh", 1}, {"top", 65535}, {longestWord, 80}}, {}},
        {"port zero", 0, {}, {warningAt(1, portZero)}},
        // A server_port pelorin cannot bind is a fault, not a warning.
        {"port too big", 65536, {}, {}},
        {"port negative", -1, {}, {}},
        {"word ports",
         9999,
         {{"zero", 0}, {"big", 65536}, {"neg", -80}},
         {warningAt(2, "\"zero\": port 0" + outside), warningAt(3, "\"big\": port 65536" + outside),
          warningAt(4, "\"neg\": port -80" + outside)}},
        // Blanks and other white space at either end, ASCII or not; inside
        // the word they are fine.
        {"white space",
         9999,
         {{" web", 1}, {"web\n", 2}, {"a b", 3}, {"\xe3\x80\x80web", 4}},
         {warningAt(2, "\" web\"" + trimmed), warningAt(3, "\"web\\n\"" + trimmed),
          warningAt(5, "\"\xe3\x80\x80web\"" + trimmed)}},
        // The empty word answers what port scanners send; a word of white
        // space only is never answered.
        {"empty and blank words",
         9999,
         {{"", 22}, {"\t", 5}, {" \xe3\x80\x80", 6}},
         {warningAt(2,
                    "\"\": the empty word matches every request that is empty or only white space, such as the "
                    "empty datagrams port scanners send, and answers it"),
          warningAt(3, "\"\\t\"" + blank), warningAt(4, "\" \xe3\x80\x80\"" + blank)}},
        {"too long",
         9999,
         {{longWord, 80}},
         {warningAt(2,
                    "\"" + longWord +
                        "\": longer than the 1024 bytes pelorin reads of a request, so the word is never answered")}},
        {"several at once",
         0,
         {{" x", 0}},
         {warningAt(1, portZero), warningAt(2, "\" x\": port 0" + outside), warningAt(2, "\" x\"" + trimmed)}},
    };
    for (const WarningCase& c : cases) {
        SCOPED_TRACE(c.name);
        Config config;
        DecodeNotes notes;
        config.ServerPort = c.serverPort;
        notes.serverPortLine = 1;
        std::uint32_t line = 2;
        for (const auto& [word, port] : c.services) {
            config.Services.add(word, port);
            notes.serviceLines.push_back(line++);
        }
        EXPECT_EQ(configWarnings(config, notes, 1024), c.warnings);
    }
}

}  // namespace
