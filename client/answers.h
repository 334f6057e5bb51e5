#pragma once
// Which replies pelorin-ask prints, and when (pure). A responder that hears
// the question more than once answers each copy; over IPv6 it may announce
// an address of another of its networks, since it cannot tell which of its
// IPv4 addresses an IPv6 asker reaches.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ask.h"

namespace ask {

/// One reply as it arrived.
struct Answer {
    Reply reply;
    Endpoint responder;
    bool overIPv6 = false;
    /// What it came through (see originOf); 0 when unknown.
    unsigned origin = 0;
    /// Where reply.address lies as seen from this host.
    Placement placement = Placement::OnSubnet;
};

enum class Verdict { Show, Hold, Drop };

/// What has been shown and held so far.
struct AnswerFilter {
    /// The question went out over IPv4 and IPv6.
    bool bothFamilies = false;
    bool all = false;
    /// "address:port" of each answer shown, in the order shown.
    std::vector<std::string> shownAddresses;
    /// (origin, service port) of each IPv4 answer shown.
    std::vector<std::pair<unsigned, std::uint16_t>> ipv4Origins;
    /// IPv6 answers that wait for the end of the round.
    std::vector<Answer> held;
};

/// Whether an answer has been shown.
inline bool anyShown(const AnswerFilter& filter) { return !filter.shownAddresses.empty(); }

/// Decides on one answer. Each service address and port is shown once.
/// When both families were asked, an IPv6 answer is held until the end,
/// since an IPv4 answer of the same responder may still come.
Verdict admit(AnswerFilter& filter, const Answer& answer);

/// At the end of the round: the held answers still to show, in the order
/// they came. One is left out when an IPv4 answer with the same service
/// port came through the same origin (the same responder, asked over both
/// families); without `all` at most one answer is shown in all.
std::vector<Answer> releaseHeld(AnswerFilter& filter);

/// Whether any reply has come (shown or held).
inline bool anyAnswer(const AnswerFilter& filter) { return anyShown(filter) || !filter.held.empty(); }

}  // namespace ask
