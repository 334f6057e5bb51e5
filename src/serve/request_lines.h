#pragma once
// What the request loop writes: the console line of an answered request,
// and the log lines of a request left without reply or a failed read, with
// the counters and budgets that keep a flood of them from filling the log.

#include <cstdint>
#include <string_view>

#include "core/address.h"
#include "core/line_budget.h"
#include "core/text.h"
#include "serve/request.h"

/// Room for the longest console or log line of one request: a 1024-byte
/// word, a bracketed IPv6 sender with zone, and the fixed text.
using RequestLine = LineBuffer<2048>;

/// "📡 ..." console line of an answered request.
void formatAnsweredLine(RequestLine& line, std::string_view senderIP, std::string_view magicWord,
                        std::string_view localIP, std::string_view reply);

/// "⚠️ ..." log message of a failed read.
void formatReadFailedLine(RequestLine& line, std::string_view error);

/// "🔌 ..." log message of a request whose service is down.
void formatServiceDownLine(RequestLine& line, std::string_view magicWord, std::int64_t port);

/// "⚠️ ..." log message of a reply that could not be sent.
void formatSendFailedLine(RequestLine& line, std::string_view senderEndpoint, std::string_view error);

/// "🔌 ..." log message that stands for the service-down lines a
/// `LineBudget` held back: their count and the seconds they span.
void formatServiceDownHeldBackLine(RequestLine& line, const HeldBack& held);

/// "⚠️ ..." log message that stands for the send-failure lines held back.
void formatSendFailedHeldBackLine(RequestLine& line, const HeldBack& held);

/// Counts known-word requests left unanswered because of their source. A
/// flood would fill the log, so the count is logged for the first one and
/// then at most once a minute.
class RefusedCounter {
public:
    static constexpr std::int64_t kReportInterval = 60;
    /// Counts one at `nowSeconds` (a clock that never goes back). Returns the
    /// count to log now, which then starts again from zero, or 0 when the
    /// line is not due yet.
    long long add(std::int64_t nowSeconds);

private:
    long long count_ = 0;
    std::int64_t lastReport_ = 0;
    bool reported_ = false;
};

/// "⚠️ ..." log message for `count` known-word requests left unanswered
/// because their source can be no unicast host (each kind of such source
/// is named); `lastSender` is the latest.
void formatRefusedLine(RequestLine& line, long long count, std::string_view lastSender);

/// "⚠️ ..." log message for `count` replies passed over while the send queue
/// was congested, because their on-link receiver had no resolved link-layer
/// address; `lastReceiver` is the latest.
void formatPassedOverLine(RequestLine& line, long long count, std::string_view lastReceiver);

/// Why a known word got no reply, each with a log line of its own.
enum class NoReply {
    Refused,      // its sender can be no unicast host
    PassedOver,   // the send queue was congested and its receiver unresolved
    ServiceDown,  // the port probe found no service
    SendFailed,   // the reply could not be sent
};

/// The counters and line budgets of the request loop's log lines, kept from
/// one request to the next. Each kind of line has its own, so a flood of one
/// kind cannot silence another.
struct RequestLog {
    RefusedCounter refused;
    RefusedCounter passedOver;
    LineBudget serviceDown{kLogLineBurst, kLogLinesPerSecond};
    LineBudget sendFailed{kLogLineBurst, kLogLinesPerSecond};
};

/// Whether a request without reply gets its log line now.
struct NoReplyLine {
    bool due = false;
    /// The requests a refused or passed-over line stands for.
    long long count = 0;
    /// Lines of the same kind held back before it; when there are any, a
    /// line that sums them up is written first.
    HeldBack heldBack;
    /// Whether the line names the sender's endpoint, whose text can cost a
    /// system call (the name of an IPv6 zone), so it is read only then.
    bool namesSender = false;
};

/// Counts one request left without reply for `why` at `nowMillis` (a clock
/// that never goes back) and says whether its line is due.
NoReplyLine countNoReply(RequestLog& log, NoReply why, std::int64_t nowMillis);

/// The line that sums up what `line.heldBack` holds; false, and nothing
/// written, when it holds nothing.
bool formatHeldBackSummary(RequestLine& out, NoReply why, const NoReplyLine& line);

/// The due line of a request left without reply. `senderEndpoint` is read
/// only when `line.namesSender`, `error` only for a failed send.
void formatNoReplyLine(RequestLine& out, NoReply why, const NoReplyLine& line, const KnownWord& word,
                       std::string_view senderEndpoint, std::string_view error);

/// Counts one request left without reply for `why` at `nowMillis` and hands
/// each line then due to `write(std::string_view)`, in the order they go
/// out: the summary of what was held back first, then its own. The sender's
/// endpoint text can cost a system call, so `endpoint()` (an AddressText) is
/// asked only for a line that names it, after the summary is written.
/// `error` is read only for a failed send.
template <class Endpoint, class Write>
void writeNoReplyLines(RequestLog& log, NoReply why, std::int64_t nowMillis, const KnownWord& word,
                       std::string_view error, Endpoint&& endpoint, Write&& write) {
    NoReplyLine due = countNoReply(log, why, nowMillis);
    if (!due.due) return;
    RequestLine line;
    if (formatHeldBackSummary(line, why, due)) {
        write(line.view());
        line.clear();
    }
    AddressText sender = due.namesSender ? endpoint() : AddressText{};
    formatNoReplyLine(line, why, due, word, sender.view(), error);
    write(line.view());
}
