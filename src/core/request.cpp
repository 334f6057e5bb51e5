#include "core/request.h"

namespace {

using Byte = unsigned char;

// Length of the White_Space character that starts at `p` (`n` bytes
// available), or 0. Every such character is a complete, valid UTF-8
// sequence, so matching its exact bytes is the same as decoding it.
std::size_t whiteSpaceAt(const Byte* p, std::size_t n) {
    Byte b = p[0];
    if ((b >= 0x09 && b <= 0x0D) || b == 0x20) return 1;
    if (b == 0xC2) return n >= 2 && (p[1] == 0x85 || p[1] == 0xA0) ? 2 : 0;
    if (n < 3) return 0;
    switch (b) {
        case 0xE1:  // U+1680
            return p[1] == 0x9A && p[2] == 0x80 ? 3 : 0;
        case 0xE2:
            if (p[1] == 0x80) {  // U+2000..U+200A, U+2028, U+2029, U+202F
                Byte c = p[2];
                return (c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF ? 3 : 0;
            }
            return p[1] == 0x81 && p[2] == 0x9F ? 3 : 0;  // U+205F
        case 0xE3:                                        // U+3000
            return p[1] == 0x80 && p[2] == 0x80 ? 3 : 0;
        default:
            return 0;
    }
}

// Length of the White_Space character that ends at p[n-1], or 0. The lead
// byte of a match can never be a continuation byte, so a match here is a
// whole character and not the tail of a longer one.
std::size_t whiteSpaceBefore(const Byte* p, std::size_t n) {
    for (std::size_t len = 1; len <= 3 && len <= n; ++len) {
        if (whiteSpaceAt(p + n - len, len) == len) return len;
    }
    return 0;
}

// "<pictograph> 日志过多：<s> 秒内另有 <n> 条<what>的记录未写出", with the
// span in tenths of a second, rounded up so that it covers the lines.
void formatHeldBackLine(RequestLine& line, std::string_view pictograph, std::string_view what, const HeldBack& held) {
    long long tenths = (static_cast<long long>(held.spanMillis) + 99) / 100;
    line << pictograph << " 日志过多：" << tenths / 10 << "." << tenths % 10 << " 秒内另有 " << held.count << " 条"
         << what << "的记录未写出\n";
}

}  // namespace

std::string_view trimWhiteSpace(std::string_view bytes) {
    const Byte* p = reinterpret_cast<const Byte*>(bytes.data());
    std::size_t begin = 0;
    std::size_t end = bytes.size();
    while (begin < end) {
        std::size_t len = whiteSpaceAt(p + begin, end - begin);
        if (len == 0) break;
        begin += len;
    }
    while (end > begin) {
        std::size_t len = whiteSpaceBefore(p + begin, end - begin);
        if (len == 0) break;
        end -= len;
    }
    return bytes.substr(begin, end - begin);
}

void formatAnsweredLine(RequestLine& line, std::string_view senderIP, std::string_view magicWord,
                        std::string_view localIP, std::string_view reply) {
    line << "📡 收到来自 " << senderIP << " 的有效请求 [" << magicWord << "] -> 选择回包 IP: " << localIP
         << "，返回地址: " << reply << "\n";
}

void formatServiceDownLine(RequestLine& line, std::string_view magicWord, std::int64_t port) {
    line << "🔌 收到请求 [" << magicWord << "]，但本地业务端口 [" << static_cast<long long>(port)
         << "] 未启动，已忽略回复\n";
}

void formatSendFailedLine(RequestLine& line, std::string_view senderEndpoint, std::string_view error) {
    line << "⚠️ 向 " << senderEndpoint << " 回复数据失败: " << error << "\n";
}

void formatServiceDownHeldBackLine(RequestLine& line, const HeldBack& held) {
    formatHeldBackLine(line, "🔌", "本地业务端口未启动", held);
}

void formatSendFailedHeldBackLine(RequestLine& line, const HeldBack& held) {
    formatHeldBackLine(line, "⚠️", "回复数据失败", held);
}

void formatReadFailedLine(RequestLine& line, std::string_view error) {
    line << "⚠️ 读取 UDP 数据包出错: " << error << "\n";
}

void formatRefusedLine(RequestLine& line, long long count, std::string_view lastSender) {
    line
        << "⚠️ 已忽略 " << count
        << " 个来自不可回复地址的请求（伪造的 IPv4 映射源、IPv4 兼容地址、广播、组播、未指定地址或端口 0），最近一个来自 "
        << lastSender << "\n";
}

long long RefusedCounter::add(std::int64_t nowSeconds) {
    ++count_;
    if (reported_ && nowSeconds - lastReport_ < kReportInterval) return 0;
    long long due = count_;
    count_ = 0;
    lastReport_ = nowSeconds;
    reported_ = true;
    return due;
}

void formatPassedOverLine(RequestLine& line, long long count, std::string_view lastReceiver) {
    line << "⚠️ 发送队列拥塞，已跳过 " << count
         << " 个发往未完成地址解析的局域网邻居的回复，最近一个发往 " << lastReceiver << "\n";
}
