// A config.yaml that would hang or exhaust the process: a device, a FIFO
// without a writer, a file too big for the memory the process may have.
// Each must end with the banner, one fatal line and exit status 1, quickly.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using namespace e2e;

const std::string kBanner = "正在初始化局域网服务发现代理...\n";
const std::string kReadFailed = "❌ 读取配置文件失败，请确保 config.yaml 与程序在同一目录: ";
const std::string kParseFailed = "❌ 解析 config.yaml 失败，请检查文件格式: ";

// Address space for the memory cases: enough to start and serve a small
// file, far too little for what the files below ask of a reader.
constexpr long kAddressSpaceKiB = 48 * 1024;

struct Hostile {
    const char* name;
    // Makes config.yaml in the directory given.
    void (*make)(const std::string& dir);
    bool limitMemory;
    std::string wantLine;  // the fatal line without its time stamp
    friend void PrintTo(const Hostile& c, std::ostream* os) { *os << c.name; }
};

void linkTo(const std::string& dir, const char* target) {
    ASSERT_EQ(::symlink(target, (dir + "/config.yaml").c_str()), 0);
}

// A sparse file: large on paper, no disk used.
void sparse(const std::string& dir) {
    std::ofstream(dir + "/config.yaml").close();
    ASSERT_EQ(::truncate((dir + "/config.yaml").c_str(), 512L * 1024 * 1024), 0);
}

// 3 MB of text that decodes into about 1.5 million nodes.
void manyNodes(const std::string& dir) {
    std::string text = "ignored: [0";
    text.reserve(3'000'100);
    for (int i = 1; i < 1'500'000; ++i) text += ",0";
    text += "]\n";
    std::ofstream(dir + "/config.yaml") << text;
}

class HostileConfigTest : public testing::TestWithParam<Hostile> {};

// Runs pelorin in `dir`, with the address space limited when asked.
std::vector<std::string> command(bool limitMemory) {
    std::vector<std::string> argv = programCommand(pelorinBinary());
    if (limitMemory)
        argv.insert(argv.begin(),
                    {"/bin/sh", "-c", "ulimit -v " + std::to_string(kAddressSpaceKiB) + " && exec \"$0\" \"$@\""});
    return argv;
}

// Whether pelorin starts at all within the lowered limit; sanitizer
// runtimes and emulators reserve far more address space than that.
bool startsWithinLimit() {
    TempDir dir;
    dir.write("config.yaml", "server_port: 0\nservices:\n  web: 80\n");
    Process p(command(true), dir.path());
    std::vector<std::string> lines = p.stdoutLinesUntil(std::string(50, '-') + "\n", 5000ms);
    bool started = !lines.empty() && lines.back() == std::string(50, '-') + "\n";
    p.kill();
    return started;
}

TEST_P(HostileConfigTest, BannerThenOneFatalLineQuickly) {
    const Hostile& c = GetParam();
    if (c.limitMemory && !startsWithinLimit()) {
        GTEST_SKIP() << "pelorin does not start within " << kAddressSpaceKiB
                     << " KiB of address space here (sanitizer or emulator)";
    }
    TempDir dir;
    c.make(dir.path());

    Process p(command(c.limitMemory), dir.path());
    std::optional<int> status = p.wait(10000ms);
    ASSERT_TRUE(status) << "still running after 10 s";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_EQ(p.stdoutText(), kBanner);
    std::vector<std::string> err = splitLines(p.stderrText());
    ASSERT_EQ(err.size(), 1u) << p.stderrText();
    ASSERT_GT(err[0].size(), 20u);
    EXPECT_EQ(err[0].substr(20), c.wantLine);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileConfigTest,
    testing::Values(Hostile{"LinkToDevZero", [](const std::string& d) { linkTo(d, "/dev/zero"); }, false,
                            kReadFailed + "open config.yaml: not a regular file\n"},
                    Hostile{"LinkToDevUrandom", [](const std::string& d) { linkTo(d, "/dev/urandom"); }, false,
                            kReadFailed + "open config.yaml: not a regular file\n"},
                    Hostile{"FifoWithoutWriter",
                            [](const std::string& d) { ASSERT_EQ(::mkfifo((d + "/config.yaml").c_str(), 0644), 0); },
                            false, kReadFailed + "open config.yaml: not a regular file\n"},
                    Hostile{"TooLargeToRead", sparse, true, kReadFailed + "read config.yaml: out of memory\n"},
                    Hostile{"TooManyNodesToDecode", manyNodes, true, kParseFailed + "out of memory\n"}),
    [](const testing::TestParamInfo<Hostile>& info) { return std::string(info.param.name); });

}  // namespace
