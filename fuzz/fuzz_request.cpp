// The request path from datagram bytes to the texts that answer or report
// it, through the same stages as the request loop, with independent checks
// of the verdicts and of every text against a plain composition.
//
// Input: [1 byte address kind][16 address bytes][8 bytes port][datagram...]
// The datagram is cut to 1024 bytes, as the receive buffer does, and copied
// into a buffer of exactly its size so that a read past it is caught. The
// port's bytes give the sender's port (low 16 bits), an IPv4 address to
// announce (low 32 bits), the answers of the sender check and the fate of
// the request (byte 6) and the clock (byte 7).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/address.h"
#include "config/config.h"
#include "sys/sys.h"
#include "core/trim.h"
#include "serve/request.h"
#include "serve/request_lines.h"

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

// The endpoint text of the sender, or nullopt for an address of another
// length, which no system reports.
std::optional<std::string> checkSenderEndpoint(const IPAddress& ip, std::uint16_t port) {
    if (ip.size != 4 && ip.size != 16) return std::nullopt;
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
    return expected;
}

// The sender check's verdict and questions, composed plainly from the
// answers: what comes with the datagram first, then the broadcast question
// for an IPv4 form, then the queue, then the neighbour while it is full.
struct ExpectedCheck {
    std::vector<SenderStep> asked;
    SenderStep verdict;
};

ExpectedCheck expectedCheck(const SenderFacts& given, bool localBroadcast, bool congested, bool unresolved) {
    if (!isUnicastSource(given.ip, given.port) || given.forgedMapped) return {{}, SenderStep::Refuse};
    ExpectedCheck e{{}, SenderStep::Probe};
    if (ipv4Form(given.ip)) {
        e.asked.push_back(SenderStep::AskLocalBroadcast);
        if (localBroadcast) {
            e.verdict = SenderStep::Refuse;
            return e;
        }
    }
    e.asked.push_back(SenderStep::AskCongestion);
    if (!congested) return e;
    e.asked.push_back(SenderStep::AskNeighbour);
    if (unresolved) e.verdict = SenderStep::PassOver;
    return e;
}

// The lines of a request left without reply, as the loop writes them, each
// against its plain text.
void checkNoReply(NoReply why, const KnownWord& known, std::int64_t nowMillis, const std::string& endpoint) {
    RequestLog log;
    NoReplyLine due = countNoReply(log, why, nowMillis);
    check(due.due && due.heldBack.count == 0, "the first line of each kind is due");
    check(due.namesSender == (why != NoReply::ServiceDown), "only the service-down line leaves out the sender");
    RequestLine summary;
    check(!formatHeldBackSummary(summary, why, due) && summary.view().empty(), "nothing held back yet");
    RequestLine line;
    formatNoReplyLine(line, why, due, known, endpoint, "No route to host");
    std::string expected;
    switch (why) {
        case NoReply::Refused:
            expected =
                "⚠️ 已忽略 1 个来自不可回复地址的请求（伪造的 IPv4 映射源、IPv4 兼容地址、广播、组播、"
                "未指定地址或端口 0），最近一个来自 " +
                endpoint + "\n";
            break;
        case NoReply::PassedOver:
            expected =
                "⚠️ 发送队列拥塞，已跳过 1 个发往未完成地址解析的局域网邻居的回复，最近一个发往 " +
                endpoint + "\n";
            break;
        case NoReply::ServiceDown:
            expected = "🔌 收到请求 [" + std::string(known.magicWord) + "]，但本地业务端口 [" +
                       std::to_string(known.port) + "] 未启动，已忽略回复\n";
            break;
        case NoReply::SendFailed:
            expected = "⚠️ 向 " + endpoint + " 回复数据失败: No route to host\n";
            break;
    }
    check(line.view() == expected, "line of a request without reply");

    // A second one at once: counted, or let through by the budget's burst.
    NoReplyLine next = countNoReply(log, why, nowMillis);
    bool counted = why == NoReply::Refused || why == NoReply::PassedOver;
    check(next.due != counted && next.count == 0, "the second line of each kind");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ServiceTable table = makeTable();
    if (size < kHeader) return 0;

    IPAddress remoteIP = addressOf(data);
    std::int64_t fuzzedPort;
    std::memcpy(&fuzzedPort, data + 17, sizeof fuzzedPort);
    const std::uint8_t fate = data[17 + 6];
    const std::int64_t nowMillis = static_cast<std::int64_t>(data[17 + 7]) * 997;
    std::size_t n = size - kHeader < kReceiveBuffer ? size - kHeader : kReceiveBuffer;
    std::unique_ptr<char[]> buffer(new char[n == 0 ? 1 : n]);
    std::memcpy(buffer.get(), data + kHeader, n);
    std::string_view received(buffer.get(), n);

    std::string_view trimmed = trimWhiteSpace(received);
    check(trimmed.data() >= received.data() && trimmed.data() + trimmed.size() <= received.data() + received.size(),
          "trimmed word lies inside the datagram");
    check(trimWhiteSpace(trimmed) == trimmed, "trimming is idempotent");
    if (!trimmed.empty()) {
        check(!isAsciiSpace(static_cast<unsigned char>(trimmed.front())) &&
                  !isAsciiSpace(static_cast<unsigned char>(trimmed.back())),
              "no ASCII white space left at either end");
    }

    std::uint16_t remotePort = static_cast<std::uint16_t>(fuzzedPort);
    checkIPText(remoteIP);
    std::optional<std::string> endpoint = checkSenderEndpoint(remoteIP, remotePort);
    std::optional<IPv4> v4 = ipv4Form(remoteIP);
    AddressText localIP = ipv4Text(v4 ? *v4 : static_cast<IPv4>(fuzzedPort));
    checkReply(localIP.view(), fuzzedPort);

    // Stage 1: the word.
    std::optional<KnownWord> known = lookUpWord(received, table);
    auto entry = table.find(trimmed);
    check(known.has_value() == (entry != table.end()), "a word is known exactly when the table holds it");
    if (!known) return 0;
    check(known->magicWord == trimmed && known->magicWord.data() == trimmed.data(),
          "the known word is the trimmed datagram");
    check(known->port == entry->second, "the known word's port is the table's");

    // Stage 2: the sender, with the answers the fuzzer picks.
    SenderFacts facts;
    facts.ip = remoteIP;
    facts.port = remotePort;
    facts.forgedMapped = (fate & 1) != 0;
    const bool localBroadcast = (fate & 2) != 0, congested = (fate & 4) != 0, unresolved = (fate & 8) != 0;
    const ExpectedCheck expected = expectedCheck(facts, localBroadcast, congested, unresolved);
    SenderStep asked[4];
    std::size_t asks = 0;
    SenderStep verdict = checkSender(*known, facts, [&](SenderStep question, const SenderFacts&) {
        check(asks < 3, "at most three questions");
        asked[asks++] = question;
        if (question == SenderStep::AskLocalBroadcast) return localBroadcast;
        return question == SenderStep::AskCongestion ? congested : unresolved;
    });
    check(std::vector<SenderStep>(asked, asked + asks) == expected.asked, "the sender check's questions");
    check(verdict == expected.verdict, "the sender check's verdict");

    // Stage 3: the reply and the lines. No system reports a sender of another
    // length; its lines are composed with an empty endpoint all the same.
    const std::string senderEndpoint = endpoint.value_or("");
    if (verdict != SenderStep::Probe) {
        checkNoReply(verdict == SenderStep::Refuse ? NoReply::Refused : NoReply::PassedOver, *known, nowMillis,
                     senderEndpoint);
        return 0;
    }
    if ((fate & 16) != 0) {
        checkNoReply(NoReply::ServiceDown, *known, nowMillis, senderEndpoint);
        return 0;
    }
    if ((fate & 32) != 0) {
        checkNoReply(NoReply::SendFailed, *known, nowMillis, senderEndpoint);
        return 0;
    }

    char reply[kMaxReplySize];
    std::string_view replyText = composeReply(*known, localIP.view(), reply);
    check(replyText == "SERVER_IP:" + std::string(localIP.view()) + ":" + std::to_string(known->port), "reply text");
    AddressText senderIP = ipText(remoteIP);
    RequestLine answered;
    formatAnsweredLine(answered, senderIP.view(), known->magicWord, localIP.view(), replyText);
    check(answered.view() == "📡 收到来自 " + std::string(senderIP.view()) + " 的有效请求 [" +
                                 std::string(known->magicWord) + "] -> 选择回包 IP: " + std::string(localIP.view()) +
                                 "，返回地址: " + std::string(replyText) + "\n",
          "answered line");
    return 0;
}
