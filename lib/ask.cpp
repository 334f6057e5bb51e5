// An ask driven by the caller's event loop: its sockets, its next time,
// one step.

#include <climits>
#include <new>
#include <type_traits>

#include "handles.h"

static_assert(std::is_same_v<pelorin_socket, ask::Socket>, "pelorin_socket is the system's socket type");

extern "C" int pelorin_ask_start(const char* word, const pelorin_options* options, pelorin_ask** ask) {
    if (ask == nullptr) return PELORIN_E_ARGUMENT;
    *ask = nullptr;
    try {
        std::unique_ptr<pelorin_ask> made;
        int result = lib::start(word, options, options != nullptr && options->first, made);
        *ask = made.release();
        return result;
    } catch (const std::bad_alloc&) {
        return PELORIN_E_MEMORY;
    }
}

extern "C" size_t pelorin_ask_sockets(const pelorin_ask* ask, pelorin_socket* sockets, size_t max) {
    if (ask == nullptr || (sockets == nullptr && max > 0)) return 0;
    return ask::roundSockets(ask->state, sockets, max);
}

extern "C" int pelorin_ask_timeout_ms(const pelorin_ask* ask) {
    if (ask == nullptr) return -1;
    std::optional<ask::RoundClock::time_point> due = ask::roundDue(ask->state);
    if (!due) return -1;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - ask::RoundClock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(wait, 0, INT_MAX));
}

extern "C" int pelorin_ask_step(pelorin_ask* ask, pelorin_answer_fn fn, void* user) {
    if (ask == nullptr) return PELORIN_E_ARGUMENT;
    try {
        if (!ask->state.done) ask::stepRound(ask->state, lib::sinksFor(*ask, fn, user));
    } catch (const std::bad_alloc&) {
        return PELORIN_E_MEMORY;
    }
    return ask->state.done ? lib::resultOf(ask->state.result) : 1;
}

extern "C" int pelorin_ask_result(const pelorin_ask* ask) {
    if (ask == nullptr) return PELORIN_E_ARGUMENT;
    return ask->state.done ? lib::resultOf(ask->state.result) : 1;
}

extern "C" unsigned pelorin_ask_answers(const pelorin_ask* ask) { return ask == nullptr ? 0 : ask->answers; }

extern "C" uint64_t pelorin_ask_dropped(const pelorin_ask* ask) {
    return ask == nullptr ? 0 : ask->state.result.dropped;
}

extern "C" unsigned pelorin_ask_refused(const pelorin_ask* ask, unsigned* asked) {
    if (asked != nullptr) *asked = ask == nullptr ? 0 : static_cast<unsigned>(ask->state.result.connected);
    return ask == nullptr ? 0 : static_cast<unsigned>(ask->state.result.refused);
}

extern "C" void pelorin_ask_free(pelorin_ask* ask) { delete ask; }
