#pragma once
// What the opaque handles of pelorin.h hold, and the few steps that the
// blocking calls and the event-loop calls share. The asking itself is
// pelorin-ask's round (client/sys/discover.h): one engine for both.

#include <memory>
#include <vector>

#include "pelorin.h"
#include "sys/discover.h"

struct pelorin_options {
    ask::Options options;
    /// Per host: asked without a connection (add_host's `broadcast`).
    std::vector<bool> unconnected;
    /// pelorin_ask_start asks for the first usable answer only.
    bool first = false;
};

struct pelorin_ask {
    ask::RoundState state;
    unsigned answers = 0;
};

namespace lib {

/// The result of a round that is done, as pelorin.h's codes.
int resultOf(const ask::RoundResult& result);

/// Checks the word and starts an ask for the first usable answer or for
/// all; PELORIN_OK with `ask` set, or a code with `ask` empty.
int start(const char* word, const pelorin_options* options, bool first, std::unique_ptr<pelorin_ask>& ask);

/// The sinks that hand each answer to `fn` (which may be null), counting it.
ask::RoundSinks sinksFor(pelorin_ask& ask, pelorin_answer_fn fn, void* user);

}  // namespace lib
