#pragma once
// The decision for one discovery request, in pure stages that the request
// loop runs in this order, gathering with system calls only what the next
// stage asks for:
//   1. the datagram and the service table: ignore it, or a known word;
//   2. the known word and what is known of its sender: refuse, pass over, or
//      probe the word's port;
//   3. the reply to a word whose service is up.
// What is written of it is in serve/request_lines.h.

#include <cstdint>
#include <optional>
#include <string_view>

#include "config/config.h"
#include "core/address.h"
#include "core/wire.h"

// ---- Stage 1: the word

/// A word of the service table and the port it names. Only `lookUpWord`
/// makes one, and the sender check takes one, so no sender is judged before
/// its word is found: unknown words must not pay for that check, nor show
/// in its log line.
class KnownWord {
public:
    std::string_view magicWord;  // a view into the datagram
    std::int64_t port;

private:
    KnownWord(std::string_view word, std::int64_t wordPort) : magicWord(word), port(wordPort) {}
    friend std::optional<KnownWord> lookUpWord(std::string_view datagram, const ServiceTable& table);
};

/// The trimmed datagram when it is a word of `table`; nullopt when the
/// request is to be ignored without a word or a reply.
std::optional<KnownWord> lookUpWord(std::string_view datagram, const ServiceTable& table);

// ---- Stage 2: the sender

/// What is known of the sender of a known word. The address, the port and
/// whether the packet information shows a forged IPv4-mapped source come
/// with the datagram. Each later fact costs system calls, so it is gathered
/// only when the checks before it leave the request to be answered, and is
/// unset until then.
struct SenderFacts {
    IPAddress ip;
    std::uint16_t port = 0;
    bool forgedMapped = false;
    std::optional<bool> localBroadcast;       // the IPv4 form is a broadcast address of this host
    std::optional<bool> congested;            // replies fill the send queue
    std::optional<bool> unresolvedNeighbour;  // on-link, link-layer address not resolved
};

/// The sender check's verdict, or the fact it needs next.
enum class SenderStep {
    Refuse,    // no unicast host sends from there
    PassOver,  // the reply would wait in a congested queue for a neighbour that may never answer
    Probe,     // probe the word's port
    AskLocalBroadcast,
    AskCongestion,
    AskNeighbour,
};

/// Judges the sender of `word` by the facts given so far: a verdict, or the
/// first unset fact that could change it. Never asks for a fact that is set.
SenderStep judgeSender(const KnownWord& word, const SenderFacts& facts);

/// Runs the sender check to its verdict: each fact it asks for is gathered
/// by `ask(step, facts)` (a bool) and recorded, in the order asked. As
/// `judgeSender` asks only for unset facts, three asks at most decide it.
template <class Ask>
SenderStep checkSender(const KnownWord& word, SenderFacts& facts, Ask&& ask) {
    SenderStep step = judgeSender(word, facts);
    for (int asks = 0; asks < 3; ++asks) {
        if (step == SenderStep::AskLocalBroadcast) {
            facts.localBroadcast = ask(step, facts);
        } else if (step == SenderStep::AskCongestion) {
            facts.congested = ask(step, facts);
        } else if (step == SenderStep::AskNeighbour) {
            facts.unresolvedNeighbour = ask(step, facts);
        } else {
            break;
        }
        step = judgeSender(word, facts);
    }
    return step;
}

// ---- Stage 3: the reply

/// The reply to a known word whose service is up, announcing `localIP`,
/// written into `out`.
std::string_view composeReply(const KnownWord& word, std::string_view localIP, char (&out)[kMaxReplySize]);
