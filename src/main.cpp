// pelorin: answers a magic word sent over UDP with the address and port of
// the local service it names, when that service accepts TCP connections.

#include <cstring>
#include <string>

#include "address.h"
#include "config.h"
#include "net.h"
#include "output.h"
#include "report.h"
#include "request.h"

namespace {

constexpr std::size_t kBufferSize = 1024;

// One datagram, handled to its end. Nothing here allocates: the word is a
// view into the buffer and every text is composed on the stack.
void serveOne(int conn, const Config& config, char* buffer) {
    Sender remoteAddr;
    Received got = receiveDatagram(conn, buffer, kBufferSize, remoteAddr);
    if (got.error != 0) {
        RequestLine line;
        formatReadFailedLine(line, std::strerror(got.error));
        writeLog(line.view());
        return;
    }

    std::string_view magicWord = trimWhiteSpace(std::string_view(buffer, got.size));
    auto entry = config.Services.find(magicWord);
    if (entry == config.Services.end()) return;
    std::int64_t port = entry->second;

    if (!checkPortOpen(port)) {
        RequestLine line;
        formatServiceDownLine(line, magicWord, port);
        writeLog(line.view());
        return;
    }

    IPAddress remoteIP = ipAddressOf(remoteAddr.addr());
    AddressText localIP = getReplyIPForClient(remoteIP);
    if (localIP.empty()) localIP = getLocalIP();

    char reply[kMaxReplySize];
    std::string_view replyText(reply, formatReply(localIP.view(), port, reply));
    if (int err = sendDatagram(conn, replyText, remoteAddr); err != 0) {
        RequestLine line;
        formatSendFailedLine(line, senderEndpointText(remoteAddr).view(), std::strerror(err));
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

    Result<int> conn = bindListener(config.ServerPort);
    if (!conn) {
        LineBuffer<64> port;
        port << static_cast<long long>(config.ServerPort);
        fatal("❌ UDP 端口 " + std::string(port.view()) + " 被占用或无法绑定: " + conn.error());
    }

    printStartupReport(config);

    char buffer[kBufferSize] = {};
    for (;;) serveOne(*conn, config, buffer);
}
