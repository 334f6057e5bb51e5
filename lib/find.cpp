// The blocking calls: an ask stepped to its end in poll().

#include <cstring>
#include <algorithm>
#include <new>

#include "handles.h"

namespace {

// Runs an ask to its end; `dropped` gets its drop count.
int runToEnd(const char* word, const pelorin_options* options, bool first, pelorin_answer_fn fn, void* user,
             uint64_t* dropped) {
    if (dropped != nullptr) *dropped = 0;
    try {
        std::unique_ptr<pelorin_ask> ask;
        int result = lib::start(word, options, first, ask);
        if (result != PELORIN_OK) return result;
        ask::runRound(ask->state, lib::sinksFor(*ask, fn, user));
        if (dropped != nullptr) *dropped = ask->state.result.dropped;
        return lib::resultOf(ask->state.result);
    } catch (const std::bad_alloc&) {
        return PELORIN_E_MEMORY;
    }
}

struct Found {
    char* address;
    std::size_t size;
    unsigned* port;
};

int takeFirst(const pelorin_answer* answer, void* user) {
    auto* found = static_cast<Found*>(user);
    // A dotted IPv4 address fits PELORIN_ADDRESS_SIZE, which find checked.
    std::size_t length = std::min(std::strlen(answer->address), found->size - 1);
    std::memcpy(found->address, answer->address, length);
    found->address[length] = '\0';
    if (found->port != nullptr) *found->port = answer->port;
    return 1;
}

}  // namespace

extern "C" int pelorin_find(const char* word, const pelorin_options* options, char* address, size_t size,
                            unsigned* port) {
    if (address == nullptr || size < PELORIN_ADDRESS_SIZE) return PELORIN_E_ARGUMENT;
    address[0] = '\0';
    Found found{address, size, port};
    return runToEnd(word, options, true, takeFirst, &found, nullptr);
}

extern "C" int pelorin_find_all(const char* word, const pelorin_options* options, pelorin_answer_fn fn, void* user) {
    return pelorin_find_all_dropped(word, options, fn, user, nullptr);
}

extern "C" int pelorin_find_all_dropped(const char* word, const pelorin_options* options, pelorin_answer_fn fn,
                                        void* user, uint64_t* dropped) {
    if (fn == nullptr) return PELORIN_E_ARGUMENT;
    return runToEnd(word, options, false, fn, user, dropped);
}
