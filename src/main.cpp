// pelorin: answers a magic word sent over UDP with the address and port of
// the local service it names, when that service accepts TCP connections.

#include <cstring>
#include <string>

#include "config/config.h"
#include "core/address.h"
#include "core/line_budget.h"
#include "core/request.h"
#include "core/text.h"
#include "output.h"
#include "startup.h"
#include "sys/sys.h"

namespace {

// No unicast host sends from these; a reply would go to many hosts, to a
// service of this host, or nowhere.
bool mayAnswer(const Sender& remoteAddr, const IPAddress& remoteIP) {
    if (!isUnicastSource(remoteIP, senderPort(remoteAddr))) return false;
    if (isForgedMappedSender(remoteAddr)) return false;
    std::optional<IPv4> v4 = ipv4Form(remoteIP);
    return !(v4 && isLocalBroadcast(*v4));
}

// Counts one request left unanswered and, when the count is due, logs it
// with the latest such sender.
void countUnanswered(RefusedCounter& counter, void (*formatCount)(RequestLine&, long long, std::string_view),
                     const Sender& remoteAddr) {
    long long due = counter.add(monotonicSeconds());
    if (due == 0) return;
    RequestLine line;
    formatCount(line, due, senderEndpointText(remoteAddr).view());
    writeLog(line.view());
}

// While replies fill the send queue, a reply to an on-link neighbour that
// has not resolved would wait there too: forged sources of the local subnet
// that never answer address resolution could otherwise keep the queue full
// and every honest reply out of it.
bool mustWait(const Listener& listener, const Sender& remoteAddr) {
    return sendQueueCongested(listener) && neighbourStateOf(remoteAddr) == NeighbourState::Unresolved;
}

// Each kind of request log line has a budget of its own, so a flood of one
// kind cannot silence the other.
struct LogBudgets {
    LineBudget serviceDown{kLogLineBurst, kLogLinesPerSecond};
    LineBudget sendFailed{kLogLineBurst, kLogLinesPerSecond};
};

// Whether a line of the kind `budget` holds may be written now; if so, the
// line that sums up what the budget held back is written first.
bool mayLog(LineBudget& budget, void (*formatHeldBack)(RequestLine&, const HeldBack&)) {
    LineVerdict verdict = budget.admit(monotonicMilliseconds());
    if (!verdict.write) return false;
    if (verdict.heldBack.count != 0) {
        RequestLine summary;
        formatHeldBack(summary, verdict.heldBack);
        writeLog(summary.view());
    }
    return true;
}

// One datagram, handled to its end. Nothing here allocates: the word is a
// view into the buffer and every text is composed on the stack.
void serveOne(const Listener& listener, const Config& config, char* buffer, RefusedCounter& refused,
              RefusedCounter& passedOver, LogBudgets& budgets) {
    Sender remoteAddr;
    SystemResult<std::size_t> got = receiveDatagram(listener.fd, buffer, kMaxRequestSize, remoteAddr);
    if (!got) {
        RequestLine line;
        formatReadFailedLine(line, std::strerror(got.error().code));
        writeLog(line.view());
        return;
    }

    std::string_view magicWord = trimWhiteSpace(std::string_view(buffer, *got));
    auto entry = config.Services.find(magicWord);
    if (entry == config.Services.end()) return;
    std::int64_t port = entry->second;

    IPAddress remoteIP = senderIP(remoteAddr);
    if (!mayAnswer(remoteAddr, remoteIP)) {
        countUnanswered(refused, formatRefusedLine, remoteAddr);
        return;
    }
    if (mustWait(listener, remoteAddr)) {
        countUnanswered(passedOver, formatPassedOverLine, remoteAddr);
        return;
    }

    if (!checkPortOpen(port)) {
        if (!mayLog(budgets.serviceDown, formatServiceDownHeldBackLine)) return;
        RequestLine line;
        formatServiceDownLine(line, magicWord, port);
        writeLog(line.view());
        return;
    }

    std::optional<AddressText> routed = getReplyIPForClient(remoteIP);
    AddressText localIP = routed ? *routed : getLocalIP();

    char reply[kMaxReplySize];
    std::string_view replyText(reply, formatReply(localIP.view(), port, reply));
    SystemResult<std::size_t> sent = sendDatagram(listener.fd, replyText, remoteAddr, replySourceFor(remoteAddr));
    if (!sent) {
        if (!mayLog(budgets.sendFailed, formatSendFailedHeldBackLine)) return;
        RequestLine line;
        formatSendFailedLine(line, senderEndpointText(remoteAddr).view(), std::strerror(sent.error().code));
        writeLog(line.view());
        return;
    }

    RequestLine line;
    formatAnsweredLine(line, ipText(remoteIP).view(), magicWord, localIP.view(), replyText);
    writeConsole(line.view());
}

}  // namespace

int main() {
    writeConsole("正在初始化局域网服务发现代理...\n");
    const Config config = loadConfig();

    Result<Listener> conn = bindListener(config.ServerPort);
    if (!conn) {
        LineBuffer<64> port;
        port << static_cast<long long>(config.ServerPort);
        fatal("❌ UDP 端口 " + std::string(port.view()) + " 被占用或无法绑定: " + conn.error());
    }

    printStartupReport(config);

    char buffer[kMaxRequestSize] = {};
    RefusedCounter refused;
    RefusedCounter passedOver;
    LogBudgets budgets;
    for (;;) serveOne(*conn, config, buffer, refused, passedOver, budgets);
}
