// Linked into pelorin by a coverage build only (PELORIN_COVERAGE). The
// counters of a run are written by an exit handler, and the responder never
// reaches one: its fatal paths end in _Exit, and a running responder ends by
// a signal. Here the counters are written first on both ways out; the process
// still ends as it would have, with the same status or by the same signal.

#include <signal.h>

#include <initializer_list>

extern "C" {
void __gcov_dump();
[[noreturn]] void __real__Exit(int status);

// The link wraps _Exit (-Wl,--wrap=_Exit), so every call of it comes here.
[[noreturn]] void __wrap__Exit(int status) {
    __gcov_dump();
    __real__Exit(status);
}
}

namespace {

// The handler is reset on entry and the signal not blocked, so raising it
// again ends the process by it. Writing the counters is no async-signal-safe
// work; the request loop allocates nothing, so the signal does not find the
// process inside the allocator, and a test that sees no end in time sends
// SIGKILL.
void dumpAndEnd(int signal) {
    __gcov_dump();
    ::raise(signal);
}

// SIGTERM ends a responder under test; SIGPIPE one whose standard output
// is closed. A signal that the parent left ignored stays ignored.
[[gnu::constructor]] void writeCountersOnSignals() {
    for (int signal : {SIGTERM, SIGPIPE}) {
        struct sigaction inherited {};
        if (::sigaction(signal, nullptr, &inherited) != 0 || inherited.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = dumpAndEnd;
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace
