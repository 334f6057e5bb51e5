#pragma once
// The pure steps of one discovery request: trimming the datagram, and the
// lines that report it. The request size and the reply are the wire
// format's (core/wire.h).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/line_budget.h"
#include "core/text.h"
#include "core/wire.h"

/// The datagram without Unicode White_Space at either end. Multi-byte white
/// space counts only in its UTF-8 form; an invalid sequence or a zero byte
/// stops the trimming at that end.
std::string_view trimWhiteSpace(std::string_view bytes);

/// Room for the longest console or log line of one request: a 1024-byte
/// word, a bracketed IPv6 sender with zone, and the fixed text.
using RequestLine = LineBuffer<2048>;

/// "📡 ..." console line of an answered request.
void formatAnsweredLine(RequestLine& line, std::string_view senderIP, std::string_view magicWord,
                        std::string_view localIP, std::string_view reply);

/// "🔌 ..." log message of a request whose service is down.
void formatServiceDownLine(RequestLine& line, std::string_view magicWord, std::int64_t port);

/// "⚠️ ..." log message of a reply that could not be sent.
void formatSendFailedLine(RequestLine& line, std::string_view senderEndpoint, std::string_view error);

/// "🔌 ..." log message that stands for the service-down lines a
/// `LineBudget` held back: their count and the seconds they span.
void formatServiceDownHeldBackLine(RequestLine& line, const HeldBack& held);

/// "⚠️ ..." log message that stands for the send-failure lines held back.
void formatSendFailedHeldBackLine(RequestLine& line, const HeldBack& held);

/// "⚠️ ..." log message of a failed read.
void formatReadFailedLine(RequestLine& line, std::string_view error);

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
