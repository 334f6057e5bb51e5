#include "serve/startup_report.h"

#include "core/text.h"

std::vector<std::string> startupReportLines(const Config& config,
                                            const std::optional<std::vector<InterfaceAddress>>& interfaces) {
    std::vector<std::string> lines;
    char number[24];
    auto decimal = [&number](std::int64_t v) {
        return std::string(number, formatInt(static_cast<long long>(v), number));
    };

    lines.push_back("✅ 网络代理已启动，正在监听 UDP 端口: " + decimal(config.ServerPort) + "\n");
    lines.push_back("🌐 本机可用网络接口:\n");
    if (interfaces) {
        for (const InterfaceAddress& entry : *interfaces) {
            if (std::optional<IPv4> ip = usableIPv4(entry)) {
                lines.push_back("   - IP: " + std::string(ipv4Text(*ip).view()) + "\n");
            }
        }
    }
    lines.push_back("📋 当前加载的服务配置如下:\n");
    for (const auto& [word, port] : config.Services) {
        lines.push_back("   - 暗号: [" + word + "]  =>  映射本地端口: [" + decimal(port) + "]\n");
    }
    lines.push_back(std::string(50, '-') + "\n");
    return lines;
}
