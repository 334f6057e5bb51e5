// Every case of the public YAML test suite through the configuration
// decoder. The build names the suite's folder (PELORIN_YAML_TEST_SUITE, by
// default ../shared/yaml-test-suite beside the repository; one folder per
// case, some with numbered sub-cases; `in.yaml` is the input and a file
// `error` marks input that is not valid YAML). Without it the test skips
// and says why, or fails when the build requires the suite
// (PELORIN_REQUIRE_YAML_SUITE, as `make test` does in CI). Each case must end
// in a Config or a refusal with a description, quickly; every invalid case
// is refused except the few below that libyaml itself accepts, which
// docs/yaml-conformance.md explains. The sanitizer build adds leaks and
// memory errors to the faults this catches.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/decoder.h"

namespace {

namespace fs = std::filesystem;

// Invalid cases that the loader accepts, each with the reason in short.
const std::map<std::string, std::string> kAcceptedInvalid = {
    {"3HFZ", "fault after the first document, which is never read"},
    {"RHX7", "fault after the first document, which is never read"},
    {"9C9N", "libyaml: indentation of flow continuation lines not checked"},
    {"QB6E", "libyaml: indentation of quoted continuation lines not checked"},
    {"DK95/01", "libyaml: tab before a quoted continuation line accepted"},
    {"S98Z", "libyaml: over-indented leading empty lines of a block scalar accepted"},
    {"MUS6/00", "libyaml: comment without white space after %YAML 1.1"},
    {"SU5Z", "libyaml: comment without white space after a closing quote"},
    {"X4QW", "libyaml: comment without white space after a block scalar indicator"},
};

#ifndef PELORIN_YAML_TEST_SUITE
#error "the build names the YAML test suite's folder in PELORIN_YAML_TEST_SUITE"
#endif
#ifndef PELORIN_REQUIRE_YAML_SUITE
#define PELORIN_REQUIRE_YAML_SUITE 0
#endif

struct Case {
    std::string name;  // "2G84/00"
    fs::path dir;
    bool invalid = false;
};

std::vector<Case> loadCases(const fs::path& root) {
    std::vector<Case> cases;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file() || e.path().filename() != "in.yaml") continue;
        fs::path dir = e.path().parent_path();
        cases.push_back({dir.lexically_relative(root).generic_string(), dir, fs::exists(dir / "error")});
    }
    std::sort(cases.begin(), cases.end(), [](const Case& a, const Case& b) { return a.name < b.name; });
    return cases;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(YamlConformance, EveryCaseDecodesOrIsRefusedAndInvalidOnesAreRefused) {
    const fs::path root = PELORIN_YAML_TEST_SUITE;
    if (!fs::is_directory(root)) {
        if (PELORIN_REQUIRE_YAML_SUITE) {
            FAIL() << "YAML test suite not found at " << root
                   << ", and this build requires it (PELORIN_REQUIRE_YAML_SUITE=ON)";
        }
        GTEST_SKIP() << "YAML test suite not found at " << root
                     << "; configure with -DPELORIN_YAML_TEST_SUITE=<folder> to run it";
    }
    const std::vector<Case> cases = loadCases(root);
    ASSERT_GT(cases.size(), 300u) << "the suite looks incomplete at " << root;

    int invalid = 0, refusedInvalid = 0, accepted = 0, refused = 0;
    std::set<std::string> acceptedInvalid;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = readFile(c.dir / "in.yaml");
        auto start = std::chrono::steady_clock::now();
        Result<Config> config = decodeConfig(bytes);
        auto took = std::chrono::steady_clock::now() - start;
        // Each input is a few hundred bytes: anything slow is a loop gone wrong.
        EXPECT_LT(took, std::chrono::seconds(2));
        if (config) {
            ++accepted;
        } else {
            ++refused;
            EXPECT_FALSE(config.error().empty()) << "a refusal names its fault";
        }
        if (!c.invalid) continue;
        ++invalid;
        if (config) {
            acceptedInvalid.insert(c.name);
            EXPECT_TRUE(kAcceptedInvalid.count(c.name)) << "invalid YAML accepted:\n" << bytes;
        } else {
            ++refusedInvalid;
            EXPECT_FALSE(kAcceptedInvalid.count(c.name))
                << "now refused: remove it from the list and from docs/yaml-conformance.md";
        }
    }
    for (const auto& [name, reason] : kAcceptedInvalid) {
        EXPECT_TRUE(acceptedInvalid.count(name)) << name << " is listed as accepted but is not a case that was";
    }
    std::printf("[ yaml suite ] %zu cases: %d decoded, %d refused; %d invalid, %d of them refused\n", cases.size(),
                accepted, refused, invalid, refusedInvalid);
}

}  // namespace
