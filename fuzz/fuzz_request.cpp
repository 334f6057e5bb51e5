// The request path from datagram bytes to the texts that answer or report
// it, with independent checks of every text against a plain composition.
//
// Input: [1 byte address kind][16 address bytes][8 bytes port][datagram...]
// The datagram is cut to 1024 bytes, as the receive buffer does, and copied
// into a buffer of exactly its size so that a read past it is caught.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/address.h"
#include "config/config.h"
#include "sys/sys.h"
#include "core/request.h"

namespace {

constexpr std::size_t kHeader = 1 + 16 + 8;
constexpr std::size_t kReceiveBuffer = 1024;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

// Words that exercise the lookup: empty, inner and edge white space that
// survives trimming only inside, a zero byte, and ports at the extremes.
ServiceTable makeTable() {
    using namespace std::string_view_literals;
    ServiceTable t;
    t.add("ssh", 22);
    t.add("web", 8080);
    t.add("", 7);
    t.add("with space", 1);
    t.add("a\0b"sv, 2);
    t.add("\xe3\x80\x80x\xe3\x80\x80y", 3);  // ideographic space, trimmed only at the ends
    t.add("negative", -1);
    t.add("big", INT64_MAX);
    t.add("small", INT64_MIN);
    return t;
}

bool isAsciiSpace(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

// The address of the header: kind picks the length, and for kind 2 the
// IPv4-mapped prefix is forced so that form is reached often.
IPAddress addressOf(const std::uint8_t* header) {
    IPAddress ip;
    std::memcpy(ip.bytes, header + 1, 16);
    switch (header[0] % 4) {
        case 0:
            ip.size = 4;
            break;
        case 1:
            ip.size = 16;
            break;
        case 2:
            ip.size = 16;
            std::memset(ip.bytes, 0, 10);
            ip.bytes[10] = ip.bytes[11] = 0xFF;
            break;
        default:
            ip.size = static_cast<std::uint8_t>(header[0] % 17);
            break;
    }
    return ip;
}

// ipText against the C library's inet_ntop. glibc writes addresses whose
// first 96 bits are zero in the old IPv4-compatible form (::1.2.3.4); those
// are checked by their shape instead.
void checkIPText(const IPAddress& ip) {
    std::string text(ipText(ip).view());
    std::optional<IPv4> v4 = ipv4Form(ip);
    char expected[INET6_ADDRSTRLEN];
    if (v4) {
        in_addr a{htonl(*v4)};
        check(::inet_ntop(AF_INET, &a, expected, sizeof expected) != nullptr, "inet_ntop v4");
        check(text == expected, "ipText of an IPv4 form");
        return;
    }
    if (ip.size != 16) {
        check(text.empty(), "ipText of an address of another length");
        return;
    }
    bool compat = true;
    for (int i = 0; i < 12; ++i) compat = compat && ip.bytes[i] == 0;
    if (compat && (ip.bytes[12] | ip.bytes[13]) != 0) {
        check(text.rfind("::", 0) == 0 && text.find('.') == std::string::npos, "ipText of ::w.x.y.z");
        return;
    }
    in6_addr a;
    std::memcpy(&a, ip.bytes, 16);
    check(::inet_ntop(AF_INET6, &a, expected, sizeof expected) != nullptr, "inet_ntop v6");
    check(text == expected, "ipText of an IPv6 address");
}

void checkReply(std::string_view localIP, std::int64_t port) {
    char reply[kMaxReplySize];
    std::size_t n = formatReply(localIP, port, reply);
    check(n <= kMaxReplySize, "reply length");
    std::string expected = "SERVER_IP:" + std::string(localIP) + ":" + std::to_string(port);
    check(std::string_view(reply, n) == expected, "reply text");
}

void checkSenderEndpoint(const IPAddress& ip, std::uint16_t port) {
    if (ip.size != 4 && ip.size != 16) return;
    Sender sender;
    std::string ipPart(ipText(ip).view());
    std::string expected;
    if (ip.size == 4) {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(port);
        std::memcpy(&sin.sin_addr, ip.bytes, 4);
        std::memcpy(&sender.storage, &sin, sizeof sin);
        sender.length = sizeof sin;
        expected = ipPart;
    } else {
        sockaddr_in6 sin6{};
        sin6.sin6_family = AF_INET6;
        sin6.sin6_port = htons(port);
        std::memcpy(&sin6.sin6_addr, ip.bytes, 16);
        std::memcpy(&sender.storage, &sin6, sizeof sin6);
        sender.length = sizeof sin6;
        expected = ipv4Form(ip) ? ipPart : "[" + ipPart + "]";
    }
    expected += ":" + std::to_string(port);
    AddressText endpoint = senderEndpointText(sender);
    check(endpoint.view() == expected, "sender endpoint text");

    RequestLine failed;
    formatSendFailedLine(failed, endpoint.view(), "No route to host");
    check(failed.view() == "⚠️ 向 " + expected + " 回复数据失败: No route to host\n", "send-failure line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ServiceTable table = makeTable();
    if (size < kHeader) return 0;

    IPAddress remoteIP = addressOf(data);
    std::int64_t fuzzedPort;
    std::memcpy(&fuzzedPort, data + 17, sizeof fuzzedPort);
    std::size_t n = size - kHeader < kReceiveBuffer ? size - kHeader : kReceiveBuffer;
    std::unique_ptr<char[]> buffer(new char[n == 0 ? 1 : n]);
    std::memcpy(buffer.get(), data + kHeader, n);
    std::string_view received(buffer.get(), n);

    std::string_view magicWord = trimWhiteSpace(received);
    check(
        magicWord.data() >= received.data() && magicWord.data() + magicWord.size() <= received.data() + received.size(),
        "trimmed word lies inside the datagram");
    check(trimWhiteSpace(magicWord) == magicWord, "trimming is idempotent");
    if (!magicWord.empty()) {
        check(!isAsciiSpace(static_cast<unsigned char>(magicWord.front())) &&
                  !isAsciiSpace(static_cast<unsigned char>(magicWord.back())),
              "no ASCII white space left at either end");
    }

    checkIPText(remoteIP);
    checkSenderEndpoint(remoteIP, static_cast<std::uint16_t>(fuzzedPort));
    std::optional<IPv4> v4 = ipv4Form(remoteIP);
    AddressText localIP = ipv4Text(v4 ? *v4 : static_cast<IPv4>(fuzzedPort));
    checkReply(localIP.view(), fuzzedPort);

    auto entry = table.find(magicWord);
    if (entry == table.end()) return 0;
    std::int64_t port = entry->second;

    RequestLine down;
    formatServiceDownLine(down, magicWord, port);
    check(down.view() == "🔌 收到请求 [" + std::string(magicWord) + "]，但本地业务端口 [" + std::to_string(port) +
                             "] 未启动，已忽略回复\n",
          "service-down line");

    char reply[kMaxReplySize];
    std::string_view replyText(reply, formatReply(localIP.view(), port, reply));
    AddressText senderIP = ipText(remoteIP);
    RequestLine answered;
    formatAnsweredLine(answered, senderIP.view(), magicWord, localIP.view(), replyText);
    check(answered.view() == "📡 收到来自 " + std::string(senderIP.view()) + " 的有效请求 [" + std::string(magicWord) +
                                 "] -> 选择回包 IP: " + std::string(localIP.view()) +
                                 "，返回地址: " + std::string(replyText) + "\n",
          "answered line");
    return 0;
}
