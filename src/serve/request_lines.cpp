#include "serve/request_lines.h"

namespace {

// "<pictograph> 日志过多：<s> 秒内另有 <n> 条<what>的记录未写出", with the
// span in tenths of a second, rounded up so that it covers the lines.
void formatHeldBackLine(RequestLine& line, std::string_view pictograph, std::string_view what, const HeldBack& held) {
    long long tenths = (static_cast<long long>(held.spanMillis) + 99) / 100;
    line << pictograph << " 日志过多：" << tenths / 10 << "." << tenths % 10 << " 秒内另有 " << held.count << " 条"
         << what << "的记录未写出\n";
}

}  // namespace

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

NoReplyLine countNoReply(RequestLog& log, NoReply why, std::int64_t nowMillis) {
    NoReplyLine line;
    switch (why) {
        case NoReply::Refused:
        case NoReply::PassedOver: {
            RefusedCounter& counter = why == NoReply::Refused ? log.refused : log.passedOver;
            line.count = counter.add(nowMillis / 1000);
            line.due = line.count != 0;
            line.namesSender = true;
            return line;
        }
        case NoReply::ServiceDown:
        case NoReply::SendFailed: {
            LineVerdict verdict = (why == NoReply::ServiceDown ? log.serviceDown : log.sendFailed).admit(nowMillis);
            line.due = verdict.write;
            line.heldBack = verdict.heldBack;
            line.namesSender = why == NoReply::SendFailed;
            return line;
        }
    }
    return line;
}

bool formatHeldBackSummary(RequestLine& out, NoReply why, const NoReplyLine& line) {
    if (line.heldBack.count == 0) return false;
    if (why == NoReply::ServiceDown) {
        formatServiceDownHeldBackLine(out, line.heldBack);
    } else {
        formatSendFailedHeldBackLine(out, line.heldBack);
    }
    return true;
}

void formatNoReplyLine(RequestLine& out, NoReply why, const NoReplyLine& line, const KnownWord& word,
                       std::string_view senderEndpoint, std::string_view error) {
    switch (why) {
        case NoReply::Refused:
            formatRefusedLine(out, line.count, senderEndpoint);
            break;
        case NoReply::PassedOver:
            formatPassedOverLine(out, line.count, senderEndpoint);
            break;
        case NoReply::ServiceDown:
            formatServiceDownLine(out, word.magicWord, word.port);
            break;
        case NoReply::SendFailed:
            formatSendFailedLine(out, senderEndpoint, error);
            break;
    }
}
