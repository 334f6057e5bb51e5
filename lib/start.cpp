// Starting an ask from its options, and handing its answers to the
// caller's function: what the blocking and the event-loop calls share.

#include <cstring>

#include "handles.h"
#include "sys/socket_calls.h"

namespace lib {

int resultOf(const ask::RoundResult& result) {
    switch (ask::roundEnd(result)) {
        case ask::RoundEnd::Answered:
            return PELORIN_OK;
        case ask::RoundEnd::Refused:
            return PELORIN_E_REFUSED;
        case ask::RoundEnd::NoAnswer:
            return PELORIN_E_NO_ANSWER;
        case ask::RoundEnd::NotSent:
            break;
    }
    if (result.socketError != 0) {
        ask::setSystemError(result.socketError);
        return PELORIN_E_SYSTEM;
    }
    return PELORIN_E_NOT_SENT;
}

int start(const char* word, const pelorin_options* options, bool first, std::unique_ptr<pelorin_ask>& ask) {
    ask.reset();
    if (word == nullptr) return PELORIN_E_ARGUMENT;
    std::size_t length = strnlen(word, PELORIN_MAX_WORD + 1);
    if (length == 0 || length > PELORIN_MAX_WORD) return PELORIN_E_ARGUMENT;
    // No static defaults: the library holds no state of its own.
    const pelorin_options defaults;
    if (options == nullptr) options = &defaults;

    ask::Plan plan = ask::planAsk(options->options, options->unconnected);
    if (plan.targets.empty()) return PELORIN_E_NOT_SENT;
    auto made = std::make_unique<pelorin_ask>();
    ask::Round& round = made->state.round;
    round.word.assign(word, length);
    round.targets = std::move(plan.targets);
    round.interfaces = std::move(plan.interfaces);
    round.timeout = options->options.timeout;
    round.tries = options->options.tries;
    round.sourcePort = options->options.sourcePort;
    round.all = !first;
    round.skipForeignLoopback = first;
    ask::startRound(made->state, ask::RoundSinks{});
    if (made->state.done) return resultOf(made->state.result);
    ask = std::move(made);
    return PELORIN_OK;
}

namespace {

// What an answer's flags say.
unsigned flagsOf(const ask::Answer& answer) {
    unsigned flags = answer.overIPv6 ? PELORIN_OVER_IPV6 : 0u;
    if (answer.placement == ask::Placement::OnSubnet) flags |= PELORIN_ON_SUBNET;
    if (answer.placement == ask::Placement::ForeignLoopback) flags |= PELORIN_FOREIGN_LOOPBACK;
    return flags;
}

// One pointer, so that the sinks' std::function needs no allocation.
struct Handing {
    pelorin_ask* ask;
    pelorin_answer_fn fn;
    void* user;
};

}  // namespace

ask::RoundSinks sinksFor(pelorin_ask& ask, pelorin_answer_fn fn, void* user) {
    ask::RoundSinks sinks;
    sinks.onReply = [handing = Handing{&ask, fn, user}](const ask::Answer& a) {
        ++handing.ask->answers;
        if (handing.fn == nullptr) return true;
        pelorin_answer answer{};
        answer.address = a.reply.address.c_str();
        answer.port = a.reply.port;
        answer.responder = a.responder.address.c_str();
        answer.responder_port = a.responder.port;
        answer.flags = flagsOf(a);
        return handing.fn(&answer, handing.user) == 0;
    };
    return sinks;
}

}  // namespace lib
