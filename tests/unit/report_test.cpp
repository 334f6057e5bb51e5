#include "core/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

InterfaceAddress v4Entry(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, bool mask = true) {
    InterfaceAddress e;
    e.address.size = 4;
    e.address.bytes[0] = a;
    e.address.bytes[1] = b;
    e.address.bytes[2] = c;
    e.address.bytes[3] = d;
    e.hasMask = mask;
    return e;
}

InterfaceAddress v6Entry(std::uint8_t last) {
    InterfaceAddress e;
    e.address.size = 16;
    e.address.bytes[15] = last;
    e.hasMask = true;
    return e;
}

const std::string kSeparator = std::string(50, '-') + "\n";

TEST(StartupReport, LayoutByteForByte) {
    Config config;
    config.ServerPort = 9999;
    config.Services.add("ssh", 22);
    std::vector<InterfaceAddress> list = {
        v4Entry(127, 0, 0, 1), v6Entry(1),           v4Entry(192, 168, 1, 20), v4Entry(169, 254, 1, 1),
        v4Entry(172, 17, 0, 1), v4Entry(10, 0, 0, 5, false), v4Entry(192, 168, 1, 20),
    };
    std::vector<std::string> want = {
        "✅ 网络代理已启动，正在监听 UDP 端口: 9999\n",
        "🌐 本机可用网络接口:\n",
        "   - IP: 192.168.1.20\n",
        "   - IP: 169.254.1.1\n",
        "   - IP: 172.17.0.1\n",
        "   - IP: 192.168.1.20\n",  // listed once per occurrence
        "📋 当前加载的服务配置如下:\n",
        "   - 暗号: [ssh]  =>  映射本地端口: [22]\n",
        kSeparator,
    };
    EXPECT_EQ(startupReportLines(config, list), want);
}

TEST(StartupReport, UnreadableListEmptyTableAndOddPorts) {
    Config config;
    config.ServerPort = -1;
    std::vector<std::string> want = {
        "✅ 网络代理已启动，正在监听 UDP 端口: -1\n",
        "🌐 本机可用网络接口:\n",
        "📋 当前加载的服务配置如下:\n",
        kSeparator,
    };
    EXPECT_EQ(startupReportLines(config, std::nullopt), want);

    config.ServerPort = 0;
    config.Services.add(" [a b] ", 70000);
    config.Services.add("neg", -3);
    std::vector<std::string> lines = startupReportLines(config, std::vector<InterfaceAddress>{v6Entry(1)});
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "✅ 网络代理已启动，正在监听 UDP 端口: 0\n");
    std::vector<std::string> services(lines.begin() + 3, lines.begin() + 5);
    std::sort(services.begin(), services.end());
    EXPECT_EQ(services[0], "   - 暗号: [ [a b] ]  =>  映射本地端口: [70000]\n");
    EXPECT_EQ(services[1], "   - 暗号: [neg]  =>  映射本地端口: [-3]\n");
    EXPECT_EQ(lines[5], kSeparator);
}

}  // namespace
