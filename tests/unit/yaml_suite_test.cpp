// The public YAML test suite (../shared/yaml-test-suite beside the
// repository) through decodeConfig: no case may crash or hang, and every
// case marked invalid must be refused, except the ones listed below.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "yaml_config.h"

namespace {

namespace fs = std::filesystem;

// Invalid cases that load, and why. A case that starts to be refused, or a
// new one that loads, fails the test so this list stays true.
const std::map<std::string, std::string> kLoadedInvalid = {
    // The fault lies after the first document, which is all that is read.
    {"3HFZ", "text after the '...' that ends the first document"},
    {"RHX7", "a %YAML directive opens the second document without a '...' before it"},
    // libyaml accepts these.
    {"9C9N", "flow sequence continued on lines less indented than its key"},
    {"QB6E", "double-quoted scalar continued on lines less indented than its key"},
    {"DK95/01", "tab as indentation of a quoted scalar's continuation line"},
    {"MUS6/00", "comment without a blank before it after a %YAML directive"},
    {"SU5Z", "comment without a blank before it after a double-quoted scalar"},
    {"X4QW", "comment without a blank before it after a block scalar indicator"},
    {"S98Z", "block scalar whose leading empty lines are more indented than its first line"},
};

fs::path suiteDir() {
    // tests/unit/this file -> repository -> its parent, which holds shared/.
    return fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "shared" /
           "yaml-test-suite";
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(YamlSuite, InvalidCasesAreRefusedAndNoneCrashes) {
    const fs::path root = suiteDir();
    if (!fs::is_directory(root)) GTEST_SKIP() << "no YAML test suite at " << root;
    std::vector<fs::path> inputs;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file() && e.path().filename() == "in.yaml") inputs.push_back(e.path());
    }
    ASSERT_GT(inputs.size(), 300u);

    std::set<std::string> loadedInvalid;
    for (const fs::path& input : inputs) {
        fs::path dir = input.parent_path();
        std::string name = dir.lexically_relative(root).generic_string();
        Result<Config> config = decodeConfig(readFile(input));
        if (!config) {
            EXPECT_FALSE(config.error().empty()) << name;
            continue;
        }
        if (fs::exists(dir / "error")) loadedInvalid.insert(name);
    }
    for (const std::string& name : loadedInvalid) {
        EXPECT_TRUE(kLoadedInvalid.count(name)) << name << ": invalid YAML loads";
    }
    for (const auto& [name, why] : kLoadedInvalid) {
        EXPECT_TRUE(loadedInvalid.count(name)) << name << " (" << why << ") is refused now";
    }
}

}  // namespace
