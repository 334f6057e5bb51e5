#include "core/trim.h"
#include "serve/request.h"
#include "serve/request_lines.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

using namespace std::string_view_literals;

namespace {

struct TrimCase {
    std::string_view input;
    std::string_view want;
};

TEST(TrimWhiteSpace, Samples) {
    const TrimCase cases[] = {
        {"web"sv, "web"sv},
        {"web\n"sv, "web"sv},
        {"web\r\n"sv, "web"sv},
        {" \t web \t "sv, "web"sv},
        {"\x0b\x0c web\x0d"sv, "web"sv},
        {"my web"sv, "my web"sv},  // inner space stays
        {""sv, ""sv},
        {" \t\r\n"sv, ""sv},
        // Multi-byte White_Space in UTF-8: NEL, NBSP, ogham, en quad..hair,
        // line and paragraph separators, narrow NBSP, math space, ideographic.
        {"\xc2\x85web\xc2\xa0"sv, "web"sv},
        {"\xe1\x9a\x80web\xe2\x80\x80"sv, "web"sv},
        {"\xe2\x80\x8aweb\xe2\x80\xa8"sv, "web"sv},
        {"\xe2\x80\xa9\xe2\x80\xafweb\xe2\x81\x9f"sv, "web"sv},
        {"\xe3\x80\x80web\xe3\x80\x80"sv, "web"sv},
        // Not White_Space: zero width space U+200B, BOM U+FEFF, U+180E.
        {"\xe2\x80\x8bweb"sv, "\xe2\x80\x8bweb"sv},
        {"\xef\xbb\xbfweb"sv, "\xef\xbb\xbfweb"sv},
        {"web\xe1\xa0\x8e"sv, "web\xe1\xa0\x8e"sv},
        // A zero byte is not white space and stops trimming at its end.
        {"web\0"sv, "web\0"sv},
        {"\0 web"sv, "\0 web"sv},
        {"web\0 \n"sv, "web\0"sv},
        {"w\0b"sv, "w\0b"sv},
        // Invalid UTF-8 stops trimming: a lone continuation byte, a cut
        // sequence, NEL written as a 1-byte Latin-1 character.
        {"web\x80"sv, "web\x80"sv},
        {"web\xe3\x80"sv, "web\xe3\x80"sv},
        {"\x85web"sv, "\x85web"sv},
        {"\xff web \xff"sv, "\xff web \xff"sv},
        {" \xff web \xff "sv, "\xff web \xff"sv},
        // Overlong encodings of a space are not a space.
        {"\xc0\xa0web"sv, "\xc0\xa0web"sv},
        // Trailing bytes that look like the tail of a white space character.
        {"web\x80\x80"sv, "web\x80\x80"sv},
        {"web\x9a\x80"sv, "web\x9a\x80"sv},
        // A cut-off lead byte before real white space stays.
        {"web\xe3 "sv, "web\xe3"sv},
        {"\xe2\x80 web"sv, "\xe2\x80 web"sv},
        // Mixed runs.
        {"\t\xe3\x80\x80 \xc2\xa0\nweb web\r\xe2\x80\xa8 "sv, "web web"sv},
    };
    for (const TrimCase& c : cases) {
        EXPECT_EQ(trimWhiteSpace(c.input), c.want) << "input: " << testing::PrintToString(std::string(c.input));
    }
}

TEST(FormatReply, FieldsInOrderWithoutLineEnd) {
    char out[kMaxReplySize];
    EXPECT_EQ(std::string_view(out, formatReply("192.168.1.20", 22, out)), "SERVER_IP:192.168.1.20:22");
    EXPECT_EQ(std::string_view(out, formatReply("255.255.255.255", 65535, out)), "SERVER_IP:255.255.255.255:65535");
    EXPECT_EQ(std::string_view(out, formatReply("1.2.3.4", 1, out)), "SERVER_IP:1.2.3.4:1");
}

TEST(RequestLines, ExactText) {
    RequestLine line;
    formatAnsweredLine(line, "192.168.1.7", "web", "192.168.1.20", "SERVER_IP:192.168.1.20:8080");
    EXPECT_EQ(line.view(),
              "📡 收到来自 192.168.1.7 的有效请求 [web] -> 选择回包 IP: 192.168.1.20，返回地址: "
              "SERVER_IP:192.168.1.20:8080\n");

    line.clear();
    formatServiceDownLine(line, "ssh", -5);
    EXPECT_EQ(line.view(), "🔌 收到请求 [ssh]，但本地业务端口 [-5] 未启动，已忽略回复\n");

    line.clear();
    formatSendFailedLine(line, "[fe80::1%eth0]:5353", "Network is unreachable");
    EXPECT_EQ(line.view(), "⚠️ 向 [fe80::1%eth0]:5353 回复数据失败: Network is unreachable\n");

    line.clear();
    formatReadFailedLine(line, "Bad file descriptor");
    EXPECT_EQ(line.view(), "⚠️ 读取 UDP 数据包出错: Bad file descriptor\n");
}

// The lines that stand for what a log budget held back: the count, and the
// span in seconds rounded up to a tenth, so it covers every line held back.
TEST(RequestLines, HeldBackSummaries) {
    struct Case {
        long long count;
        std::int64_t spanMillis;
        std::string_view serviceDown;
        std::string_view sendFailed;
    } cases[] = {
        {1, 0, "🔌 日志过多：0.0 秒内另有 1 条本地业务端口未启动的记录未写出\n",
         "⚠️ 日志过多：0.0 秒内另有 1 条回复数据失败的记录未写出\n"},
        {2, 1, "🔌 日志过多：0.1 秒内另有 2 条本地业务端口未启动的记录未写出\n",
         "⚠️ 日志过多：0.1 秒内另有 2 条回复数据失败的记录未写出\n"},
        {17, 100, "🔌 日志过多：0.1 秒内另有 17 条本地业务端口未启动的记录未写出\n",
         "⚠️ 日志过多：0.1 秒内另有 17 条回复数据失败的记录未写出\n"},
        {339000, 9901, "🔌 日志过多：10.0 秒内另有 339000 条本地业务端口未启动的记录未写出\n",
         "⚠️ 日志过多：10.0 秒内另有 339000 条回复数据失败的记录未写出\n"},
        {9223372036854775807LL, 86'400'000,
         "🔌 日志过多：86400.0 秒内另有 9223372036854775807 条本地业务端口未启动的记录未写出\n",
         "⚠️ 日志过多：86400.0 秒内另有 9223372036854775807 条回复数据失败的记录未写出\n"},
    };
    for (const Case& c : cases) {
        RequestLine line;
        formatServiceDownHeldBackLine(line, HeldBack{c.count, c.spanMillis});
        EXPECT_EQ(line.view(), c.serviceDown);
        line.clear();
        formatSendFailedHeldBackLine(line, HeldBack{c.count, c.spanMillis});
        EXPECT_EQ(line.view(), c.sendFailed);
    }
}

TEST(RequestLines, LongestWordFitsWhole) {
    std::string word(1024, 'w');
    word[0] = '\0';
    RequestLine line;
    formatAnsweredLine(line, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", word, "255.255.255.255",
                       "SERVER_IP:255.255.255.255:65535");
    std::string_view text = line.view();
    EXPECT_NE(text.find(word), std::string_view::npos);
    EXPECT_EQ(text.back(), '\n');
}

// ---- The stages of one request

// Words of the kind the lookup must take whole: a zero byte inside, inner
// white space, and the empty word.
ServiceTable stageTable() {
    ServiceTable table;
    table.add("web", 8080);
    table.add("my web", 1);
    table.add("a\0b"sv, 2);
    table.add("", 7);
    return table;
}

// The sender check takes a known word, and only the lookup makes one: a
// check moved before the lookup, where unknown words would pay for it and
// show in its log line, cannot be written without going around this.
static_assert(!std::is_constructible_v<KnownWord, std::string_view, std::int64_t>);

TEST(LookUpWord, KnownWordsAndIgnoredOnes) {
    const ServiceTable table = stageTable();
    struct Case {
        std::string_view datagram;
        std::optional<std::int64_t> port;  // nullopt: ignored
        std::string_view magicWord;
    } cases[] = {
        {"web"sv, 8080, "web"sv},
        {"web\r\n"sv, 8080, "web"sv},
        {"\xe3\x80\x80web\n"sv, 8080, "web"sv},
        {"my web\n"sv, 1, "my web"sv},
        {"a\0b\n"sv, 2, "a\0b"sv},
        {" \r\n"sv, 7, ""sv},  // nothing but white space is the empty word
        {""sv, 7, ""sv},
        {"Web"sv, std::nullopt, {}},  // case-sensitive
        {"we"sv, std::nullopt, {}},
        {"web\0"sv, std::nullopt, {}},  // a zero byte is no white space
        {"myweb"sv, std::nullopt, {}},
        {"a"sv, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        std::string datagram(c.datagram);
        std::optional<KnownWord> known = lookUpWord(datagram, table);
        SCOPED_TRACE(testing::PrintToString(datagram));
        ASSERT_EQ(known.has_value(), c.port.has_value());
        if (!known) continue;
        EXPECT_EQ(known->port, *c.port);
        EXPECT_EQ(known->magicWord, c.magicWord);
        // A view into the datagram, so the loop copies nothing.
        EXPECT_GE(known->magicWord.data(), datagram.data());
        EXPECT_LE(known->magicWord.data() + known->magicWord.size(), datagram.data() + datagram.size());
    }
}

IPAddress parseIP(const char* text) {
    IPAddress ip;
    bool six = std::string_view(text).find(':') != std::string_view::npos;
    EXPECT_EQ(inet_pton(six ? AF_INET6 : AF_INET, text, ip.bytes), 1) << text;
    ip.size = six ? 16 : 4;
    return ip;
}

KnownWord webWord(const ServiceTable& table) { return *lookUpWord("web", table); }

// The sender check with the answers each of its questions gets: which it
// asks, in which order, and its verdict. Each question stands for system
// calls, so a sender that is refused early must not cost the later ones.
TEST(CheckSender, AsksOnlyWhatDecidesInOrder) {
    using S = SenderStep;
    struct Case {
        const char* ip;
        std::uint16_t port;
        bool forgedMapped;
        bool localBroadcast, congested, unresolvedNeighbour;  // the answers
        std::vector<SenderStep> asked;
        SenderStep verdict;
    } cases[] = {
        // Refused by what came with the datagram: nothing asked, not even
        // for addresses that end like a subnet broadcast.
        {"10.9.0.7", 0, false, false, false, false, {}, S::Refuse},
        {"fd00::2", 0, false, false, true, true, {}, S::Refuse},
        {"255.255.255.255", 5000, false, true, true, true, {}, S::Refuse},
        {"::ffff:224.0.0.1", 5000, false, true, true, true, {}, S::Refuse},
        {"::", 5000, false, true, true, true, {}, S::Refuse},
        {"::10.9.0.3", 5000, false, true, true, true, {}, S::Refuse},
        {"::ffff:10.9.0.255", 5000, true, true, true, true, {}, S::Refuse},
        // A subnet broadcast of this host: refused after that one question.
        {"10.9.0.255", 5000, false, true, true, true, {S::AskLocalBroadcast}, S::Refuse},
        {"::ffff:10.9.0.255", 5000, false, true, true, true, {S::AskLocalBroadcast}, S::Refuse},
        // The neighbour is asked about only while the queue is congested.
        {"10.9.0.7", 5000, false, false, false, true, {S::AskLocalBroadcast, S::AskCongestion}, S::Probe},
        {"10.9.0.7",
         5000,
         false,
         false,
         true,
         false,
         {S::AskLocalBroadcast, S::AskCongestion, S::AskNeighbour},
         S::Probe},
        {"10.9.0.7",
         5000,
         false,
         false,
         true,
         true,
         {S::AskLocalBroadcast, S::AskCongestion, S::AskNeighbour},
         S::PassOver},
        // No IPv4 form, no broadcast question.
        {"fd00::2", 5000, false, true, false, true, {S::AskCongestion}, S::Probe},
        {"fe80::1", 546, false, true, true, true, {S::AskCongestion, S::AskNeighbour}, S::PassOver},
        {"::1", 5000, false, true, false, false, {S::AskCongestion}, S::Probe},
    };
    const ServiceTable table = stageTable();
    for (const Case& c : cases) {
        SenderFacts facts;
        facts.ip = parseIP(c.ip);
        facts.port = c.port;
        facts.forgedMapped = c.forgedMapped;
        std::vector<SenderStep> asked;
        SenderStep verdict = checkSender(webWord(table), facts, [&](SenderStep question, const SenderFacts&) {
            asked.push_back(question);
            if (question == S::AskLocalBroadcast) return c.localBroadcast;
            return question == S::AskCongestion ? c.congested : c.unresolvedNeighbour;
        });
        EXPECT_EQ(asked, c.asked) << c.ip << " port " << c.port;
        EXPECT_EQ(verdict, c.verdict) << c.ip << " port " << c.port;
    }
}

// The loop in checkSender ends only because a fact once set is never asked
// for again: every combination of set and unset facts.
TEST(JudgeSender, NeverAsksForAFactThatIsSet) {
    const ServiceTable table = stageTable();
    for (const char* ip : {"10.9.0.255", "fd00::2"}) {
        for (int bits = 0; bits < 64; ++bits) {
            SenderFacts facts;
            facts.ip = parseIP(ip);
            facts.port = 5000;
            // Two bits a fact: whether it is set, and its value.
            auto fact = [&](int index) -> std::optional<bool> {
                if (((bits >> (2 * index)) & 1) == 0) return std::nullopt;
                return ((bits >> (2 * index + 1)) & 1) != 0;
            };
            facts.localBroadcast = fact(0);
            facts.congested = fact(1);
            facts.unresolvedNeighbour = fact(2);
            SenderStep step = judgeSender(webWord(table), facts);
            bool asksSetFact = (step == SenderStep::AskLocalBroadcast && facts.localBroadcast) ||
                               (step == SenderStep::AskCongestion && facts.congested) ||
                               (step == SenderStep::AskNeighbour && facts.unresolvedNeighbour);
            EXPECT_FALSE(asksSetFact) << ip << " facts " << bits;
        }
    }
}

TEST(ComposeReply, AnnouncesTheWordsPort) {
    const ServiceTable table = stageTable();
    char out[kMaxReplySize];
    EXPECT_EQ(composeReply(webWord(table), "192.168.1.20", out), "SERVER_IP:192.168.1.20:8080");
    EXPECT_EQ(composeReply(*lookUpWord("my web\n", table), "10.0.0.1", out), "SERVER_IP:10.0.0.1:1");
}

// One request log through a run of requests left without reply: each kind
// is counted by its own counter or budget, on the one millisecond clock.
TEST(CountNoReply, EachKindByItsOwnCountOrBudget) {
    struct Step {
        NoReply why;
        std::int64_t nowMillis;
        bool due;
        long long count;  // of a refused or passed-over line
    } steps[] = {
        {NoReply::Refused, 1'000'000, true, 1},      // the first at once
        {NoReply::Refused, 1'000'500, false, 0},     // then counted
        {NoReply::PassedOver, 1'000'600, true, 1},   // a counter of its own
        {NoReply::Refused, 1'059'999, false, 0},     // 59.999 s: still within the minute
        {NoReply::Refused, 1'060'000, true, 3},      // a minute on: all since
        {NoReply::PassedOver, 1'059'999, false, 0},  // counted: second 1059
        {NoReply::PassedOver, 1'060'000, true, 2},   // second 1060, a minute after 1000
        {NoReply::PassedOver, 1'060'600, false, 0}, {NoReply::ServiceDown, 1'060'700, true, 0},
        {NoReply::SendFailed, 1'060'700, true, 0},
    };
    RequestLog log;
    for (const Step& s : steps) {
        NoReplyLine line = countNoReply(log, s.why, s.nowMillis);
        SCOPED_TRACE("at " + std::to_string(s.nowMillis));
        EXPECT_EQ(line.due, s.due);
        EXPECT_EQ(line.count, s.count);
        EXPECT_EQ(line.heldBack.count, 0);
        EXPECT_EQ(line.namesSender, s.why != NoReply::ServiceDown);
    }
}

// A flood of service-down lines spends only their own budget: the
// send-failure line still passes, and the next service-down line that
// passes comes after the summary of those held back.
TEST(CountNoReply, BudgetsHoldBackByKind) {
    RequestLog log;
    for (int i = 0; i < kLogLineBurst; ++i) ASSERT_TRUE(countNoReply(log, NoReply::ServiceDown, 5000).due) << i;
    EXPECT_FALSE(countNoReply(log, NoReply::ServiceDown, 5000).due);
    EXPECT_FALSE(countNoReply(log, NoReply::ServiceDown, 5050).due);
    EXPECT_TRUE(countNoReply(log, NoReply::SendFailed, 5050).due);

    NoReplyLine later = countNoReply(log, NoReply::ServiceDown, 6000);
    EXPECT_TRUE(later.due);
    EXPECT_EQ(later.heldBack.count, 2);
    EXPECT_EQ(later.heldBack.spanMillis, 50);
    RequestLine summary;
    ASSERT_TRUE(formatHeldBackSummary(summary, NoReply::ServiceDown, later));
    EXPECT_EQ(summary.view(), "🔌 日志过多：0.1 秒内另有 2 条本地业务端口未启动的记录未写出\n");
}

TEST(FormatNoReplyLine, ExactTextOfEachKind) {
    const ServiceTable table = stageTable();
    const KnownWord web = webWord(table);
    struct Case {
        NoReply why;
        NoReplyLine line;
        std::string_view text;
        std::string_view summary;  // empty: none
    } cases[] = {
        {NoReply::Refused,
         {true, 3, {}, true},
         "⚠️ 已忽略 3 个来自不可回复地址的请求（伪造的 IPv4 映射源、IPv4 兼容地址、广播、组播、未指定地址或端口 "
         "0），最近一个来自 [fe80::1%eth0]:546\n",
         ""},
        {NoReply::PassedOver,
         {true, 2, {}, true},
         "⚠️ 发送队列拥塞，已跳过 2 个发往未完成地址解析的局域网邻居的回复，最近一个发往 [fe80::1%eth0]:546\n",
         ""},
        {NoReply::ServiceDown,
         {true, 0, {}, false},
         "🔌 收到请求 [web]，但本地业务端口 [8080] 未启动，已忽略回复\n",
         ""},
        {NoReply::ServiceDown,
         {true, 0, {4, 1200}, false},
         "🔌 收到请求 [web]，但本地业务端口 [8080] 未启动，已忽略回复\n",
         "🔌 日志过多：1.2 秒内另有 4 条本地业务端口未启动的记录未写出\n"},
        {NoReply::SendFailed,
         {true, 0, {}, true},
         "⚠️ 向 [fe80::1%eth0]:546 回复数据失败: Network is unreachable\n",
         ""},
        {NoReply::SendFailed,
         {true, 0, {1, 0}, true},
         "⚠️ 向 [fe80::1%eth0]:546 回复数据失败: Network is unreachable\n",
         "⚠️ 日志过多：0.0 秒内另有 1 条回复数据失败的记录未写出\n"},
    };
    for (const Case& c : cases) {
        RequestLine summary;
        EXPECT_EQ(formatHeldBackSummary(summary, c.why, c.line), !c.summary.empty()) << c.text;
        EXPECT_EQ(summary.view(), c.summary);
        RequestLine line;
        formatNoReplyLine(line, c.why, c.line, web, "[fe80::1%eth0]:546", "Network is unreachable");
        EXPECT_EQ(line.view(), c.text);
    }
}

// The lines the loop writes for each request left without reply, on one log
// and one clock: what is written, in order, and when the sender's endpoint is
// asked for ("?"): only for a line that names it, after the summary.
TEST(WriteNoReplyLines, WhatIsWrittenAndWhenTheEndpointIsAsked) {
    const ServiceTable table = stageTable();
    const KnownWord web = webWord(table);
    const std::string refused =
        "⚠️ 已忽略 1 个来自不可回复地址的请求（伪造的 IPv4 映射源、IPv4 兼容地址、广播、组播、未指定地址或端口 "
        "0），最近一个来自 [fe80::1%eth0]:546\n";
    const std::string passedOver =
        "⚠️ 发送队列拥塞，已跳过 1 个发往未完成地址解析的局域网邻居的回复，最近一个发往 [fe80::1%eth0]:546\n";
    const std::string serviceDown = "🔌 收到请求 [web]，但本地业务端口 [8080] 未启动，已忽略回复\n";
    const std::string sendFailed = "⚠️ 向 [fe80::1%eth0]:546 回复数据失败: Network is unreachable\n";
    struct Step {
        NoReply why;
        std::int64_t nowMillis;
        int repeat;  // the same request this many times; the events are those of the last
        std::vector<std::string> events;
    } steps[] = {
        {NoReply::Refused, 1'000'000, 1, {"?", refused}},
        {NoReply::Refused, 1'000'500, 1, {}},  // counted toward the next line
        {NoReply::PassedOver, 1'000'600, 1, {"?", passedOver}},
        {NoReply::ServiceDown, 1'000'700, 1, {serviceDown}},
        {NoReply::SendFailed, 1'000'700, 1, {"?", sendFailed}},
        {NoReply::SendFailed, 1'000'700, kLogLineBurst - 1, {"?", sendFailed}},  // the burst spent
        {NoReply::SendFailed, 1'000'700, 1, {}},                                 // held back
        {NoReply::SendFailed, 1'000'800, 1, {}},
        {NoReply::SendFailed,
         1'002'000,
         1,
         {"⚠️ 日志过多：0.1 秒内另有 2 条回复数据失败的记录未写出\n", "?", sendFailed}},
        {NoReply::ServiceDown, 1'002'000, 1, {serviceDown}},  // a budget of its own
    };
    RequestLog log;
    for (const Step& s : steps) {
        std::vector<std::string> events;
        for (int i = 0; i < s.repeat; ++i) {
            events.clear();
            writeNoReplyLines(
                log, s.why, s.nowMillis, web, "Network is unreachable",
                [&events] {
                    events.push_back("?");
                    AddressText text;
                    std::string_view endpoint = "[fe80::1%eth0]:546";
                    endpoint.copy(text.data, endpoint.size());
                    text.size = static_cast<std::uint8_t>(endpoint.size());
                    return text;
                },
                [&events](std::string_view line) { events.emplace_back(line); });
        }
        EXPECT_EQ(events, s.events) << "at " << s.nowMillis;
    }
}

}  // namespace
