// The real pelorin-check binary in a temporary directory: good, bad and
// hostile files and bad usage, with its exact standard output, standard
// error and exit status; and pelorin itself on the same files, which must
// agree with it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace {

using namespace e2e;

// The path is a macro that the build has to define, as it does for PELORIN_VERSION further down,
// so the tests run the binary of this build and not one found through PATH.
std::string checkBinary() { return PELORIN_CHECK_BINARY; }

// What one run left behind. The tests expect a status from 0 to 3, so a run that crashed or hung
// keeps -1 and fails them even when its texts happen to match.
struct Outcome {
    int status = -1;  // exit status; -1 when it did not exit by itself
    std::string out, err;
};

// Runs pelorin-check with `args` in `dir`; with `limitKiB` its address
// space is limited to that much; `redirect` is a shell redirection of its
// standard input or output ("<in.yaml", ">/dev/full").
Outcome runCheck(const std::string& dir, std::vector<std::string> args, long limitKiB = 0,
                 const std::string& redirect = "") {
    // Without a limit or a redirection the program is started directly, and no shell takes part in
    // the run.
    std::vector<std::string> argv = programCommand(checkBinary(), args);
    if (limitKiB > 0 || !redirect.empty()) {
        // The && matters: when the shell cannot set the limit, the program is not started at all,
        // rather than run without one. The number is in KiB, the unit of ulimit -v.
        std::string limit = limitKiB > 0 ? "ulimit -v " + std::to_string(limitKiB) + " && " : "";
        // The words after the script become $0 and $@, so the program and its arguments reach exec
        // as they are and a name such as "a\x1b[2J.yaml" needs no quoting. Only `redirect` is read
        // as shell syntax. With exec the program replaces the shell, keeps its limit and
        // descriptors, and its own exit status is what p.wait reports. A limit of 49152 gives:
        // ulimit -v 49152 && exec "$0" "$@".
        argv.insert(argv.begin(), {"/bin/sh", "-c", limit + "exec \"$0\" \"$@\" " + redirect});
    }
    Process p(argv, dir);
    // Ten seconds is the bound for a run that blocks, for instance on a FIFO without a writer or
    // an endless stream; such a run then fails its case instead of hanging the suite.
    std::optional<int> status = p.wait(10000ms);
    Outcome o;
    // The value is a wait status and not yet an exit code. WEXITSTATUS means something only after
    // WIFEXITED, so a process ended by a signal keeps -1.
    if (status && WIFEXITED(*status)) o.status = WEXITSTATUS(*status);
    if (!status) p.kill();
    o.out = p.stdoutText();
    o.err = p.stderrText();
    return o;
}

// ---------------------------------------------------------------------------
// Exact output for files and command lines.

struct CheckCase {
    // Also the last part of the test's name, so GoogleTest needs it unique within the suite and
    // free of spaces and punctuation. The emulator skip compares it with "StandardInputClosed";
    // renaming that case means changing both places.
    const char* name;
    // A plain function pointer: named functions fit, and lambdas as long as they capture nothing.
    // The void return is what lets a lambda use ASSERT_EQ, which returns from the function it
    // stands in.
    void (*make)(const std::string& dir);  // fills the temp dir
    std::vector<std::string> args;
    int status;
    // Compared byte for byte, line feeds included; an empty text demands that the stream stayed
    // silent.
    std::string out, err;
    std::string redirect = "";  // of standard input or output, as a shell writes it
    // GoogleTest finds this by argument lookup and prints the name in its messages; otherwise it
    // would dump the bytes of the struct.
    friend void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }
};

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so the bytes are there before a program is started on it. Binary mode keeps them as given.
void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// "web" stands before "ssh" on purpose of the expectations below: the reports list words in the
// order of the file, and a sorted table would fail them.
const std::string kGood = "server_port: 9999\nservices:\n  web: 8080\n  ssh: 22\n";
// Three values of different kinds that are no integer, with a good entry between them. Decoding
// must go on after each fault, because all three are expected in one report. The line numbers
// noted here come back in kManyFaultsText and in the JSON case.
const std::string kManyFaults =
    "server_port: abc\n"  // line 1
    "services:\n"
    "  web: true\n"  // line 3
    "  ssh: 22\n"
    "  db: [1]\n";  // line 5

void good(const std::string& d) { writeFile(d + "/config.yaml", kGood); }
void manyFaults(const std::string& d) { writeFile(d + "/config.yaml", kManyFaults); }
// For cases that want an empty directory: a missing file, input from a device, or options that end
// the run before a file matters.
void nothing(const std::string&) {}

// One line for each fault in the order of the file, as "name:line: error: why". The JSON case puts
// the same faults as "line N: why" and once more with the line as a number.
const std::string kManyFaultsText =
    "config.yaml:1: error: cannot read !!str \"abc\" as an integer\n"
    "config.yaml:3: error: cannot read !!bool \"true\" as an integer\n"
    "config.yaml:5: error: cannot read !!seq as an integer\n";
// What stops pelorin at its bind, and what it passes over without a word.
const std::string kPortTooHigh = "server_port: 99999\nservices:\n  web: 8080\n  \"\": 22\n";
const std::string kPassedOver =
    "server_port: 9999\n"
    "service:\n"  // line 2
    "  web: 8080\n"
    "services:\n"
    "  null: 1\n"  // line 5
    "  \"\": 2\n"  // line 6
    "---\n"        // line 7
    "server_port: 1\n";
void portTooHigh(const std::string& d) { writeFile(d + "/config.yaml", kPortTooHigh); }
void passedOver(const std::string& d) { writeFile(d + "/config.yaml", kPassedOver); }
// `text` inside a JSON string, for texts with no escapes but quotes.
std::string jsonQuoted(std::string text) { return std::regex_replace(text, std::regex("\""), "\\\""); }
// It holds raw quotes, so the JSON expectations pass it through jsonQuoted, which turns the
// leading "" into \"\"; the plain text ones use it as it is.
const std::string kEmptyWord =
    "\"\": the empty word matches every request that is empty or only white space, such as the empty datagrams "
    "port scanners send, and answers it";
// In the order of the file's lines: 2, 5, 6, 7. The standard input case reuses this text with
// config.yaml replaced by <stdin>, so it must name the file in no other form.
const std::string kPassedOverWarnings =
    "config.yaml:2: warning: unknown key \"service\" is ignored; did you mean \"services\"?\n"
    "config.yaml:5: warning: a null key (empty, ~ or null) is dropped with its value; in quotes it would be text\n"
    "config.yaml:6: warning: " +
    kEmptyWord +
    "\n"
    "config.yaml:7: warning: only the first document is read; everything from here on is ignored\n";
// Expected without a line number even in text output, and with "line":null in JSON, because in
// these cases no server_port line exists that it could point to.
const std::string kPortZero =
    "server_port is 0 or not given: the system picks another free port at each start, which clients cannot know";
// The second line of each usage error; those cases expect status 2 and an empty standard output.
const std::string kTry = "Try 'pelorin-check --help' for more information.\n";

// Empty because each case builds its directory in the test body; the class only ties the parameter
// type to the test.
class CheckOutputTest : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckOutputTest, ExactOutputAndStatus) {
    const CheckCase& c = GetParam();
#ifdef PELORIN_UNDER_EMULATOR
    // The emulator opens files of its own, which take the lowest free
    // descriptor: a closed standard input does not stay closed.
    if (std::string(c.name) == "StandardInputClosed") GTEST_SKIP() << "the emulator reuses a closed descriptor 0";
#endif
    // A new directory for each case, so no file of one case can be seen by another.
    TempDir dir;
    // Must come before the run. An ASSERT that fails in here leaves only `make`: the test is
    // marked as failed, but the lines below still run.
    c.make(dir.path());
    Outcome o = runCheck(dir.path(), c.args, 0, c.redirect);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckOutputTest,
    testing::Values(
        CheckCase{"GoodDefaultFile",
                  good,
                  {},
                  0,
                  "config.yaml: loads\nserver_port: 9999\nservices: 2\n  \"web\": 8080\n  \"ssh\": 22\n",
                  ""},
        CheckCase{"GoodJson",
                  good,
                  {"--json"},
                  0,
                  "{\"file\":\"config.yaml\",\"valid\":true,\"server_port\":9999,\"services\":"
                  "[{\"word\":\"web\",\"port\":8080},{\"word\":\"ssh\",\"port\":22}],\"warnings\":[],"
                  "\"errors\":[],\"diagnostics\":[]}\n",
                  ""},
        // Options after the file, a short option, a path elsewhere.
        CheckCase{"NamedFileOptionAfter",
                  [](const std::string& d) {
                      ::mkdir((d + "/etc").c_str(), 0755);
                      writeFile(d + "/etc/other.yaml", "services: {\"a b\": 0x10, \"\\e[2J\": 1}\n");
                  },
                  {"etc/other.yaml", "-j"},
                  0,
                  "{\"file\":\"etc/other.yaml\",\"valid\":true,\"server_port\":0,\"services\":"
                  "[{\"word\":\"a b\",\"port\":16},{\"word\":\"\\u001b[2J\",\"port\":1}],"
                  "\"warnings\":[\"" +
                      kPortZero +
                      "\"],\"errors\":[],\"diagnostics\":[{\"line\":null,\"severity\":\"warning\","
                      "\"message\":\"" +
                      kPortZero + "\"}]}\n",
                  ""},
        // Words that would act on a terminal come out escaped.
        CheckCase{"HostileWordsEscaped",
                  [](const std::string& d) {
                      writeFile(d + "/config.yaml",
                                "services:\n  \"\\e]0;x\\a\": 1\n  \"\\u202Eweb\": 2\n  \" web\": 3\n");
                  },
                  {},
                  0,
                  "config.yaml: loads\nserver_port: 0\nservices: 3\n"
                  "  \"\\x1B]0;x\\x07\": 1\n  \"\\u202Eweb\": 2\n  \" web\": 3\n",
                  "config.yaml: warning: " + kPortZero +
                      "\n"
                      "config.yaml:4: warning: \" web\": white space at its start or end; requests are trimmed, so "
                      "the word is never answered\n"},
        CheckCase{"EmptyFileLoads",
                  [](const std::string& d) { writeFile(d + "/config.yaml", ""); },
                  {},
                  0,
                  "config.yaml: loads\nserver_port: 0\nservices: 0\n",
                  "config.yaml: warning: " + kPortZero + "\n"},
        // Both ends of the range pelorin binds load; one step past either stops it.
        CheckCase{
            "PortTopLoads",
            [](const std::string& d) { writeFile(d + "/config.yaml", "server_port: 65535\nservices:\n  web: 1\n"); },
            {},
            0,
            "config.yaml: loads\nserver_port: 65535\nservices: 1\n  \"web\": 1\n",
            ""},
        CheckCase{"PortZeroLoads",
                  [](const std::string& d) { writeFile(d + "/config.yaml", "server_port: 0\nservices:\n  web: 1\n"); },
                  {},
                  0,
                  "config.yaml: loads\nserver_port: 0\nservices: 1\n  \"web\": 1\n",
                  "config.yaml:1: warning: " + kPortZero + "\n"},
        CheckCase{
            "PortAboveTopStops",
            [](const std::string& d) { writeFile(d + "/config.yaml", "server_port: 65536\nservices:\n  web: 1\n"); },
            {},
            1,
            "",
            "config.yaml:1: error: port 65536 is outside 0 to 65535\n"},
        CheckCase{"PortBelowZeroStops",
                  [](const std::string& d) { writeFile(d + "/config.yaml", "server_port: -1\nservices:\n  web: 1\n"); },
                  {},
                  1,
                  "",
                  "config.yaml:1: error: port -1 is outside 0 to 65535\n"},
        CheckCase{"ManyFaultsEachListed", manyFaults, {}, 1, "", kManyFaultsText},
        CheckCase{"ManyFaultsJson",
                  manyFaults,
                  {"-j"},
                  1,
                  "{\"file\":\"config.yaml\",\"valid\":false,\"warnings\":[],\"errors\":["
                  "\"line 1: cannot read !!str \\\"abc\\\" as an integer\","
                  "\"line 3: cannot read !!bool \\\"true\\\" as an integer\","
                  "\"line 5: cannot read !!seq as an integer\"],\"diagnostics\":["
                  "{\"line\":1,\"severity\":\"error\",\"message\":\"cannot read !!str \\\"abc\\\" as an integer\"},"
                  "{\"line\":3,\"severity\":\"error\",\"message\":\"cannot read !!bool \\\"true\\\" as an integer\"},"
                  "{\"line\":5,\"severity\":\"error\",\"message\":\"cannot read !!seq as an integer\"}]}\n",
                  ""},
        CheckCase{
            "SyntaxStop",
            [](const std::string& d) { writeFile(d + "/config.yaml", "services: [a\n"); },
            {},
            1,
            "",
            "config.yaml:2: error: did not find expected ',' or ']' (while parsing a flow sequence that started at "
            "line 1)\n"},
        CheckCase{"Missing", nothing, {}, 1, "", "config.yaml: error: open config.yaml: No such file or directory\n"},
        CheckCase{"MissingJson",
                  nothing,
                  {"--json", "no.yaml"},
                  1,
                  "{\"file\":\"no.yaml\",\"valid\":false,\"warnings\":[],\"errors\":[\"open no.yaml: No such file "
                  "or directory\"],\"diagnostics\":[{\"line\":null,\"severity\":\"error\",\"message\":\"open no.yaml: "
                  "No such file or directory\"}]}\n",
                  ""},
        CheckCase{"FileNameEscaped",
                  nothing,
                  {"a\x1b[2J.yaml"},
                  1,
                  "",
                  "a\\x1B[2J.yaml: error: open a\\x1B[2J.yaml: No such file or directory\n"},
        CheckCase{"Directory",
                  [](const std::string& d) { ::mkdir((d + "/config.yaml").c_str(), 0755); },
                  {},
                  1,
                  "",
                  "config.yaml: error: read config.yaml: Is a directory\n"},
        // Hostile files: each refused at once, without reading or blocking.
        CheckCase{"LinkToDevZero",
                  [](const std::string& d) { ASSERT_EQ(::symlink("/dev/zero", (d + "/config.yaml").c_str()), 0); },
                  {},
                  1,
                  "",
                  "config.yaml: error: open config.yaml: not a regular file\n"},
        CheckCase{"FifoWithoutWriter",
                  [](const std::string& d) { ASSERT_EQ(::mkfifo((d + "/config.yaml").c_str(), 0644), 0); },
                  {},
                  1,
                  "",
                  "config.yaml: error: open config.yaml: not a regular file\n"},
        // Bad usage: nothing is read.
        CheckCase{"UnknownShortOption", good, {"-x"}, 2, "", "pelorin-check: unknown option \"-x\"\n" + kTry},
        CheckCase{"UnknownInCluster", good, {"-jx"}, 2, "", "pelorin-check: unknown option \"-x\"\n" + kTry},
        CheckCase{"UnknownLongOption", good, {"--bogus"}, 2, "", "pelorin-check: unknown option \"--bogus\"\n" + kTry},
        CheckCase{
            "QuietAndJson", good, {"-q", "--json"}, 2, "", "pelorin-check: give --json or --quiet, not both\n" + kTry},
        CheckCase{
            "ValueOnAFlag", good, {"--json=yes"}, 2, "", "pelorin-check: option \"--json\" takes no value\n" + kTry},
        CheckCase{
            "TwoFiles", good, {"config.yaml", "config.yaml"}, 2, "", "pelorin-check: give at most one FILE\n" + kTry},
        CheckCase{"Version", nothing, {"--version"}, 0, "pelorin-check " PELORIN_VERSION "\n", ""},
        // "--" ends the options: a file may begin with a dash.
        CheckCase{"DashFileAfterDoubleDash",
                  [](const std::string& d) { writeFile(d + "/-j", "server_port: 7\n"); },
                  {"--", "-j"},
                  0,
                  "-j: loads\nserver_port: 7\nservices: 0\n",
                  ""},
        // A server_port outside 0 to 65535 stops pelorin at its bind.
        CheckCase{
            "PortTooHigh",
            portTooHigh,
            {},
            1,
            "",
            "config.yaml:1: error: port 99999 is outside 0 to 65535\nconfig.yaml:4: warning: " + kEmptyWord + "\n"},
        CheckCase{"PortTooHighJson",
                  portTooHigh,
                  {"-j"},
                  1,
                  "{\"file\":\"config.yaml\",\"valid\":false,\"server_port\":99999,\"services\":"
                  "[{\"word\":\"web\",\"port\":8080},{\"word\":\"\",\"port\":22}],\"warnings\":[\"line 4: " +
                      jsonQuoted(kEmptyWord) +
                      "\"],\"errors\":[\"line 1: port 99999 is outside 0 to 65535\"],\"diagnostics\":["
                      "{\"line\":1,\"severity\":\"error\",\"message\":\"port 99999 is outside 0 to 65535\"},"
                      "{\"line\":4,\"severity\":\"warning\",\"message\":\"" +
                      jsonQuoted(kEmptyWord) + "\"}]}\n",
                  ""},
        // Quiet: the faults alone, for units and scripts.
        CheckCase{
            "PortTooHighQuiet", portTooHigh, {"-q"}, 1, "", "config.yaml:1: error: port 99999 is outside 0 to 65535\n"},
        CheckCase{"GoodQuiet", good, {"--quiet"}, 0, "", ""},
        CheckCase{"PassedOverQuiet", passedOver, {"-q"}, 0, "", ""},
        // What the decoder passes over is told, each on its line.
        CheckCase{"PassedOver",
                  passedOver,
                  {},
                  0,
                  "config.yaml: loads\nserver_port: 9999\nservices: 1\n  \"\": 2\n",
                  kPassedOverWarnings},
        // "-" reads standard input.
        CheckCase{"StandardInput",
                  [](const std::string& d) { writeFile(d + "/in.yaml", kPassedOver); },
                  {"-"},
                  0,
                  "<stdin>: loads\nserver_port: 9999\nservices: 1\n  \"\": 2\n",
                  std::regex_replace(kPassedOverWarnings, std::regex("config\\.yaml"), "<stdin>"),
                  "<in.yaml"},
        CheckCase{"StandardInputBadJson",
                  [](const std::string& d) { writeFile(d + "/in.yaml", "server_port: -1\n"); },
                  {"-j", "-"},
                  1,
                  "{\"file\":\"<stdin>\",\"valid\":false,\"server_port\":-1,\"services\":[],\"warnings\":[],"
                  "\"errors\":[\"line 1: port -1 is outside 0 to 65535\"],\"diagnostics\":[{\"line\":1,"
                  "\"severity\":\"error\",\"message\":\"port -1 is outside 0 to 65535\"}]}\n",
                  "",
                  "<in.yaml"},
        // A stream longer than the limit is a fault, read no further.
        CheckCase{"StandardInputEndless",
                  nothing,
                  {"-"},
                  1,
                  "",
                  "<stdin>: error: read standard input: more than 1048576 bytes, the most read from a stream; give "
                  "the file's name instead\n",
                  "</dev/zero"},
        CheckCase{"StandardInputClosed",
                  nothing,
                  {"-q", "-"},
                  1,
                  "",
                  "<stdin>: error: read standard input: Bad file descriptor\n",
                  "<&-"},
        // A report that cannot be written is its own outcome.
        CheckCase{"StdoutFull",
                  good,
                  {},
                  3,
                  "",
                  "pelorin-check: write standard output: No space left on device\n",
                  ">/dev/full"},
        CheckCase{"StdoutFullJsonFault",
                  manyFaults,
                  {"-j"},
                  3,
                  "",
                  "pelorin-check: write standard output: No space left on device\n",
                  ">/dev/full"},
        CheckCase{"HelpToFullStdout",
                  nothing,
                  {"--help"},
                  3,
                  "",
                  "pelorin-check: write standard output: No space left on device\n",
                  ">/dev/full"}),
    [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

TEST(Check, HelpNamesUsageOptionsAndStatus) {
    TempDir dir;
    for (const char* flag : {"--help", "-h"}) {
        // The file does not exist, yet status 0 and a silent standard error are expected: help has
        // to win before the name is opened.
        Outcome o = runCheck(dir.path(), {flag, "no-such-file"});
        EXPECT_EQ(o.status, 0) << flag;
        EXPECT_EQ(o.err, "");
        // rfind with position 0 can match only at the start, so this asks whether the text begins
        // with the usage line, without searching the rest.
        EXPECT_EQ(o.out.rfind("Usage: pelorin-check [OPTIONS] [FILE]\n", 0), 0u) << o.out;
        // Some of these parts contain the line feed of the help text's own wrapping, so wrapping
        // the help anew means changing them too.
        for (const char* part : {"-q, --quiet", "-j, --json", "--version", "- for standard\ninput, at most 1 MiB",
                                 "Exit status: 0 when pelorin would start with the file, 1 when it would\nnot, 2 for "
                                 "bad usage, 3 when standard output cannot be written."}) {
            EXPECT_NE(o.out.find(part), std::string::npos) << part;
        }
    }
}

// ---------------------------------------------------------------------------
// Files too big for the memory the process may have: a fault, never a crash.

constexpr long kAddressSpaceKiB = 48 * 1024;

struct MemoryCase {
    const char* name;
    void (*make)(const std::string& dir);
    // The text after "config.yaml: error: ". It shows which step ran out: with "read config.yaml:"
    // in front the reading of the file, without it a later step.
    std::string fault;
    friend void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }
};

class CheckMemoryTest : public testing::TestWithParam<MemoryCase> {};

TEST_P(CheckMemoryTest, OutOfMemoryIsAFault) {
    // A trial run with a small good file under the same limit. If even that fails, the limit is
    // too tight for this build, and a failure on the large file would say nothing about how it
    // handles lack of memory, so the test skips.
    TempDir probe;
    probe.write("config.yaml", kGood);
    if (runCheck(probe.path(), {}, kAddressSpaceKiB).status != 0) {
        GTEST_SKIP() << "pelorin-check does not run within " << kAddressSpaceKiB
                     << " KiB of address space here (sanitizer or emulator)";
    }
    TempDir dir;
    GetParam().make(dir.path());
    Outcome o = runCheck(dir.path(), {}, kAddressSpaceKiB);
    // Status 1 is the point of the test: a process killed by a signal, such as an abort after an
    // uncaught exception, would leave -1 here.
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "config.yaml: error: " + GetParam().fault + "\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckMemoryTest,
                         testing::Values(MemoryCase{"TooLargeToRead",
                                                    [](const std::string& d) {
                                                        // Sparse: large on paper, no disk used.
                                                        writeFile(d + "/config.yaml", "");
                                                        // truncate extends the empty file to 512 MiB without
                                                        // writing data. That is over ten times the 48 MiB
                                                        // the process may have, so its content cannot fit.
                                                        ASSERT_EQ(::truncate((d + "/config.yaml").c_str(),
                                                                             512L * 1024 * 1024),
                                                                  0);
                                                    },
                                                    "read config.yaml: out of memory"},
                                         MemoryCase{"TooManyNodesToDecode",
                                                    [](const std::string& d) {
                                                        // The list makes a file of 3,000,011 bytes: 11 here,
                                                        // 2 for each of the 1,499,999 further items and 2 at
                                                        // the end. It is read easily within 48 MiB, but that
                                                        // leaves only some 33 bytes for each of the 1.5
                                                        // million nodes, so memory runs out while decoding.
                                                        // The key is one the configuration does not know,
                                                        // yet its value still has to be parsed.
                                                        std::string text = "ignored: [0";
                                                        text.reserve(3'000'100);
                                                        for (int i = 1; i < 1'500'000; ++i) text += ",0";
                                                        writeFile(d + "/config.yaml", text + "]\n");
                                                    },
                                                    "out of memory"}),
                         [](const testing::TestParamInfo<MemoryCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// pelorin and pelorin-check on the same file agree: a file that stops pelorin
// gives its fatal text, fault by fault; a file that it loads gives the table
// and the port of its start-up report.

const std::string kReadFailed = "❌ 读取配置文件失败，请确保 config.yaml 与程序在同一目录: ";
const std::string kParseFailed = "❌ 解析 config.yaml 失败，请检查文件格式: ";
// The line feed belongs to it, because the lines it is compared with keep theirs.
const std::string kSeparator = std::string(50, '-') + "\n";
// The port is part of the text, so each refused port needs a constant of its own. AgreementTest
// recognises a bind failure by the address of these two constants.
const std::string kBindFailed99999 = "❌ UDP 端口 99999 被占用或无法绑定: ";
const std::string kBindFailedNegative = "❌ UDP 端口 -1 被占用或无法绑定: ";

struct AgreeCase {
    const char* name;
    // The text "dir" is special as well: it makes config.yaml a directory instead of a file with
    // that content.
    std::string config;         // "" for no file; "%PORT%" stands for a free UDP port
    // Compared by address as well as by text: a bind case must point at one of the kBindFailed
    // constants themselves, since a copy with equal text would be judged as a decoding fault.
    const std::string* prefix;  // pelorin's fatal prefix, or null when the file loads
    friend void PrintTo(const AgreeCase& c, std::ostream* os) { *os << c.name; }
};

class AgreementTest : public testing::TestWithParam<AgreeCase> {};

// The error lines of pelorin-check's report on standard error, put as the
// decoder puts a fault: "line N: why", or "why" without a line.
std::vector<std::string> checkFaults(const Outcome& o) {
    // Group 2 is the line number and is unmatched when the report names no line. The pattern
    // demands the line feed, so it works only on lines that keep it.
    const std::regex error(R"(^config\.yaml(:(\d+))?: error: (.*)\n$)");
    std::vector<std::string> faults;
    std::smatch m;
    for (const std::string& line : splitLines(o.err)) {
        // Warnings are passed over here: pelorin's fatal text holds faults alone, so only those
        // can be compared.
        if (!std::regex_match(line, m, error)) continue;
        faults.push_back(m[2].matched ? "line " + m[2].str() + ": " + m[3].str() : m[3].str());
    }
    return faults;
}

// (word, port) pairs and the UDP port from pelorin-check's table.
std::pair<std::string, std::vector<std::pair<std::string, std::string>>> checkTable(const Outcome& o) {
    std::vector<std::string> lines = splitLines(o.out);
    std::pair<std::string, std::vector<std::pair<std::string, std::string>>> table;
    // The second literal needs the delimiter re, because its pattern contains )" and a plain raw
    // string would end there. A word with a quote or a backslash, and so an escaped one, does not
    // match and would be missing from the table; the agreement cases therefore keep to plain
    // words. The "services: N" line matches neither pattern.
    const std::regex port(R"(^server_port: (-?\d+)\n$)"), entry(R"re(^  "([^"\\]*)": (-?\d+)\n$)re");
    std::smatch m;
    for (const std::string& line : lines) {
        if (std::regex_match(line, m, port)) table.first = m[1];
        // Ports stay text and entries stay in the order printed, so the comparison with pelorin's
        // report covers the order and the way numbers are written too.
        if (std::regex_match(line, m, entry)) table.second.emplace_back(m[1], m[2]);
    }
    return table;
}

// The same from pelorin's start-up report.
std::pair<std::string, std::vector<std::pair<std::string, std::string>>> reportTable(
    const std::vector<std::string>& lines) {
    std::pair<std::string, std::vector<std::pair<std::string, std::string>>> table;
    // The word is taken greedily up to the last "]  =>" of the line, so brackets inside a word do
    // not cut it short. The port is the number that ends the line beginning with the check mark.
    const std::regex port(R"(^✅ .*: (-?\d+)\n$)"), entry(R"(^   - 暗号: \[(.*)\]  =>  映射本地端口: \[(-?\d+)\]\n$)");
    std::smatch m;
    for (const std::string& line : lines) {
        if (std::regex_match(line, m, port)) table.first = m[1];
        if (std::regex_match(line, m, entry)) table.second.emplace_back(m[1], m[2]);
    }
    return table;
}

TEST_P(AgreementTest, SameVerdictSameTexts) {
    const AgreeCase& c = GetParam();
    TempDir dir;
    if (c.config == "dir") {
        ::mkdir((dir.path() + "/config.yaml").c_str(), 0755);
    } else if (!c.config.empty()) {
        std::string text = c.config;
        if (std::size_t at = text.find("%PORT%"); at != std::string::npos) {
            // pelorin really binds the port, so a fixed number could clash with another process.
            // The 6 is the length of "%PORT%", and only its first occurrence is replaced; both
            // programs read the same finished file.
            text.replace(at, 6, std::to_string(freeUdpPort()));
        }
        dir.write("config.yaml", text);
    }
    // pelorin-check has finished before pelorin starts, and both run in the same directory, so
    // they judge the same config.yaml.
    Outcome check = runCheck(dir.path(), {});
    Process pelorin(programCommand(pelorinBinary()), dir.path());

    // A file that loads leaves pelorin serving, so this branch does not wait for an exit: it reads
    // the start-up report up to the separator, compares, and kills the process.
    if (c.prefix == nullptr) {
        ASSERT_EQ(check.status, 0) << check.err;
        std::vector<std::string> report = pelorin.stdoutLinesUntil(kSeparator);
        // back() on an empty vector is undefined, so this check has to stand before the next one.
        // That one then tells a complete report from one that broke off.
        ASSERT_FALSE(report.empty());
        ASSERT_EQ(report.back(), kSeparator) << pelorin.stderrText();
        auto fromCheck = checkTable(check);
        auto fromReport = reportTable(report);
        // Without this, two tables that both failed to match any line would be equal and the case
        // would pass having compared nothing.
        EXPECT_FALSE(fromCheck.first.empty());
        EXPECT_EQ(fromCheck, fromReport);
        pelorin.kill();
        return;
    }

    std::optional<int> status = pelorin.wait(10000ms);
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_EQ(check.status, 1);
    std::string err = pelorin.stderrText();
    // Guards the next line: substr(20) throws on a text shorter than 20 bytes, and size() - 21
    // would wrap around on one of exactly 20.
    ASSERT_GT(err.size(), 20u);
    // For an error text of 100 bytes this takes 79 from offset 20, that is bytes 20 to 98, and
    // leaves out the line feed at 99.
    std::string message = err.substr(20, err.size() - 21);  // after the time stamp, before the line feed
    ASSERT_EQ(message.rfind(*c.prefix, 0), 0u) << err;
    // What follows the prefix is the bare reason, in the form that checkFaults rebuilds from the
    // other program's report.
    std::string description = message.substr(c.prefix->size());

    std::vector<std::string> faults = checkFaults(check);
    // A refusal without any error line must fail here, before the first fault is looked at below.
    ASSERT_FALSE(faults.empty()) << check.err;
    if (c.prefix == &kBindFailed99999 || c.prefix == &kBindFailedNegative) {
        // The bind names no line; pelorin-check places it on server_port's.
        ASSERT_EQ(faults.size(), 1u);
        // The line is fixed at 1, so each bind case has to keep server_port on the first line of
        // its file.
        EXPECT_EQ(faults[0], "line 1: " + description);
    } else if (description.find('\n') == std::string::npos) {
        // A reason of one line stands for exactly one fault, and pelorin-check must list that one
        // and no other. For a missing file it has no "line N" part on either side.
        EXPECT_EQ(faults, std::vector<std::string>{description});
    } else {
        std::string gathered =
            std::to_string(faults.size()) + (faults.size() == 1 ? " fault" : " faults") + " in config.yaml:";
        for (const std::string& f : faults) gathered += "\n  " + f;
        EXPECT_EQ(description, gathered);
    }
}

// No case states the table it expects: for 0x1F90, 2_2 or a merged key only the agreement of the
// two programs is tested, not the value. A null prefix marks a file that loads, and those use
// %PORT% to avoid a port in use. A further refused port needs its own prefix constant and a place
// in the address comparison of the test.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgreementTest,
    testing::Values(
        AgreeCase{"Missing", "", &kReadFailed}, AgreeCase{"Directory", "dir", &kReadFailed},
        AgreeCase{"ManyTypeFaults", kManyFaults, &kParseFailed},
        AgreeCase{"OneTypeFault", "server_port: \"22\"\n", &kParseFailed},
        AgreeCase{"DuplicateKey", "services:\n  web: 1\n  'web': 2\n", &kParseFailed},
        AgreeCase{"SyntaxStop", "server_port: 1\nservices: [a\n", &kParseFailed},
        AgreeCase{"AliasToLaterAnchor", "server_port: *p\np: &p 1\n", &kParseFailed},
        AgreeCase{"Yaml12", "%YAML 1.2\n---\nserver_port: 1\n", &kParseFailed},
        AgreeCase{"BadUtf8", "server_port: 1\nx: \xff\n", &kParseFailed},
        AgreeCase{"PortTooHigh", "server_port: 99999\nservices:\n  web: 8080\n", &kBindFailed99999},
        AgreeCase{"PortNegative", "server_port: -1\n", &kBindFailedNegative},
        AgreeCase{"LaterDocumentsPassedOver",
                  "server_port: %PORT%\nservice: {a: 1}\nservices: {~: 1, web: 2}\n---\nserver_port: 1\n", nullptr},
        AgreeCase{"Block", "server_port: %PORT%\nservices:\n  web: 8080\n  ssh: 22\n  printer queue: 631\n", nullptr},
        AgreeCase{"FlowMergeAndForms",
                  "base: &b {media: 8096, web: 1}\nserver_port: %PORT%\n"
                  "services: {web: 0x1F90, <<: *b, 22: 2_2, yes: 1e3, '': ~}\n",
                  nullptr},
        AgreeCase{"EmptyTable", "server_port: %PORT%\nservices:\n", nullptr}),
    [](const testing::TestParamInfo<AgreeCase>& info) { return std::string(info.param.name); });

}  // namespace
