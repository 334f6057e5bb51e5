// pelorin-ask: sends a magic word to pelorin responders, by unicast or
// broadcast, and prints the address and port that each one announces.

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ask.h"
#include "sys/discover.h"
#include "sys/write_all.h"

namespace {

void warn(const std::string& message) { writeAll(STDERR_FILENO, "pelorin-ask: " + message + "\n"); }

int usageError(const std::string& message) {
    warn(message);
    writeAll(STDERR_FILENO, "Try 'pelorin-ask --help' for more information.\n");
    return ask::kExitUsage;
}

// Standard output as coreutils treat it: a failed write is an error of its
// own. One write per line, so lines show at once when stdout is a pipe.
struct Output {
    int error = 0;
    bool put(const std::string& text) {
        if (error == 0) error = writeAll(STDOUT_FILENO, text);
        return error == 0;
    }
    int failed() const {
        warn(std::string("cannot write to standard output: ") + std::strerror(error));
        return ask::kExitWriteError;
    }
};

// Test hooks: a receive buffer of another size, and the first read held
// back, so that a test can make the kernel drop replies.
void applyTestHooks(ask::Round& round) {
    if (const char* bytes = std::getenv("PELORIN_ASK_TEST_RCVBUF")) round.receiveBuffer = std::atoi(bytes);
    if (const char* ms = std::getenv("PELORIN_ASK_TEST_HOLD_MS"))
        round.holdFirstRead = std::chrono::milliseconds(std::atoi(ms));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    ask::Parsed parsed = ask::parseArguments(args);
    if (!parsed.error.empty()) return usageError(parsed.error);
    Output out;
    if (parsed.action != ask::Action::Ask) {
        bool help = parsed.action == ask::Action::Help;
        if (!out.put(help ? ask::usageText() : std::string("pelorin-ask ") + PELORIN_VERSION + "\n")) {
            return out.failed();
        }
        return ask::kExitReply;
    }
    const ask::Options& options = parsed.options;

    ask::Plan plan = ask::planAsk(options);
    for (const std::string& warning : plan.warnings) warn(warning);
    ask::Round round;
    round.word = options.word;
    round.targets = plan.targets;
    round.interfaces = plan.interfaces;
    round.timeout = options.timeout;
    round.tries = options.tries;
    round.sourcePort = options.sourcePort;
    round.all = options.all;
    round.skipForeignLoopback = options.address;
    applyTestHooks(round);
    ask::RoundSinks sinks;
    sinks.onWarning = warn;
    sinks.onReply = [&](const ask::Answer& a) {
        return out.put(options.address ? ask::formatAddressLine(a.reply)
                       : options.json  ? ask::formatJsonLine(options.word, a.reply, a.responder, a.placement)
                                       : ask::formatTextLine(a.reply, a.responder, a.placement));
    };

    ask::RoundResult result;
    if (!round.targets.empty()) result = ask::askRound(round, sinks);
    if (result.stopped) return out.failed();
    if (result.dropped > 0) {
        warn(ask::dropWarning(result.dropped));
        if (options.json && !out.put(ask::formatJsonDropLine(result.dropped))) return out.failed();
    }
    if (result.sent == 0) {
        // Failures are told only now: one unreachable target among others
        // (255.255.255.255 without a default route) is no news.
        for (const std::string& failure : result.failures) warn(failure);
        warn("the question could not be sent anywhere: " +
             ask::unsentReason(options, plan.family, plan.interfaces, !round.targets.empty()));
        return ask::kExitNotSent;
    }
    if (result.replies > 0) return ask::kExitReply;
    if (ask::roundEnd(result) == ask::RoundEnd::Refused) return ask::kExitRefused;
    // A host that sent a reply that was skipped was heard.
    bool hostUnheard = result.connected > result.refused + result.skippedTargets;
    warn(ask::noReplyWarning(options.word, options.timeout, result.skipped, hostUnheard));
    return ask::kExitNoReply;
}
