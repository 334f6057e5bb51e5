// pelorin-check's verdict on a file, from its bytes through the responder's
// own decoder to the lines it prints: the faults that stop pelorin, the
// warnings with their lines; and its command line and the capped read of
// standard input, from canned arguments and scripted reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check/capped_read.h"
#include "check/diagnose.h"
#include "check/format.h"
#include "check/options.h"
#include "check/warnings.h"
#include "config_load.h"
#include "support/chunked_source.h"

namespace {

using namespace std::string_view_literals;

// One file's bytes with everything the check must say about them. Empty text means that nothing is
// reported.
struct DiagnoseCase {
    const char* name;
    std::string_view yaml;
    std::string text;  // diagnosticsText for the file x.yaml
    // False exactly in the cases whose text holds an error line; warnings alone leave it true.
    bool starts;
};

// These message texts are shared by several cases. They must stay above kDiagnoseCases: its
// entries are joined from them during start-up, and strings in one source file are constructed in
// the order they are defined.
const std::string kPortZero =
    "server_port is 0 or not given: the system picks another free port at each start, which clients cannot know";
const std::string kNullKey = "a null key (empty, ~ or null) is dropped with its value; in quotes it would be text";
// The line reported with it is where the later text begins: the "---" that opens a second
// document, or, after an explicit "...", the first text past it. A mere comment after the end
// brings no warning.
const std::string kLater = "only the first document is read; everything from here on is ignored";

const DiagnoseCase kDiagnoseCases[] = {
    {"good", "server_port: 9999\nservices:\n  web: 8080\n", "", true},
    // pelorin stops at its bind with these.
    {"port too high", "services:\n  web: 8080\nserver_port: 99999\n",
     "x.yaml:3: error: port 99999 is outside 0 to 65535\n", false},
    {"port negative", "server_port: -1\n", "x.yaml:1: error: port -1 is outside 0 to 65535\n", false},
    {"port through an alias", "p: &p 65536\nserver_port: *p\n",
     "x.yaml:1: warning: unknown key \"p\" is ignored\n"
     "x.yaml:2: error: port 65536 is outside 0 to 65535\n",
     false},
    {"port zero", "server_port: 0\n", "x.yaml:1: warning: " + kPortZero + "\n", true},
    {"no port", "services: {}\n", "x.yaml: warning: " + kPortZero + "\n", true},
    // Keys the decoder passes over, the nearest known key named when close.
    {"typo of services", "server_port: 9999\nservice:\n  web: 8080\n",
     "x.yaml:2: warning: unknown key \"service\" is ignored; did you mean \"services\"?\n", true},
    {"other spellings", "Server_Port: 1\nserver-port: 2\nserverPort: 3\nSERVICES: {}\nport: 4\nserver_port: 9\n",
     "x.yaml:1: warning: unknown key \"Server_Port\" is ignored; did you mean \"server_port\"?\n"
     "x.yaml:2: warning: unknown key \"server-port\" is ignored; did you mean \"server_port\"?\n"
     "x.yaml:3: warning: unknown key \"serverPort\" is ignored; did you mean \"server_port\"?\n"
     "x.yaml:4: warning: unknown key \"SERVICES\" is ignored; did you mean \"services\"?\n"
     "x.yaml:5: warning: unknown key \"port\" is ignored\n",
     true},
    // Null keys, in the root and in the table, plain or tagged; a quoted
    // one is a word.
    {"null keys", "server_port: 9\nnull: 1\nservices:\n  ~: 2\n  !!null '': 3\n  \"null\": 4\n  ? \n  : 5\n",
     "x.yaml:2: warning: " + kNullKey + "\nx.yaml:4: warning: " + kNullKey + "\nx.yaml:5: warning: " + kNullKey +
         "\nx.yaml:7: warning: " + kNullKey + "\n",
     true},
    // A null key in a mapping merged twice is told once.
    {"null key merged twice", "b: &b {~: 1, web: 2}\nserver_port: 9\nservices: {<<: [*b, *b]}\n",
     "x.yaml:1: warning: unknown key \"b\" is ignored\nx.yaml:1: warning: " + kNullKey + "\n", true},
    // Later documents, and text after an explicit end that does not parse:
    // pelorin reads none of it and still starts.
    {"second document", "server_port: 22\n---\nserver_port: 23\n", "x.yaml:2: warning: " + kLater + "\n", true},
    {"document after end", "server_port: 22\n...\nserver_port: 23\n", "x.yaml:3: warning: " + kLater + "\n", true},
    {"garbage after end", "server_port: 22\n...\n]]]\n", "x.yaml:3: warning: " + kLater + "\n", true},
    {"bad bytes after end", "server_port: 22\n...\n\xff\n", "x.yaml:3: warning: " + kLater + "\n", true},
    {"empty first document", "---\n---\nserver_port: 23\n",
     "x.yaml: warning: " + kPortZero + "\nx.yaml:2: warning: " + kLater + "\n", true},
    {"end without more", "server_port: 22\n...\n# done\n", "", true},
    {"bad bytes in a later document", "server_port: 22\n---\nx: \xff\n", "x.yaml:2: warning: " + kLater + "\n", true},
    // Words with their lines.
    {"empty word", "server_port: 9\nservices:\n  web: 1\n  \"\": 8080\n",
     "x.yaml:4: warning: \"\": the empty word matches every request that is empty or only white space, such as "
     "the empty datagrams port scanners send, and answers it\n",
     true},
    // Faults of the load, placed on their lines where they have one.
    {"type faults", "server_port: abc\nservices:\n  web: true\n",
     "x.yaml:1: error: cannot read !!str \"abc\" as an integer\n"
     "x.yaml:3: error: cannot read !!bool \"true\" as an integer\n",
     false},
    {"syntax stop", "services: [a\n",
     "x.yaml:2: error: did not find expected ',' or ']' (while parsing a flow sequence that started at line 1)\n",
     false},
};

TEST(CheckDiagnose, FromBytes) {
    for (const DiagnoseCase& c : kDiagnoseCases) {
        SCOPED_TRACE(c.name);
        // The bytes go through the load first, so faults of the load and findings about a readable
        // file arrive in one list. The printed text and the verdict on starting are both taken
        // from that list.
        std::vector<Diagnostic> diagnostics = diagnose(loadConfigBytes(c.yaml), 1024);
        EXPECT_EQ(diagnosticsText("x.yaml", diagnostics), c.text);
        EXPECT_EQ(startsPelorin(diagnostics), c.starts);
    }
}

// The notes leave the responder's own verdict as it was: a file with text
// after its first document still decodes to that document.
TEST(CheckDiagnose, LaterTextDecodesAsBefore) {
    // Each input sets the port to 22 in its first document and then goes on with text that cannot
    // be parsed or is not valid UTF-8. A decoder that read on past the first document would fail
    // here.
    for (std::string_view yaml :
         {"server_port: 22\n...\n]]]\n"sv, "server_port: 22\n...\n\xff\n"sv, "server_port: 22\n---\n]]]\n"sv}) {
        SCOPED_TRACE(std::string(yaml));
        Result<Config> config = decodeConfig(yaml);
        ASSERT_TRUE(config) << config.error();
        EXPECT_EQ(config->ServerPort, 22);
    }
}

// A fault's line is the number its record holds, whatever its reason says;
// the responder's fatal line writes the same record as "line N: why".
TEST(CheckDiagnose, FaultLines) {
    struct Case {
        Fault fault;
        std::string_view text;
    };
    const Case cases[] = {
        {{12, "cannot read"}, "line 12: cannot read"},
        {{1, "a: b"}, "line 1: a: b"},
        {{std::nullopt, "open config.yaml: No such file or directory"}, "open config.yaml: No such file or directory"},
        {{std::nullopt, "out of memory"}, "out of memory"},
        {{std::nullopt, "line 3: y"}, "line 3: y"},
        {{3, "y"}, "line 3: y"},
        {{3, "line 4: y"}, "line 3: line 4: y"},
        {{UINT32_MAX, "y"}, "line 4294967295: y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        Diagnostic d = faultDiagnostic(c.fault);
        EXPECT_EQ(d.line, c.fault.line);
        EXPECT_EQ(d.message, c.fault.reason);
        EXPECT_EQ(d.severity, Severity::Error);
        EXPECT_EQ(faultText(c.fault), c.text);
    }
}

// Case does not count, as "Services" here and "SERVICES" in the table above show. Small slips are
// forgiven: "srvr_port" lacks two letters and still matches, while "servers" is three edits from
// "services" and gets no suggestion. A key that is already right is its own nearest.
TEST(CheckDiagnose, NearestKnownKey) {
    struct Case {
        std::string_view key;
        // Without a value no known key is close enough, and the warning then leaves out its "did
        // you mean" part.
        std::optional<std::string_view> nearest;
    };
    const Case cases[] = {
        {"service", "services"},
        {"servcies", "services"},
        {"Services", "services"},
        {"server_port", "server_port"},
        {"serverport", "server_port"},
        {"server-port", "server_port"},
        {"sever_prot", "server_port"},
        {"srvr_port", "server_port"},
        {"servers", std::nullopt},
        {"port", std::nullopt},
        {"", std::nullopt},
        {"ser", std::nullopt},
        {"x", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key));
        EXPECT_EQ(nearestKnownKey(c.key), c.nearest);
    }
    EXPECT_EQ(nearestKnownKey(std::string(100000, 's')), std::nullopt);  // no work for a long key
}

// ---------------------------------------------------------------------------
// The command line.

struct ArgsCase {
    // The words after the program's name, which is not among them: the first one may already be
    // the file.
    std::vector<std::string> args;
    CheckAction action;
    OutputForm form;
    CheckInput::Kind kind;
    // Empty for standard input, which has no path; "config.yaml" when no file is named.
    std::string path;
    std::string error;  // empty when the command line is good
};

TEST(CheckOptions, Table) {
    using K = CheckInput::Kind;
    // Options may follow the file name, and repeating one does no harm, but -j and -q exclude each
    // other even when joined as -jq. Help wins over a surplus of file names. An error names the
    // long option in full although a short start of it was typed: "--qui=1" is told as "--quiet".
    // In a joined group only the bad letter is named, and a control byte in it is written out as
    // an escape.
    const ArgsCase cases[] = {
        {{}, CheckAction::Check, OutputForm::Text, K::File, "config.yaml", ""},
        {{"a.yaml"}, CheckAction::Check, OutputForm::Text, K::File, "a.yaml", ""},
        {{"-"}, CheckAction::Check, OutputForm::Text, K::StandardInput, "", ""},
        {{"-q", "-"}, CheckAction::Check, OutputForm::Quiet, K::StandardInput, "", ""},
        {{"--quiet"}, CheckAction::Check, OutputForm::Quiet, K::File, "config.yaml", ""},
        {{"a.yaml", "--json"}, CheckAction::Check, OutputForm::Json, K::File, "a.yaml", ""},
        {{"-j", "-j"}, CheckAction::Check, OutputForm::Json, K::File, "config.yaml", ""},
        // getopt_long takes a unique start of a long option.
        {{"--qu", "--js"},
         CheckAction::Check,
         OutputForm::Json,
         K::File,
         "config.yaml",
         "give --json or --quiet, not both"},
        {{"--js"}, CheckAction::Check, OutputForm::Json, K::File, "config.yaml", ""},
        {{"-jq"}, CheckAction::Check, OutputForm::Text, K::File, "", "give --json or --quiet, not both"},
        // After "--" a dash starts a file name; "./-" names a file called "-".
        {{"--", "-j"}, CheckAction::Check, OutputForm::Text, K::File, "-j", ""},
        {{"./-"}, CheckAction::Check, OutputForm::Text, K::File, "./-", ""},
        {{"-h", "x", "y"}, CheckAction::Help, OutputForm::Text, K::File, "", ""},
        {{"--help"}, CheckAction::Help, OutputForm::Text, K::File, "", ""},
        {{"--version"}, CheckAction::Version, OutputForm::Text, K::File, "", ""},
        {{"--vers"}, CheckAction::Version, OutputForm::Text, K::File, "", ""},
        {{"-x"}, CheckAction::Check, OutputForm::Text, K::File, "", "unknown option \"-x\""},
        {{"-qx"}, CheckAction::Check, OutputForm::Text, K::File, "", "unknown option \"-x\""},
        {{"-\x1b"}, CheckAction::Check, OutputForm::Text, K::File, "", "unknown option \"-\\x1B\""},
        {{"--bogus"}, CheckAction::Check, OutputForm::Text, K::File, "", "unknown option \"--bogus\""},
        {{"--json=yes"}, CheckAction::Check, OutputForm::Text, K::File, "", "option \"--json\" takes no value"},
        {{"--qui=1"}, CheckAction::Check, OutputForm::Text, K::File, "", "option \"--quiet\" takes no value"},
        {{"a", "b"}, CheckAction::Check, OutputForm::Text, K::File, "", "give at most one FILE"},
        {{"-", "-"}, CheckAction::Check, OutputForm::Text, K::File, "", "give at most one FILE"},
    };
    for (const ArgsCase& c : cases) {
        std::string shown;
        // The brackets keep the words apart in a failure message, so one word with a space does
        // not look like two.
        for (const std::string& a : c.args) shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        // All rows are parsed in one process. getopt_long keeps its position in global variables,
        // so each parse must start afresh, or a row would depend on the one before it.
        Result<CheckOptions> parsed = parseCheckArguments(c.args);
        // With an error expected, the row's other fields are not compared; they merely fill the
        // row.
        if (!c.error.empty()) {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), c.error);
            continue;
        }
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->action, c.action);
        // Help and version read no input, so form and input mean nothing for them.
        if (c.action != CheckAction::Check) continue;
        EXPECT_EQ(parsed->form, c.form);
        EXPECT_EQ(parsed->input.kind, c.kind);
        EXPECT_EQ(parsed->input.path, c.path);
    }
}

// A default CheckInput equals an empty command line: the file config.yaml. Standard input has no
// path to show and gets a fixed label.
TEST(CheckOptions, InputName) {
    EXPECT_EQ(inputName(CheckInput{}), "config.yaml");
    EXPECT_EQ(inputName(CheckInput{CheckInput::Kind::StandardInput, ""}), "<stdin>");
}

// ---------------------------------------------------------------------------
// Standard input, read up to a limit.

using testsupport::Chunk;
using testsupport::ChunkedSource;

TEST(CheckCappedRead, Table) {
    struct Case {
        const char* name;
        ChunkedSource stream;  // endless: `yes | pelorin-check -`
        std::size_t limit;
        std::optional<std::string> bytes;  // none: the fault below
        std::string fault;
    };
    const std::string tooMuch =
        "read standard input: more than 10 bytes, the most read from a stream; give the "
        "file's name instead";
    const Chunk interrupted = Chunk::failure(EINTR);
    const Case cases[] = {
        {"empty", ChunkedSource({""}), 10, "", ""},
        {"short", ChunkedSource({"abc"}), 10, "abc", ""},
        {"exactly the limit", ChunkedSource({"0123456789"}), 10, "0123456789", ""},
        {"one byte a call", ChunkedSource({"0123456789"}, 1), 10, "0123456789", ""},
        {"one byte over", ChunkedSource({"0123456789x"}), 10, std::nullopt, tooMuch},
        {"over, a byte a call", ChunkedSource({"0123456789x"}, 1), 10, std::nullopt, tooMuch},
        {"endless", ChunkedSource({}, 3, true), 10, std::nullopt, tooMuch},
        {"interrupted", ChunkedSource({interrupted, "ab", interrupted, "cd", interrupted, "ef", interrupted}), 10,
         "abcdef", ""},
        {"read error", ChunkedSource({"ab", "cd", Chunk::failure(EIO)}), 10, std::nullopt,
         std::string("read standard input: ") + std::strerror(EIO)},
        {"a large stream", ChunkedSource({std::string(200000, 'a')}), kMaxStandardInput, std::string(200000, 'a'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkedSource stream = c.stream;
        Result<std::string> got = readCapped("standard input", c.limit, stream.source());
        if (c.bytes) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, *c.bytes);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.fault);
        }
    }
}

}  // namespace
