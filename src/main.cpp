// pelorin: answers a magic word sent over UDP with the address and port of
// the local service it names, when that service accepts TCP connections.

#include <cstring>
#include <string>

#include "config/config.h"
#include "core/address.h"
#include "core/line_budget.h"
#include "core/text.h"
#include "output.h"
#include "request_decision.h"
#include "startup.h"
#include "sys/sys.h"

namespace {

// What comes with the datagram about its sender; the rest is asked for.
SenderFacts senderFacts(const Sender& remoteAddr) {
    SenderFacts facts;
    facts.ip = senderIP(remoteAddr);
    facts.port = senderPort(remoteAddr);
    facts.forgedMapped = isForgedMappedSender(remoteAddr);
    return facts;
}

// Gathers the fact the sender check asks for. The broadcast check reads
// the route toward the sender, kept in `route` for the reply address.
bool askSender(SenderStep question, const SenderFacts& facts, const Listener& listener, const Sender& remoteAddr,
               std::optional<SenderRoute>& route) {
    switch (question) {
        case SenderStep::AskLocalBroadcast:  // asked only of an address with an IPv4 form
            route = routeToSender(facts.ip);
            return isLocalBroadcast(ipv4Form(facts.ip).value_or(0), *route);
        case SenderStep::AskCongestion:
            return sendQueueCongested(listener);
        default:
            return neighbourStateOf(remoteAddr) == NeighbourState::Unresolved;
    }
}

// Counts a request left without reply and writes its lines when they are
// due: the summary of what was held back first, then its own.
void logNoReply(RequestLog& log, NoReply why, const KnownWord& known, const Sender& remoteAddr, int error = 0) {
    NoReplyLine due = countNoReply(log, why, monotonicMilliseconds());
    if (!due.due) return;
    RequestLine line;
    if (formatHeldBackSummary(line, why, due)) {
        writeLog(line.view());
        line.clear();
    }
    AddressText endpoint = due.namesSender ? senderEndpointText(remoteAddr) : AddressText{};
    formatNoReplyLine(line, why, due, known, endpoint.view(), error != 0 ? std::strerror(error) : "");
    writeLog(line.view());
}

// One datagram, handled to its end. Nothing here allocates: the word is a
// view into the buffer and every text is composed on the stack.
void serveOne(const Listener& listener, const Config& config, char* buffer, RequestLog& log) {
    Sender remoteAddr;
    SystemResult<std::size_t> got = receiveDatagram(listener.fd, buffer, kMaxRequestSize, remoteAddr);
    if (!got) {
        RequestLine line;
        formatReadFailedLine(line, std::strerror(got.error().code));
        writeLog(line.view());
        return;
    }

    std::optional<KnownWord> known = lookUpWord(std::string_view(buffer, *got), config.Services);
    if (!known) return;

    SenderFacts facts = senderFacts(remoteAddr);
    std::optional<SenderRoute> route;
    SenderStep verdict = checkSender(*known, facts, [&](SenderStep question, const SenderFacts& sofar) {
        return askSender(question, sofar, listener, remoteAddr, route);
    });
    if (verdict != SenderStep::Probe) {
        logNoReply(log, verdict == SenderStep::Refuse ? NoReply::Refused : NoReply::PassedOver, *known, remoteAddr);
        return;
    }

    if (!checkPortOpen(known->port)) {
        logNoReply(log, NoReply::ServiceDown, *known, remoteAddr);
        return;
    }

    std::optional<AddressText> routed = route ? route->localIP : getReplyIPForClient(facts.ip);
    AddressText localIP = routed ? *routed : getLocalIP();

    char reply[kMaxReplySize];
    std::string_view replyText = composeReply(*known, localIP.view(), reply);
    SystemResult<std::size_t> sent = sendDatagram(listener.fd, replyText, remoteAddr, replySourceFor(remoteAddr));
    if (!sent) {
        logNoReply(log, NoReply::SendFailed, *known, remoteAddr, sent.error().code);
        return;
    }

    RequestLine line;
    formatAnsweredLine(line, ipText(facts.ip).view(), known->magicWord, localIP.view(), replyText);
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
    RequestLog log;
    for (;;) serveOne(*conn, config, buffer, log);
}
