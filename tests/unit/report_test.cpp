// The start-up report from a canned interface list and service table: every
// line written out as the text expected, nothing built with the program's
// own listing or formatting.

#include "serve/startup_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/decoder.h"

namespace {

// Size 4 marks the address as IPv4, filled from bytes[0] in written order. With mask false the
// layout test expects the entry to be left out.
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

// Writes only the last of 16 bytes, so v6Entry(1) is ::1 only while a default InterfaceAddress
// starts with zero bytes. mappedEntry relies on the same zeros.
InterfaceAddress v6Entry(std::uint8_t last) {
    InterfaceAddress e;
    e.address.size = 16;
    e.address.bytes[15] = last;
    e.hasMask = true;
    return e;
}

/// ::ffff:a.b.c.d
InterfaceAddress mappedEntry(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    InterfaceAddress e = v6Entry(0);
    e.address.bytes[10] = 0xff;
    e.address.bytes[11] = 0xff;
    e.address.bytes[12] = a;
    e.address.bytes[13] = b;
    e.address.bytes[14] = c;
    e.address.bytes[15] = d;
    return e;
}

const char kSeparator[] = "--------------------------------------------------\n";

TEST(StartupReport, LayoutByteForByte) {
    Config config;
    config.ServerPort = 9999;
    config.Services.add("ssh", 22);
    std::vector<InterfaceAddress> list = {
        v4Entry(127, 0, 0, 1),  // loopback
        v6Entry(1),             // ::1
        v4Entry(192, 168, 1, 20),
        v4Entry(169, 254, 1, 1),
        v4Entry(172, 17, 0, 1),
        v4Entry(10, 0, 0, 5, false),  // no mask
        v4Entry(192, 168, 1, 20),
        mappedEntry(10, 1, 2, 3),
        mappedEntry(127, 0, 0, 2),
    };
    std::vector<std::string> want = {
        "✅ 网络代理已启动，正在监听 UDP 端口: 9999\n",
        "🌐 本机可用网络接口:\n",
        "   - IP: 192.168.1.20\n",
        "   - IP: 169.254.1.1\n",
        "   - IP: 172.17.0.1\n",
        "   - IP: 192.168.1.20\n",  // listed once per occurrence
        "   - IP: 10.1.2.3\n",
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
    // An unreadable list still gets its heading, with no line below it.
    EXPECT_EQ(startupReportLines(config, std::nullopt), want);

    config.ServerPort = 0;
    // Words and ports are printed as they stand: the first word keeps its blanks and brackets
    // inside the printed pair, and 70000, -3 and the empty word still get lines.
    config.Services.add(" [a b] ", 70000);
    config.Services.add("neg", -3);
    config.Services.add("", 0);
    want = {
        "✅ 网络代理已启动，正在监听 UDP 端口: 0\n",
        "🌐 本机可用网络接口:\n",
        "📋 当前加载的服务配置如下:\n",
        "   - 暗号: [ [a b] ]  =>  映射本地端口: [70000]\n",
        "   - 暗号: [neg]  =>  映射本地端口: [-3]\n",
        "   - 暗号: []  =>  映射本地端口: [0]\n",
        kSeparator,
    };
    // A list holding nothing but ::1 reads the same as an unreadable one.
    EXPECT_EQ(startupReportLines(config, std::vector<InterfaceAddress>{v6Entry(1)}), want);
}

// The service lines come in the order of config.yaml, merged entries where
// their `<<` stands.
TEST(StartupReport, ServicesInFileOrder) {
    // The alias carries both printer queue and web. The web entry written out above wins, keeping
    // port 8080 and first place over the merged 1, while printer queue lands third, between ssh
    // and media-server.
    Result<Config> config = decodeConfig(
        "server_port: 5353\n"
        "base: &base {printer queue: 631, web: 1}\n"
        "services:\n"
        "  web: 8080\n"
        "  ssh: 22\n"
        "  <<: *base\n"
        "  media-server: 8096\n");
    // Ends the test on a decoding error, since *config below needs a value.
    ASSERT_TRUE(config) << config.error();
    std::vector<std::string> want = {
        "✅ 网络代理已启动，正在监听 UDP 端口: 5353\n",
        "🌐 本机可用网络接口:\n",
        "📋 当前加载的服务配置如下:\n",
        "   - 暗号: [web]  =>  映射本地端口: [8080]\n",
        "   - 暗号: [ssh]  =>  映射本地端口: [22]\n",
        "   - 暗号: [printer queue]  =>  映射本地端口: [631]\n",
        "   - 暗号: [media-server]  =>  映射本地端口: [8096]\n",
        kSeparator,
    };
    EXPECT_EQ(startupReportLines(*config, std::nullopt), want);
}

}  // namespace
