// pelorin: answers a magic word sent over UDP with the address and port of
// the local service it names, when that service accepts TCP connections.

#include <cstring>
#include <string>

#include "config/config.h"
#include "core/address.h"
#include "core/text.h"
#include "output.h"
#include "serve/request.h"
#include "serve/request_lines.h"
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

// One datagram, handled to its end. Nothing here allocates: the word is a
// view into the buffer and every text is composed on the stack. A known word
// either gets its reply and the console line, or its reason for none, which
// the log lines report at the end.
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

    std::optional<NoReply> why;
    int error = 0;
    AddressText localIP;
    char reply[kMaxReplySize];
    std::string_view replyText;
    if (verdict != SenderStep::Probe) {
        why = verdict == SenderStep::Refuse ? NoReply::Refused : NoReply::PassedOver;
    } else if (!checkPortOpen(known->port)) {
        why = NoReply::ServiceDown;
    } else {
        std::optional<AddressText> routed = route ? route->localIP : getReplyIPForClient(facts.ip);
        localIP = routed ? *routed : getLocalIP();
        replyText = composeReply(*known, localIP.view(), reply);
        SystemResult<std::size_t> sent = sendDatagram(listener.fd, replyText, remoteAddr, replySourceFor(remoteAddr));
        if (!sent) {
            why = NoReply::SendFailed;
            error = sent.error().code;
        }
    }

    if (why) {
        writeNoReplyLines(
            log, *why, monotonicMilliseconds(), *known, error != 0 ? std::strerror(error) : "",
            [&remoteAddr] { return senderEndpointText(remoteAddr); }, writeLog);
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
