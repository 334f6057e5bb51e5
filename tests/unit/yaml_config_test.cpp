// decodeConfig: documents, keys, tags, anchors and merges, fault
// descriptions, limits and encodings, all from bytes in memory.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "config/decoder.h"

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

/// A service table as its entries in order.
using Table = std::vector<std::pair<std::string, std::int64_t>>;

/// What a document should decode to: a port and a table, or a refusal.
struct Expect {
    // Compared as a plain 64-bit number because the decoder does not hold the port to 0..65535:
    // the cases expect 70000 and -1 to come back unchanged. An absent, empty or null server_port
    // is expected as 0, the same as a written 0.
    std::int64_t port = 0;
    // Compared entry by entry, so the order counts as well as the contents. An absent, null or {}
    // services value is expected as an empty table.
    Table services;
    // When this is true, checkCases looks at neither the port nor the table.
    bool fails = false;
};

// Takes the table by value and moves it into the result. With the default table, loads(0) stands
// for a Config in which nothing was set.
Expect loads(std::int64_t port, Table services = {}) { return Expect{port, std::move(services), false}; }
// Must stay above the case tables that copy it: an Expect holds a vector, so these objects are
// built at program start, in the order they are defined in this file.
const Expect kFails{0, {}, true};

// One document with its expected outcome; checkCases walks arrays of these.
struct DocCase {
    const char* name;
    // Views a string literal, so nothing is owned. A view made from a plain literal ends at the
    // first NUL byte, so a document holding one would need the sv suffix.
    std::string_view doc;
    Expect expect;
};

// Copies the entries in the order Config iterates them. Comparing the result with a Table
// therefore fails on a changed order too, which the cases in kOrderCases rely on.
Table tableOf(const Config& c) { return Table(c.Services.begin(), c.Services.end()); }

// Runs the cases in [begin, end). A case that loads when it should be refused is reported and the
// loop goes on, but one that is refused when it should load leaves this function through
// ASSERT_TRUE, so the cases after it do not run.
void checkCases(const DocCase* begin, const DocCase* end) {
    for (const DocCase* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->name);
        Result<Config> config = decodeConfig(c->doc);
        if (c->expect.fails) {
            // The message is built only if the check fails, which is when config does hold a
            // value, so reading ServerPort there is valid.
            EXPECT_FALSE(config) << "loaded with port " << config->ServerPort;
            continue;
        }
        // Must come before the two comparisons, which dereference config.
        ASSERT_TRUE(config) << config.error();
        EXPECT_EQ(config->ServerPort, c->expect.port);
        EXPECT_EQ(tableOf(*config), c->expect.services);
    }
}

// Deduces the length from the array, so a case added to a table is run without a count to keep in
// step.
template <std::size_t N>
void checkCases(const DocCase (&cases)[N]) {
    // Two pointer arguments select the overload above, so this call does not recurse.
    checkCases(cases, cases + N);
}

// ---- documents and keys ----

const DocCase kDocumentCases[] = {
    {"empty file", "", loads(0)},
    {"comments and blank lines only", "# one\n\n   # two\n\n", loads(0)},
    {"document start only", "---\n", loads(0)},
    {"null root", "--- ~\n", loads(0)},
    {"null word root", "null\n", loads(0)},
    {"empty document then a second one", "---\n---\nserver_port: 5\n", loads(0)},
    {"sequence root", "- 1\n- 2\n", kFails},
    {"scalar root", "hello\n", kFails},
    {"number root", "8080\n", kFails},
    {"quoted null word root is text", "\"~\"\n", kFails},
    {"block style", "server_port: 5353\nservices:\n  web: 8080\n  ssh: 22\n",
     loads(5353, {{"web", 8080}, {"ssh", 22}})},
    {"flow style", "server_port: 5353\nservices: {web: 8080, ssh: 22}\n", loads(5353, {{"web", 8080}, {"ssh", 22}})},
    {"whole root in flow style", "{server_port: 1, services: {a: 2}}", loads(1, {{"a", 2}})},
    {"server_port missing", "services: {a: 1}\n", loads(0, {{"a", 1}})},
    {"server_port empty", "server_port:\n", loads(0)},
    {"server_port tilde", "server_port: ~\n", loads(0)},
    {"server_port zero", "server_port: 0\n", loads(0)},
    {"server_port above 65535", "server_port: 70000\n", loads(70000)},
    {"server_port negative", "server_port: -1\n", loads(-1)},
    {"services missing", "server_port: 1\n", loads(1)},
    {"services null", "services:\n", loads(0)},
    {"services tilde", "services: ~\n", loads(0)},
    {"services empty flow mapping", "services: {}\n", loads(0)},
    {"services a sequence", "services:\n  - a\n", kFails},
    {"services a scalar", "services: web\n", kFails},
    {"services quoted empty", "services: \"\"\n", kFails},
    {"other spellings of server_port are other keys", "Server_Port: 1\nserverPort: 2\nserver-port: 3\nSERVER_PORT: 4\n",
     loads(0)},
    {"unknown keys of any kind pass", "extra: {a: [1, 2, {b: c}], d: !!str x}\nlist: [x, y]\nserver_port: 5\n",
     loads(5)},
    {"repeated key inside an unknown value is never looked at", "extra: {a: 1, a: 2}\nserver_port: 5\n", loads(5)},
    {"syntax fault inside an unknown value", "extra: [1, 2\nserver_port: 5\n", kFails},
    {"first document wins", "server_port: 22\n---\nserver_port: 33\n", loads(22)},
    {"first document wins after an end marker", "server_port: 22\n...\n---\nserver_port: 33\n", loads(22)},
    {"later document never read", "server_port: 22\n---\n[unclosed\n", loads(22)},
    {"text after the first document's last node", "{server_port: 1} x\n", kFails},
    {"server_port in quotes", "server_port: \"22\"\n", kFails},
    {"server_port true", "server_port: true\n", kFails},
    {"server_port yes", "server_port: yes\n", kFails},
    {"server_port a mapping", "server_port: {a: 1}\n", kFails},
    {"server_port literal block", "server_port: |\n  22\n", kFails},
    {"server_port folded block", "server_port: >\n  22\n", kFails},
    {"server_port single quoted", "server_port: '22'\n", kFails},
};

// An empty or null root loads as an empty Config, while a sequence or scalar root is refused.
// Decoding ends with the first document: a later one may even be malformed, but text trailing the
// first one's root on the same line is a fault. Values under unknown keys are parsed for syntax
// and otherwise ignored, so {a: 1, a: 2} passes there and an unclosed [1, 2 does not. A port in
// quotes or in a block scalar is text, not an integer, and is refused.
TEST(YamlDocument, Documents) { checkCases(kDocumentCases); }

// Keys are compared by their text after quotes and escapes are resolved, without looking at what
// type a plain key might be: 0x1F stays "0x1F", and web and "web" are the same key. A repeat is
// refused even if both values are equal, and in the root also for unknown keys. Plain null keys
// are dropped along with their values, whereas the quoted "~" and "" are ordinary text keys. Case
// is kept, so Web, web and WEB are three entries.
const DocCase kKeyCases[] = {
    {"keys that read like other things are their text",
     "services:\n  0x1F: 1\n  1_000: 2\n  true: 3\n  2001-12-14: 4\n  1.5: 5\n  .inf: 6\n  yes: 7\n",
     loads(0, {{"0x1F", 1}, {"1_000", 2}, {"true", 3}, {"2001-12-14", 4}, {"1.5", 5}, {".inf", 6}, {"yes", 7}})},
    {"null keys dropped with their values", "services: {~: 1, null: 2, Null: 3, NULL: 4, web: 80}\n",
     loads(0, {{"web", 80}})},
    {"explicit empty key dropped", "services:\n  ? \n  : 5\n  web: 80\n", loads(0, {{"web", 80}})},
    {"null keys in the root dropped", "~: [whatever]\nnull: 1\nserver_port: 3\n", loads(3)},
    {"quoted null words are text", "services: {\"~\": 1, 'null': 2, \"\": 3}\n",
     loads(0, {{"~", 1}, {"null", 2}, {"", 3}})},
    {"empty value gives port 0", "services:\n  web:\n  ssh: ~\n  ftp: null\n",
     loads(0, {{"web", 0}, {"ssh", 0}, {"ftp", 0}})},
    {"blanks in quotes kept", "services: {\" web \": 1, 'a b': 2}\n", loads(0, {{" web ", 1}, {"a b", 2}})},
    {"escapes resolved", "services: {\"a\\tb\": 1, \"\\u00e9\": 2, \"\\x41\": 3}\n",
     loads(0, {{"a\tb", 1}, {"\xc3\xa9", 2}, {"A", 3}})},
    {"folded lines joined", "services:\n  ? \"two\n    words\"\n  : 1\n", loads(0, {{"two words", 1}})},
    {"case kept", "services: {Web: 1, web: 2, WEB: 3}\n", loads(0, {{"Web", 1}, {"web", 2}, {"WEB", 3}})},
    {"magic word with non-ASCII text", "services: {\xe6\x9c\x8d\xe5\x8a\xa1: 9}\n",
     loads(0, {{"\xe6\x9c\x8d\xe5\x8a\xa1", 9}})},
    {"tagged key is its text", "services: {!!str 22: 1, !!int 23: 2}\n", loads(0, {{"22", 1}, {"23", 2}})},
    {"key !!null on a null word dropped", "services: {!!null ~: 1, a: 2}\n", loads(0, {{"a", 2}})},
    {"key !!null on text", "services: {!!null x: 1}\n", kFails},
    {"sequence key", "services:\n  ? [a]\n  : 1\n", kFails},
    {"mapping key", "services:\n  ? {a: 1}\n  : 1\n", kFails},
    {"mapping key in the root", "? {a: 1}\n: 1\nserver_port: 2\n", kFails},
    {"magic word twice", "services:\n  web: 1\n  web: 1\n", kFails},
    {"magic word plain and quoted", "services:\n  web: 1\n  \"web\": 2\n", kFails},
    {"magic word single and double quoted", "services: {'web': 1, \"web\": 2}\n", kFails},
    {"server_port twice with equal values", "server_port: 1\nserver_port: 1\n", kFails},
    {"server_port plain and quoted", "server_port: 1\n\"server_port\": 1\n", kFails},
    {"unknown root key twice", "x: 1\nx: 2\nserver_port: 1\n", kFails},
    {"services twice", "services: {a: 1}\nservices: {b: 1}\n", kFails},
    {"magic word value a mapping", "services:\n  web: {port: 1}\n", kFails},
    {"magic word value a sequence", "services:\n  web: [1]\n", kFails},
    {"magic word value text", "services:\n  web: http\n", kFails},
};

TEST(YamlDocument, Keys) { checkCases(kKeyCases); }

// ---- tags ----

struct TagCase {
    // Pasted directly after "server_port: ", so a block scalar brings its own line break and an
    // indented second line. It also names the case in failure output.
    const char* value;  // of server_port
    // Value means the port is read. TypeFault means the fault is gathered and decoding goes on to
    // find others. Stop means decoding ends there and reports that one fault alone.
    enum Outcome { Value, TypeFault, Stop } outcome;
    // Compared for Value cases only; the other outcomes leave it at 0.
    std::int64_t port = 0;
};

const TagCase kTagCases[] = {
    {"!!int \"22\"", TagCase::Value, 22},
    {"!!int '0x16'", TagCase::Value, 22},
    {"!!int 22", TagCase::Value, 22},
    {"!!int |-\n  22", TagCase::Value, 22},
    {"!!int |\n  22", TagCase::Stop},
    {"!!float 22", TagCase::Value, 22},
    {"!!float \"22.9\"", TagCase::Value, 22},
    {"!!float 2.2e1", TagCase::Value, 22},
    {"!!float -.inf", TagCase::Value, INT64_MIN},
    {"!!float -9223372036854775809", TagCase::Value, INT64_MIN},
    {"!<tag:yaml.org,2002:int> \"22\"", TagCase::Value, 22},
    {"! 22", TagCase::Value, 22},
    {"!!null ~", TagCase::Value, 0},
    {"!!null", TagCase::Value, 0},
    {"!!null \"\"", TagCase::Value, 0},
    // Refused values: collected with the other type faults.
    {"! \"22\"", TagCase::TypeFault},
    {"!!str 22", TagCase::TypeFault},
    {"!!bool true", TagCase::TypeFault},
    {"!foo 22", TagCase::TypeFault},
    {"!!seq [1]", TagCase::TypeFault},
    {"!!int 18446744073709551615", TagCase::TypeFault},  // an integer, above the signed range
    {"!!float .inf", TagCase::TypeFault},
    {"!!float .nan", TagCase::TypeFault},
    {"!!float 1e400", TagCase::TypeFault},
    // An explicit tag the value does not live up to stops at once.
    {"!!int 22.5", TagCase::Stop},
    {"!!int 019", TagCase::Stop},
    {"!!int abc", TagCase::Stop},
    // Beyond the integer ranges only the float rule reads these: no integer.
    {"!!int -9223372036854775809", TagCase::Stop},
    {"!!int '-99999999999999999999'", TagCase::Stop},
    {"!!int 99999999999999999999", TagCase::Stop},
    {"!!int 0x10000000000000000", TagCase::Stop},
    {"!!int true", TagCase::Stop},
    {"!!int ~", TagCase::Stop},
    {"!!int [22]", TagCase::Stop},
    {"!!float abc", TagCase::Stop},
    {"!!float \"\"", TagCase::Stop},
    {"!!null 5", TagCase::Stop},
    {"!!null \"x\"", TagCase::Stop},
    {"!!null {}", TagCase::Stop},
};

TEST(YamlDocument, Tags) {
    for (const TagCase& c : kTagCases) {
        SCOPED_TRACE(c.value);
        // A type fault on the line before tells collected faults from a stop.
        std::string doc = std::string("services: {a: x}\nserver_port: ") + c.value + "\n";
        Result<Config> config = decodeConfig(doc);
        switch (c.outcome) {
            case TagCase::Value:
                // Cutting the text after the first line break leaves the server_port part without
                // the faulty services line, so here the value has to load.
                ASSERT_TRUE(decodeConfig(doc.substr(doc.find('\n') + 1))) << "alone";
                ASSERT_FALSE(config);
                EXPECT_EQ(config.error(), "1 fault in config.yaml:\n  line 1: cannot read !!str \"x\" as an integer");
                // Decodes the shortened document again; the ASSERT_TRUE above has already shown
                // that it holds a value, so it may be dereferenced.
                EXPECT_EQ(decodeConfig(doc.substr(doc.find('\n') + 1))->ServerPort, c.port);
                break;
            case TagCase::TypeFault:
                ASSERT_FALSE(config);
                EXPECT_EQ(config.error().rfind("2 faults in config.yaml:\n", 0), 0u) << config.error();
                break;
            case TagCase::Stop:
                ASSERT_FALSE(config);
                EXPECT_EQ(config.error().rfind("line 2: ", 0), 0u) << config.error();
                break;
        }
    }
}

// The handle !e! expands to the same prefix as !!, so !e!int is the integer tag. The quoted "22"
// is refused without a tag, so loading it shows that the handle was resolved and not merely
// tolerated.
TEST(YamlDocument, TagDirectiveNamesTheIntTag) {
    Result<Config> config = decodeConfig("%TAG !e! tag:yaml.org,2002:\n---\nserver_port: !e!int \"22\"\n");
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->ServerPort, 22);
}

// !!map changes nothing on the root or on services, while any other tag tried on a mapping, custom
// or !!null, is refused. On an empty value !!null is accepted, and services then counts as not
// given.
TEST(YamlDocument, TagsOnMappings) {
    Result<Config> tagged = decodeConfig("--- !!map\nservices: !!map {a: 1}\n");
    ASSERT_TRUE(tagged) << tagged.error();
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(tableOf(*tagged), (Table{{"a", 1}}));
    EXPECT_FALSE(decodeConfig("services: !foo {a: 1}\n"));
    EXPECT_FALSE(decodeConfig("services: !!null {a: 1}\n"));
    Result<Config> nulled = decodeConfig("services: !!null\n");
    ASSERT_TRUE(nulled) << nulled.error();
}

// ---- anchors, aliases and merges ----

const DocCase kAliasCases[] = {
    {"alias under server_port to an anchor under an unknown key", "base: &p 22\nserver_port: *p\n", loads(22)},
    {"most recent anchor wins", "a: &p 1\nb: &p 2\nserver_port: *p\n", loads(2)},
    {"anchor redefined inside its own node", "a: &p [&p 5, *p]\nserver_port: *p\n", loads(5)},
    {"alias read by the same rules", "a: &p \"22\"\nserver_port: *p\n", kFails},
    {"alias before its anchor", "server_port: *p\na: &p 1\n", kFails},
    {"alias before its anchor under an unknown key", "x: *p\nserver_port: 1\na: &p 1\n", kFails},
    {"alias to an anchor never set", "x: [*nowhere]\n", kFails},
    {"alias as a magic word", "k: &k web\nservices: {*k : 80}\n", loads(0, {{"web", 80}})},
    {"alias to a null as a key", "k: &k ~\nservices: {*k : 80, a: 1}\n", loads(0, {{"a", 1}})},
    {"alias to a mapping as a key", "k: &k {a: 1}\nservices: {*k : 80}\n", kFails},
    {"services through an alias", "defs: &d {web: 80}\nservices: *d\n", loads(0, {{"web", 80}})},
    {"alias inside its own node, never decoded", "x: &a [1, *a]\nserver_port: 1\n", loads(1)},
    {"alias inside its own node under services", "services: &s\n  a: *s\n", kFails},
    {"alias inside its own node as a service value", "services:\n  a: &v [*v]\n", kFails},
    {"root holding an alias to itself", "&r {server_port: 1, x: *r}\n", kFails},
    {"merge of a mapping", "services:\n  <<: {web: 1, ssh: 2}\n  web: 80\n", loads(0, {{"ssh", 2}, {"web", 80}})},
    {"merge of an alias", "base: &b {web: 1, ssh: 2}\nservices:\n  <<: *b\n  web: 80\n",
     loads(0, {{"ssh", 2}, {"web", 80}})},
    {"own key wins though written before the merge", "services: {web: 80, <<: {web: 1}}\n", loads(0, {{"web", 80}})},
    {"own key that reads like a number wins", "base: &b {22: 1, \"0x16\": 2}\nservices: {<<: *b, 22: 5, 0x16: 6}\n",
     loads(0, {{"22", 5}, {"0x16", 6}})},
    {"earlier merged mapping wins", "services:\n  <<: [{a: 1}, {a: 2, b: 2}]\n", loads(0, {{"a", 1}, {"b", 2}})},
    {"list of aliases", "x: &x {a: 1, c: 3}\ny: &y {a: 2, b: 2}\nservices: {<<: [*y, *x]}\n",
     loads(0, {{"a", 2}, {"b", 2}, {"c", 3}})},
    {"merges nest", "b1: &b1 {a: 1}\nb2: &b2 {<<: *b1, b: 2}\nservices: {<<: *b2, c: 3}\n",
     loads(0, {{"a", 1}, {"b", 2}, {"c", 3}})},
    {"a nested merge of an earlier item beats a later item",
     "s1: &s1 {<<: {x: 1}, y: 1}\ns2: &s2 {x: 2, z: 2}\nservices: {<<: [*s1, *s2]}\n",
     loads(0, {{"x", 1}, {"y", 1}, {"z", 2}})},
    {"merge in the root", "<<: {server_port: 5, services: {a: 1}}\n", loads(5, {{"a", 1}})},
    {"root's own key wins over a merge", "<<: {server_port: 5}\nserver_port: 6\n", loads(6)},
    {"merged unknown keys are passed over", "<<: {x: [1], server_port: 2}\n", loads(2)},
    {"merged value read as an integer only when it wins", "services: {<<: {a: x}, a: 1}\n", loads(0, {{"a", 1}})},
    {"merged key named by the mapping is no repeat", "services: {<<: {a: 1}, a: 2}\n", loads(0, {{"a", 2}})},
    {"repeated key inside a merged mapping", "services: {<<: {a: 1, a: 2}, b: 3}\n", kFails},
    {"quoted << is an ordinary key", "services: {\"<<\": 5, '<<': 6}\n", kFails},
    {"quoted << beside a merge", "services: {\"<<\": 5, <<: {x: 1}}\n", loads(0, {{"<<", 5}, {"x", 1}})},
    {"empty merge list", "services: {<<: [], a: 1}\n", loads(0, {{"a", 1}})},
    {"merge of an alias to a list", "l: &l [{a: 1}]\nservices: {<<: *l}\n", loads(0, {{"a", 1}})},
    {"merge key twice", "services:\n  <<: {a: 1}\n  <<: {b: 1}\n", kFails},
    {"merge of a scalar", "services: {<<: 5}\n", kFails},
    {"merge of null", "services: {<<: ~}\n", kFails},
    {"merge of a list of scalars", "services: {<<: [5]}\n", kFails},
    {"merge of a list of lists", "services: {<<: [[{a: 1}]]}\n", kFails},
    {"merge of an alias to a scalar", "x: &x 5\nservices: {<<: *x}\n", kFails},
    {"merge under an unknown key is never decoded", "x: {<<: 5}\nserver_port: 1\n", loads(1)},
    {"merge inside a service value is no merge here", "services: {a: {<<: {b: 1}}}\n", kFails},
};

// An alias means the latest anchor of that name before it in the text, so in a: &p [&p 5, *p] the
// inner one wins and later uses give 5. An unknown anchor is refused even under an ignored key,
// whereas an alias inside its own node matters only where it is decoded. A mapping's own key beats
// a merged one wherever it is written, and among merged mappings the earlier in the list wins.
// Quoted << is an ordinary key, so writing it twice is a repeat and not a merge.
TEST(YamlDocument, AnchorsAliasesAndMerges) { checkCases(kAliasCases); }

// ---- the order of the service table ----

const DocCase kOrderCases[] = {
    {"the order of the file", "services:\n  web: 80\n  ssh: 22\n  media-server: 8096\n  printer queue: 631\n",
     loads(0, {{"web", 80}, {"ssh", 22}, {"media-server", 8096}, {"printer queue", 631}})},
    {"merged entries where the merge key stands", "b: &b {x: 1, y: 2}\nservices:\n  a: 0\n  <<: *b\n  z: 3\n",
     loads(0, {{"a", 0}, {"x", 1}, {"y", 2}, {"z", 3}})},
    {"a key the mapping names after its merge stands where it is named",
     "b: &b {x: 1, y: 2}\nservices:\n  <<: *b\n  z: 3\n  x: 9\n", loads(0, {{"y", 2}, {"z", 3}, {"x", 9}})},
    {"a list of merges in list order, a nested merge where its merge key stands",
     "m1: &m1 {b: 1, <<: {c: 1}, d: 1}\nm2: &m2 {e: 2, b: 2}\nservices: {a: 0, <<: [*m1, *m2], f: 0}\n",
     loads(0, {{"a", 0}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 2}, {"f", 0}})},
    {"a key merged twice stands where the winning one does",
     "m1: &m1 {x: 1}\nm2: &m2 {y: 2, x: 2}\nservices: {<<: [*m2, *m1]}\n", loads(0, {{"y", 2}, {"x", 2}})},
    {"inside a merged mapping its own key wins and stands where it is named",
     "m: &m {<<: {x: 1, w: 1}, x: 5}\nservices: {a: 0, <<: *m, z: 0}\n",
     loads(0, {{"a", 0}, {"w", 1}, {"x", 5}, {"z", 0}})},
};

// An entry stands where its winning key is written, with merged entries taking the place of the
// merge key. With b = {x: 1, y: 2} and services holding <<: *b, z: 3, x: 9, the merged x loses to
// the later one, which leaves y, z, x. The table comparison is order sensitive, so a sorted or
// reshuffled table fails here.
TEST(YamlDocument, ServicesInFileOrder) { checkCases(kOrderCases); }

// ---- fault descriptions ----

struct FaultCase {
    // A label for the trace; it is never compared.
    const char* name;
    std::string_view doc;
    // The complete error text. FaultsKeptApart also takes it apart line by line, so the heading
    // and the two-space indent are relied on by both tests.
    const char* description;
};

const FaultCase kFaultCases[] = {
    {"type faults gathered in line order",
     "server_port: \"8080\"\n"
     "services:\n"
     "  web: abc\n"
     "  ssh: [22]\n"
     "  ftp: 99999999999999999999\n"
     "  dns: true\n"
     "  ? {a: 1}\n"
     "  : 5\n"
     "  long: a very long text\n"
     "  ten: abcdefghij\n"
     "  map: {a: 1}\n"
     "  date: 2001-12-14\n"
     "  nan: .nan\n"
     "  inf: .inf\n"
     "  lit: |\n"
     "    22\n",
     "13 faults in config.yaml:\n"
     "  line 1: cannot read !!str \"8080\" as an integer\n"
     "  line 3: cannot read !!str \"abc\" as an integer\n"
     "  line 4: cannot read !!seq as an integer\n"
     "  line 5: !!int \"9999999\"... is out of range for an integer\n"
     "  line 6: cannot read !!bool \"true\" as an integer\n"
     "  line 7: cannot use !!map as a key; a key must be text\n"
     "  line 9: cannot read !!str \"a very \"... as an integer\n"
     "  line 10: cannot read !!str \"abcdefghij\" as an integer\n"
     "  line 11: cannot read !!map as an integer\n"
     "  line 12: cannot read !!timestamp \"2001-12-14\" as an integer\n"
     "  line 13: cannot read !!float \".nan\" as an integer\n"
     "  line 14: !!float \".inf\" is out of range for an integer\n"
     "  line 15: cannot read !!str \"22\\n\" as an integer"},
    {"a repeated key passes over its mapping",
     "server_port: 1\nservices:\n  web: 80\n  ssh: abc\n  \"web\": 81\n  ssh: 2\n",
     "2 faults in config.yaml:\n"
     "  line 5: key \"web\" given twice (lines 3 and 5)\n"
     "  line 6: key \"ssh\" given twice (lines 4 and 6)"},
    {"a repeated root key passes over the root", "server_port: x\nservices: {a: x}\nserver_port: 1\n",
     "1 fault in config.yaml:\n  line 3: key \"server_port\" given twice (lines 1 and 3)"},
    {"a key three times", "services:\n  a: 1\n  a: 2\n  a: 3\n",
     "2 faults in config.yaml:\n"
     "  line 3: key \"a\" given twice (lines 2 and 3)\n"
     "  line 4: key \"a\" given twice (lines 2 and 4)"},
    {"wrong services and root types", "services: [a]\n",
     "1 fault in config.yaml:\n  line 1: cannot read !!seq as a mapping"},
    {"scalar root", "just text\n", "1 fault in config.yaml:\n  line 1: cannot read !!str \"just text\" as a mapping"},
    {"tagged values name their tag", "services:\n  a: !!str 22\n  b: !custom 5\n  c: ! \"5\"\n",
     "3 faults in config.yaml:\n"
     "  line 2: cannot read !!str \"22\" as an integer\n"
     "  line 3: cannot read !custom \"5\" as an integer\n"
     "  line 4: cannot read !!str \"5\" as an integer"},
    {"unprintable text escaped", "services:\n  a: \"x\\0y\\\"z\"\n",
     "1 fault in config.yaml:\n  line 2: cannot read !!str \"x\\x00y\\\"z\" as an integer"},
    {"a cut through a character escapes its first bytes",
     "services:\n  a: \"\xe6\x9c\x8d\xe5\x8a\xa1\xe5\x99\xa8\xe5\x90\x8d\"\n",
     "1 fault in config.yaml:\n  line 2: cannot read !!str \"\xe6\x9c\x8d\xe5\x8a\xa1\\xE5\"... as an integer"},
    {"a fault through an alias names the alias", "x: &x abc\nservices:\n  a: *x\n  b: *x\n",
     "2 faults in config.yaml:\n"
     "  line 3: cannot read !!str \"abc\" as an integer\n"
     "  line 4: cannot read !!str \"abc\" as an integer"},
    {"a fault met twice on one line is told once", "x: &x abc\nservices: {a: *x, b: *x}\n",
     "1 fault in config.yaml:\n  line 2: cannot read !!str \"abc\" as an integer"},
    {"a merged value names its own line", "m: &m {a: x}\nservices: {<<: [*m, *m]}\n",
     "1 fault in config.yaml:\n  line 1: cannot read !!str \"x\" as an integer"},
    {"syntax fault", "services:\n  web: 80\n ssh: 22\n",
     "line 3: did not find expected key (while parsing a block mapping that started at line 1)"},
    {"syntax fault in a flow sequence", "extra: [1, 2\nserver_port: 5\n",
     "line 2: did not find expected ',' or ']' (while parsing a flow sequence that started at line 1)"},
    {"syntax fault on one line", "server_port: 1\nx: @\n",
     "line 2: found character that cannot start any token (while scanning for the next token)"},
    {"a stop beats collected faults", "services:\n  a: abc\n  b: !!int xyz\n",
     "line 3: !!int \"xyz\" is tagged as an integer but is not one"},
    {"!!null on text", "server_port: !!null 5\n", "line 1: !!null \"5\" is tagged as null but is not one"},
    {"!!float on text", "server_port: !!float abc\n", "line 1: !!float \"abc\" is tagged as a number but is not one"},
    {"alias to a later anchor", "server_port: *p\np: &p 1\n", "line 1: alias *p refers to no anchor defined before it"},
    {"alias inside its own node", "a: b\nservices: &s\n  x: 1\n  y: *s\n",
     "line 4: alias *s stands inside the node it names (anchored at line 2)"},
    {"merge of a scalar", "services:\n  a: 1\n  <<: text\n",
     "line 3: << takes a mapping, an alias of one, or a list of them, not !!str \"text\""},
    {"merge of a list holding a list", "services:\n  <<: [{a: 1}, [{b: 2}]]\n",
     "line 2: << takes a mapping, an alias of one, or a list of them, not !!seq"},
    {"merge key twice", "services:\n  <<: {a: 1}\n  b: 1\n  <<: {c: 1}\n",
     "1 fault in config.yaml:\n  line 4: key \"<<\" given twice (lines 2 and 4)"},
    {"YAML 1.2", "%YAML 1.2\n---\nserver_port: 1\n", "line 1: %YAML 1.2 is not supported; only %YAML 1.1 is"},
    {"YAML 2.0", "%YAML 2.0\n---\nserver_port: 1\n", "line 1: found incompatible YAML document"},
    {"bad UTF-8 byte", "server_port: 1\n\nx: \xff\n", "line 3: invalid leading UTF-8 octet (0xFF)"},
    {"control character after CR LF lines", "server_port: 1\r\n\r\nx: \x07\r\n",
     "line 3: control characters are not allowed (U+0007)"},
    {"NEL counts as a line break",
     "a: 1\xc2\x85"
     "b: \x01\n",
     "line 2: control characters are not allowed (U+0001)"},
};

// Compares whole messages, so the wording, the line numbers and the order of gathered faults are
// all fixed by the table.
TEST(YamlDocument, FaultDescriptions) {
    for (const FaultCase& c : kFaultCases) {
        SCOPED_TRACE(c.name);
        Result<Config> config = decodeConfig(c.doc);
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error(), c.description);
    }
}

// pelorin-check lists the same faults one by one: a stop is one fault, the
// gathered type faults are the description's lines without their heading.
TEST(YamlDocument, FaultsKeptApart) {
    for (const FaultCase& c : kFaultCases) {
        SCOPED_TRACE(c.name);
        std::string_view description = c.description;
        std::size_t heading = description.find(" in config.yaml:\n");
        bool gathered = heading != std::string_view::npos;
        std::vector<std::string> want;
        if (gathered) {
            std::string_view rest = description.substr(description.find('\n') + 1);
            for (std::size_t end; !rest.empty(); rest = end == rest.npos ? "" : rest.substr(end + 1)) {
                end = rest.find('\n');
                ASSERT_EQ(rest.substr(0, 2), "  ");
                want.emplace_back(rest.substr(2, end == rest.npos ? rest.npos : end - 2));
            }
        } else {
            want.emplace_back(description);
        }
        DecodeOutcome decoded = decodeConfigWithFaults(c.doc);
        const ConfigFaults* faults = std::get_if<ConfigFaults>(&decoded);
        ASSERT_NE(faults, nullptr);
        EXPECT_EQ(std::holds_alternative<GatheredFaults>(*faults), gathered);
        std::vector<std::string> told;
        for (const Fault& f : listFaults(*faults)) told.push_back(faultText(f));
        EXPECT_EQ(told, want);
        EXPECT_EQ(describeFaults(*faults), c.description);
    }
    DecodeOutcome loads = decodeConfigWithFaults("server_port: 1\n");
    const DecodedConfig* loaded = std::get_if<DecodedConfig>(&loads);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->config.ServerPort, 1);
    EXPECT_FALSE(std::holds_alternative<ConfigFaults>(loads));
}

TEST(YamlDocument, YamlDirective11Loads) {
    Result<Config> config = decodeConfig("%YAML 1.1\n---\nserver_port: 1\n");
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->ServerPort, 1);
}

// ---- limits ----

/// `depth` flow sequences, one inside the other.
std::string flow(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

/// `depth` block sequences, one inside the other, on one line.
std::string blockItems(int depth, std::string_view innermost) {
    std::string s;
    // Each "- " opens a sequence as the first item of the one before, two columns further in. A
    // depth of 3 around v gives "- - - v", and a depth of 0 gives just v.
    for (int i = 0; i < depth; ++i) s += "- ";
    return s + std::string(innermost);
}

// Each document is built at run time, so the case owns its string instead of viewing a literal as
// DocCase does.
struct NestingCase {
    const char* name;
    std::string doc;
    const char* fault;  // nullptr: loads
};

/// A root holding server_port: 7 and, under key x, `depth` - 1 flow
/// sequences: `depth` flow levels with the root.
std::string flowRoot(int depth) { return "{server_port: 7, x: " + flow(depth - 1) + "}"; }

/// A block root holding server_port: 7 and, under key x, `depth` - 1 block
/// sequences around `innermost`: `depth` block levels with the root.
std::string blockRoot(int depth, std::string_view innermost = "v") {
    return "server_port: 7\nx:\n  " + blockItems(depth - 1, innermost) + "\n";
}

// Flow collections and block indentation are each counted on their own,
// the outermost collection as level 1.
TEST(YamlLimits, Nesting) {
    // Each limit is tested one below, at and one above 10000. The nest hangs under x, a key the
    // decoder ignores, so the limit applies to the text as it is parsed and not just to values
    // that are used. The document with 10000 levels of both kinds loads because neither count
    // alone goes over.
    const NestingCase cases[] = {
        {"9,999 flow levels", flowRoot(9999), nullptr},
        {"10,000 flow levels", flowRoot(10000), nullptr},
        {"10,001 flow levels", flowRoot(10001), "line 1: flow collections nested deeper than 10000 levels"},
        {"9,999 block levels", blockRoot(9999), nullptr},
        {"10,000 block levels", blockRoot(10000), nullptr},
        {"10,001 block levels", blockRoot(10001), "line 3: block collections nested deeper than 10000 levels"},
        {"10,000 block levels holding 9,999 flow levels", blockRoot(10000, flow(9999)), nullptr},
        {"10,000 block levels holding 10,000 flow levels", blockRoot(10000, flow(10000)), nullptr},
        {"10,000 block levels holding 10,001 flow levels", blockRoot(10000, flow(10001)),
         "line 3: flow collections nested deeper than 10000 levels"},
    };
    for (const NestingCase& c : cases) {
        SCOPED_TRACE(c.name);
        Result<Config> config = decodeConfig(c.doc);
        if (c.fault) {
            ASSERT_FALSE(config);
            EXPECT_EQ(config.error(), c.fault);
        } else {
            ASSERT_TRUE(config) << config.error();
            // The port shares the root with the deep value, so reading 7 shows that the document
            // was really decoded and did not come back empty.
            EXPECT_EQ(config->ServerPort, 7);
        }
    }
}

/// `prefix` and the decimal `n`. Appended in two steps: GCC 12 at -O3 takes
/// `"a" + std::to_string(n)` for an overlapping copy (-Wrestrict).
std::string numbered(const char* prefix, int n) {
    std::string s = prefix;
    s += std::to_string(n);
    return s;
}

/// Ten levels of mappings, each merging the one below ten times, used from
/// `key`: 10^10 nodes if expanded.
std::string aliasBomb(const char* key) {
    std::string s = "a0: &a0 {k: 1}\n";
    for (int level = 1; level < 10; ++level) {
        const std::string name = numbered("a", level);
        s += name + ": &" + name + " {<<: [";
        for (int i = 0; i < 10; ++i) s += (i ? ", *a" : "*a") + std::to_string(level - 1);
        s += "]}\n";
    }
    s += std::string(key) + ":\n  <<: [*a9, *a9, *a9, *a9, *a9, *a9, *a9, *a9, *a9, *a9]\n";
    return s + "server_port: 3\n";
}

// The a0 to a9 entries are unknown root keys and are not decoded where they stand; following the
// merge under services is what spends the alias budget. Only the fixed part of the message is
// matched, not its node counts.
TEST(YamlLimits, AliasBombUnderServicesFails) {
    Result<Config> config = decodeConfig(aliasBomb("services"));
    ASSERT_FALSE(config);
    EXPECT_NE(config.error().find("aliases expand to too much"), std::string::npos) << config.error();
}

// The same text hung under a key the decoder does not read. Its aliases need only refer to known
// anchors and are never expanded, so none of them counts towards the limit.
TEST(YamlLimits, AliasBombUnderAnIgnoredKeyLoads) {
    Result<Config> config = decodeConfig(aliasBomb("ignored"));
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->ServerPort, 3);
}

/// `plainKeys` root keys that play no part (each decoded as one plain key),
/// then a table of `aliased` services used only through an alias (two
/// nodes each, all decoded inside the alias).
std::string aliasShareDoc(int plainKeys, int aliased) {
    std::string s = "defs: &d\n";
    for (int i = 0; i < aliased; ++i) s += numbered("  s", i) + ": 1\n";
    for (int i = 0; i < plainKeys; ++i) s += numbered("k", i) + ": 0\n";
    return s + "services: *d\n";
}

struct AliasShareCase {
    const char* name;
    std::string doc;
    // When this is false, the error must also be the one about aliases, so that some other refusal
    // does not pass for this limit.
    bool loads;
};

TEST(YamlLimits, AliasShare) {
    std::string modest = "p: &p 80\nservices:\n";
    // The first 150 services take their value through *p and the other 1850 are written out. The
    // 2000 keys alone are decoded outside any alias, so the share stays far below the limit.
    for (int i = 0; i < 2000; ++i) modest += "  s" + std::to_string(i) + (i < 150 ? ": *p\n" : ": 1\n");
    const AliasShareCase cases[] = {
        {"150 aliases among 2,000 plain entries", modest, true},
        // Nodes decoded, in this order: the root, its 2 + plainKeys keys,
        // the alias, then 3,001 inside it (the table, its keys and values).
        // The share only grows, to 3001 / (3005 + plainKeys); the limit is 0.99.
        {"share 0.91", aliasShareDoc(300, 1500), true},
        {"share 0.986", aliasShareDoc(37, 1500), true},
        {"share 0.992", aliasShareDoc(17, 1500), false},
        {"share 0.998: a table used only through an alias", aliasShareDoc(0, 1500), false},
        {"few aliases, however large the share", "defs: &d {a: 1, b: 2}\nservices: *d\n", true},
    };
    for (const AliasShareCase& c : cases) {
        SCOPED_TRACE(c.name);
        Result<Config> config = decodeConfig(c.doc);
        if (c.loads) {
            ASSERT_TRUE(config) << config.error();
        } else {
            ASSERT_FALSE(config);
            EXPECT_NE(config.error().find("aliases expand to too much"), std::string::npos) << config.error();
        }
    }
}

// The share allowed falls along a straight line from 0.99 at 400,000 nodes
// to 0.10 at 4,000,000: points inside the ramp, not only its ends.
TEST(YamlLimits, AliasShareAlongTheRamp) {
    struct Point {
        std::uint64_t nodes;
        double share;
    };
    // Between the two ends the share is 0.99 - 0.89 * (nodes - 400000) / 3600000. At 1300000 nodes
    // a quarter of the way is covered: 0.99 - 0.2225 = 0.7675. The points one node inside either
    // end show where the slope begins and stops.
    const Point points[] = {
        {1, 0.99},         {400000, 0.99},           {400001, 0.98999975278}, {1300000, 0.7675}, {2200000, 0.545},
        {3100000, 0.3225}, {3999999, 0.10000024722}, {4000000, 0.10},         {10000000, 0.10},
    };
    for (const Point& p : points) {
        // One node moves the share by about 2.5e-7, so a tolerance of 1e-9 still notices a ramp
        // that is shifted by a single node.
        EXPECT_NEAR(allowedAliasShare(p.nodes), p.share, 1e-9) << p.nodes << " nodes";
    }
}

// The budget holds each count to the share at the total counted so far:
// after `plain` nodes outside aliases, the first alias node over the line
// is the one where aliased / total first exceeds the share at that total.
TEST(YamlLimits, AliasBudgetStopsOnTheRamp) {
    // A run of plain nodes followed by alias nodes until the budget refuses one. Both runs are
    // spent between 400000 and 4000000 nodes, where the share allowed drops with every node
    // counted.
    struct Run {
        std::uint64_t plain;
        std::uint64_t aliasedWhenSpent;  // counting the node that fails
    };
    // For the first run, 1113230 / 1613230 is 0.690063, just over the 0.690063 allowed when both
    // are carried further. With one alias node fewer the ratio falls while the limit rises, so the
    // node before still passes.
    const Run runs[] = {
        {500000, 1113230},   // spent at 1,613,230 nodes, share 0.69006
        {2000000, 1029724},  // spent at 3,029,724 nodes, share 0.33987
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(r.plain);
        AliasBudget budget;
        // With no alias nodes the aliased part is 0, so each of these counts must pass, however
        // many there are.
        for (std::uint64_t i = 0; i < r.plain; ++i) ASSERT_TRUE(budget.count(false));
        // Counts the alias nodes that were accepted. The bound in the loop lets it run a little
        // past the expected number, so a budget that never refuses fails the check below instead
        // of looping forever.
        std::uint64_t aliased = 0;
        while (aliased < r.aliasedWhenSpent + 1 && budget.count(true)) ++aliased;
        // The refused call did not raise the counter, so one is added to include the node that
        // failed.
        EXPECT_EQ(aliased + 1, r.aliasedWhenSpent);
        // The message includes the refused node in both numbers: the first run reads 1113230 of
        // 1613230.
        EXPECT_EQ(budget.overspent(), "aliases expand to too much: " + std::to_string(r.aliasedWhenSpent) + " of " +
                                          std::to_string(r.plain + r.aliasedWhenSpent) +
                                          " nodes decoded so far came from aliases");
    }
}

// The steps of the budget at their exact edges: every node of the first
// 1,000 may come from an alias, and after that the share may reach 0.99
// and not pass it. (No more than 100 aliased nodes stay under the share
// allowed at any total past 1,000, which is never below 0.10.)
TEST(YamlLimits, AliasBudgetAtTheEdgesOfItsSteps) {
    struct Run {
        const char* name;
        std::uint64_t plain;    // nodes counted outside aliases first
        std::uint64_t aliased;  // then inside, all of which pass
    };
    const Run runs[] = {
        {"the first 1,000 nodes, all from aliases", 0, 1000},
        {"then a share of exactly 0.99", 100, 9900},
        {"a share of exactly 0.99 on the flat part's last total", 4000, 396000},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(r.name);
        AliasBudget budget;
        for (std::uint64_t i = 0; i < r.plain; ++i) ASSERT_TRUE(budget.count(false));
        for (std::uint64_t i = 0; i < r.aliased; ++i) ASSERT_TRUE(budget.count(true)) << i + 1 << " aliased";
        EXPECT_FALSE(budget.count(true));
        EXPECT_EQ(budget.overspent(), "aliases expand to too much: " + std::to_string(r.aliased + 1) + " of " +
                                          std::to_string(r.plain + r.aliased + 1) +
                                          " nodes decoded so far came from aliases");
    }

    // The same first edge through the decoder: a table used only through an
    // alias, 2 + 2 * services nodes, after the root, its keys and the alias.
    struct DocRun {
        const char* name;
        std::string doc;
        const char* fault;
    };
    const DocRun docs[] = {
        {"497 services and one more key: 1,000 nodes", aliasShareDoc(1, 497), nullptr},
        {"498 services: 1,001 nodes", aliasShareDoc(0, 498),
         "line 499: aliases expand to too much: 997 of 1001 nodes decoded so far came from aliases"},
    };
    for (const DocRun& d : docs) {
        SCOPED_TRACE(d.name);
        Result<Config> config = decodeConfig(d.doc);
        if (d.fault == nullptr) {
            ASSERT_TRUE(config) << config.error();
            EXPECT_EQ(config->Services.size(), 497u);
        } else {
            ASSERT_FALSE(config);
            EXPECT_EQ(config.error(), d.fault);
        }
    }
}

// ---- encodings ----

std::string utf16(std::string_view ascii, bool little) {
    // Starts with the byte order mark for the chosen order. Callers that join two pieces drop the
    // second mark with substr(2).
    std::string out = little ? "\xff\xfe" : "\xfe\xff";
    for (char c : ascii) {
        // Each ASCII character becomes one two-byte unit whose high byte is 0, so 'a' is written
        // 61 00 in little-endian and 00 61 in big-endian. Other characters would need a real
        // conversion.
        out += little ? c : '\0';
        out += little ? '\0' : c;
    }
    return out;
}

TEST(YamlEncoding, Utf16WithByteOrderMark) {
    // Both byte orders carry the same text and must give the same Config.
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "LE" : "BE");
        Result<Config> config = decodeConfig(utf16("server_port: 7\nservices:\n  web: 80\n", little));
        ASSERT_TRUE(config) << config.error();
        EXPECT_EQ(config->ServerPort, 7);
        EXPECT_EQ(tableOf(*config), (Table{{"web", 80}}));
    }
}

TEST(YamlEncoding, Utf16NonAsciiMagicWordComesOutAsUtf8) {
    // "é" is U+00E9.
    std::string doc = utf16("services: {x: 1}\n", true);
    // The sv suffix keeps the zero bytes, which a plain literal would end at. The first x in the
    // text is the key itself, and its unit 78 00 is replaced by E9 00, the little-endian form of
    // U+00E9.
    doc.replace(doc.find("x\0"sv), 2, "\xe9\x00"sv);
    Result<Config> config = decodeConfig(doc);
    ASSERT_TRUE(config) << config.error();
    // The key comes out as the two UTF-8 bytes C3 A9, whatever encoding the document was in.
    EXPECT_EQ(tableOf(*config), (Table{{"\xc3\xa9", 1}}));
}

TEST(YamlEncoding, Utf16FaultsNameTheirLine) {
    std::string bell = utf16("server_port: 7\nservices:\n  web: 80\n  x", true) + "\x07\x00"s;
    Result<Config> config = decodeConfig(bell);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error(), "line 4: control characters are not allowed (U+0007)");

    // A lone high surrogate on line 3 of big-endian input.
    std::string lone = utf16("a: 1\n\nb: ", false) + "\xd8\x00"s + utf16("x\n", false).substr(2);
    // The unit D800 is followed by an ordinary x and not by a low surrogate, so the pair is never
    // completed. The substr(2) removes the second byte order mark, which would otherwise stand in
    // the middle of the text.
    Result<Config> surrogate = decodeConfig(lone);
    ASSERT_FALSE(surrogate);
    // Fixes the line but not the wording of the fault.
    EXPECT_EQ(surrogate.error().rfind("line 3: ", 0), 0u) << surrogate.error();

    // A single byte at the end leaves half a unit, which cannot form a character, so the input is
    // refused instead of being cut to whole units.
    std::string odd = utf16("a: 1\n", true) + "\x41"s;
    EXPECT_FALSE(decodeConfig(odd));
}

TEST(YamlEncoding, Utf16WithoutByteOrderMarkIsNotUtf8) {
    // Without its first two bytes the text has nothing to mark it as UTF-16. Read as UTF-8, every
    // second byte is a NUL, which is not an allowed character.
    EXPECT_FALSE(decodeConfig(utf16("server_port: 7\n", true).substr(2)));
}

TEST(YamlEncoding, Utf8ByteOrderMarkSkipped) {
    // If the mark were kept as text it would become part of the first key, which would then be
    // unknown, and the port would be 0 instead of 7.
    Result<Config> config = decodeConfig("\xef\xbb\xbfserver_port: 7\n");
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->ServerPort, 7);
}

// The bytes go into a value the decoder ignores, which shows that characters are checked
// throughout the document and not just in the parts that are used.
TEST(YamlEncoding, CharactersOutsideThePrintableSet) {
    struct CharCase {
        const char* name;
        // The NUL case needs the sv suffix, since a view made from a plain "\0" would be empty and
        // test nothing.
        std::string_view bytes;  // placed inside an ignored value
        bool allowed;
    };
    // Neighbours on both sides of each border are listed: ED 9F BF is the last code point before
    // the surrogates, ED A0 80 the first surrogate, and EE 80 80 the first code point after them.
    // F4 8F BF BF is U+10FFFF and F4 90 80 80 would be one more. NEL, C2 85, is allowed although
    // it lies inside the refused range C2 80 to C2 9F. C0 AF is a two-byte spelling of a character
    // that fits in one.
    const CharCase cases[] = {
        {"tab", "\t", true},
        {"NEL", "\xc2\x85", true},
        {"no-break space", "\xc2\xa0", true},
        {"last before surrogates", "\xed\x9f\xbf", true},
        {"first after surrogates", "\xee\x80\x80", true},
        {"byte order mark inside", "\xef\xbb\xbf", true},
        {"U+FFFD", "\xef\xbf\xbd", true},
        {"astral", "\xf0\x9f\x98\x80", true},
        {"last code point", "\xf4\x8f\xbf\xbf", true},
        {"NUL", "\0"sv, false},
        {"SOH", "\x01", false},
        {"ESC", "\x1b", false},
        {"DEL", "\x7f", false},
        {"C1 control", "\xc2\x80", false},
        {"last C1 control", "\xc2\x9f", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"U+FFFE", "\xef\xbf\xbe", false},
        {"U+FFFF", "\xef\xbf\xbf", false},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", false},
        {"overlong", "\xc0\xaf", false},
        {"stray continuation byte", "\x80", false},
        {"cut sequence", "\xe2\x82", false},
        {"lone 0xFF", "\xff", false},
    };
    for (const CharCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The letters on both sides matter: the b after the cut sequence E2 82 stands where its
        // third byte should be. Building a std::string from the view keeps an embedded NUL.
        std::string doc = "server_port: 1\nx: \"a" + std::string(c.bytes) + "b\"\n";
        Result<Config> config = decodeConfig(doc);
        // The error is read only when there is one; a loaded document prints an empty string
        // instead.
        EXPECT_EQ(static_cast<bool>(config), c.allowed) << (config ? "" : config.error());
        if (!config) {
            EXPECT_EQ(config.error().rfind("line 2: ", 0), 0u) << config.error();
        }
    }
    // Control characters may still be written as escapes.
    Result<Config> escaped = decodeConfig("services: {\"\\x01\\0\": 1}\n");
    // The document holds the escapes as printable text, a backslash and what follows it, so the
    // character check passes and the decoder then produces the control characters.
    ASSERT_TRUE(escaped) << escaped.error();
    // The length is given because the key ends in a NUL, which would otherwise end the string
    // after one byte.
    EXPECT_EQ(tableOf(*escaped), (Table{{std::string("\x01\0", 2), 1}}));
}

TEST(YamlEncoding, EncodingFaultAfterTheFirstDocumentIsNotOurs) {
    // The bad byte lies in the second document. Reading stops at the marker, so it is never
    // reached, just as a syntax fault placed there is not.
    std::string doc = "server_port: 22\n---\nx: \xff\n";
    Result<Config> config = decodeConfig(doc);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->ServerPort, 22);
    // The same byte before the marker is inside the first document.
    EXPECT_FALSE(decodeConfig("server_port: 22\nx: \xff\n---\n"));
    // On the marker's own line it is part of the marker line, which is not
    // a clean end.
    EXPECT_FALSE(decodeConfig("server_port: 22\n--- \xff\n"));
}

// A table built in one go holds what adding its entries one by one holds:
// the same entries in the same order, the first of a repeated word, and
// every word found where it stands.
TEST(ServiceTable, BuiltInOneGoAsAddedOneByOne) {
    const std::vector<Table> cases = {
        {},
        {{"ssh", 22}},
        {{"ssh", 22}, {"web", 8080}, {"", 7}, {"a\0b"s, 2}},
        {{"ssh", 22}, {"ssh", 23}, {"web", 8080}, {"ssh", 24}, {"web", 1}, {"db", 5432}},
        {{"x", 1}, {"x", 2}, {"x", 3}},
    };
    for (const Table& entries : cases) {
        ServiceTable added;
        for (const auto& [word, port] : entries) added.add(word, port);
        const ServiceTable built(entries);
        EXPECT_EQ(Table(built.begin(), built.end()), Table(added.begin(), added.end()));
        for (const auto& entry : built) {
            auto found = built.find(entry.first);
            ASSERT_NE(found, built.end()) << entry.first;
            EXPECT_EQ(found->second, added.find(entry.first)->second);
        }
        EXPECT_EQ(built.find("absent"), built.end());
    }
}

}  // namespace
