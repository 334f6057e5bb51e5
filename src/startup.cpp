#include "startup.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "config_load.h"
#include "output.h"
#include "serve/startup_report.h"
#include "sys/sys.h"

namespace {

constexpr std::string_view kReadFailed = "❌ 读取配置文件失败，请确保 config.yaml 与程序在同一目录: ";
constexpr std::string_view kDecodeFailed = "❌ 解析 config.yaml 失败，请检查文件格式: ";

}  // namespace

Config loadConfig() {
    LoadedConfig loaded = loadConfigFile("config.yaml");
    // The config is moved out of the local variant, not copied.
    if (auto* decoded = std::get_if<DecodedConfig>(&loaded)) return std::move(decoded->config);
    const LoadFailure& failure = std::get<LoadFailure>(loaded);
    std::string_view prefix = failure.step == LoadStep::Read ? kReadFailed : kDecodeFailed;
    // `fatal` does not return, so this path needs no return value.
    fatal(std::string(prefix) + describeFaults(failure.faults));
}

void printStartupReport(const Config& config) {
    // A list that cannot be read leaves the report without address lines.
    std::optional<std::vector<InterfaceAddress>> interfaces;
    // On failure `interfaces` stays unset, which the report accepts; start-up goes on.
    if (SystemResult<std::vector<InterfaceAddress>> listed = listInterfaces()) interfaces = std::move(*listed);
    for (const std::string& line : startupReportLines(config, interfaces)) writeConsole(line);
}
