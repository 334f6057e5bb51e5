#include "startup.h"

#include <new>
#include <string>

#include "config/decoder.h"
#include "core/report.h"
#include "output.h"
#include "sys/sys.h"

namespace {

constexpr std::string_view kReadFailed = "❌ 读取配置文件失败，请确保 config.yaml 与程序在同一目录: ";
constexpr std::string_view kDecodeFailed = "❌ 解析 config.yaml 失败，请检查文件格式: ";

}  // namespace

Config loadConfig() {
    // Loading is the one place that may run out of memory on a hostile file
    // (a link to /dev/zero, a huge document); the fault becomes the fatal
    // line of the step that ran out, never an abort.
    std::string_view failedStep = kReadFailed;
    std::string_view cause = "read config.yaml: out of memory";
    try {
        Result<std::string> bytes = readWholeFile("config.yaml");
        if (!bytes) fatal(std::string(kReadFailed) + bytes.error());
        failedStep = kDecodeFailed;
        cause = "out of memory";
        Result<Config> config = decodeConfig(*bytes);
        if (!config) fatal(std::string(kDecodeFailed) + config.error());
        return std::move(*config);
    } catch (const std::bad_alloc&) {
        fatal(std::string(failedStep) + std::string(cause));
    }
}

void printStartupReport(const Config& config) {
    for (const std::string& line : startupReportLines(config, listInterfaces())) writeConsole(line);
}
