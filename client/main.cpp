// pelorin-ask: sends a magic word to pelorin responders, by unicast or
// broadcast, and prints the address and port that each one announces.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ask.h"
#include "discover.h"

#ifndef PELORIN_VERSION
#define PELORIN_VERSION "unknown"
#endif

namespace {

// One write per line, so lines show at once when stdout is a pipe.
void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void warn(const std::string& message) { writeAll(STDERR_FILENO, "pelorin-ask: " + message + "\n"); }

int usageError(const std::string& message) {
    warn(message);
    writeAll(STDERR_FILENO, "Try 'pelorin-ask --help' for more information.\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    ask::Parsed parsed = ask::parseArguments(args);
    if (!parsed.error.empty()) return usageError(parsed.error);
    if (parsed.action == ask::Action::Help) {
        writeAll(STDOUT_FILENO, ask::usageText());
        return 0;
    }
    if (parsed.action == ask::Action::Version) {
        writeAll(STDOUT_FILENO, std::string("pelorin-ask ") + PELORIN_VERSION + "\n");
        return 0;
    }
    const ask::Options& options = parsed.options;

    ask::Round round;
    round.word = options.word;
    round.timeout = options.timeout;
    round.tries = options.tries;
    round.sourcePort = options.sourcePort;
    round.all = options.all;
    std::string listError;
    round.interfaces = ask::listBroadcastInterfaces(listError);
    if (options.hosts.empty()) {
        ask::Family family = ask::broadcastFamily(options.family, round.interfaces, options.interface);
        if (!listError.empty()) {
            warn(listError + "; asking 255.255.255.255 only");
            if (options.family == ask::Family::Auto) family = ask::Family::V4;
        }
        if (!options.interface.empty() && !ask::hasInterface(round.interfaces, options.interface)) {
            warn("no interface \"" + options.interface + "\"");
        }
        round.targets = ask::broadcastTargets(round.interfaces, family, options.port, options.interface);
    } else {
        // A host that cannot be resolved is told about; the others are asked.
        for (std::size_t i = 0; i < options.hosts.size(); ++i) {
            std::string error;
            std::vector<ask::Target> found =
                ask::resolveHost(options.hosts[i], static_cast<unsigned>(i + 1), options.family, options.port, error);
            if (!error.empty()) warn(error);
            round.targets.insert(round.targets.end(), found.begin(), found.end());
        }
    }
    round.onWarning = warn;
    round.onReply = [&](const ask::Answer& a) {
        writeAll(STDOUT_FILENO, options.address ? ask::formatAddressLine(a.reply)
                                : options.json  ? ask::formatJsonLine(options.word, a.reply, a.responder, a.onSubnet)
                                                : ask::formatTextLine(a.reply, a.responder, a.onSubnet));
    };

    ask::RoundResult result;
    if (!round.targets.empty()) result = ask::askRound(round);
    if (result.sent == 0) {
        // Failures are told only now: one unreachable target among others
        // (255.255.255.255 without a default route) is no news.
        for (const std::string& failure : result.failures) warn(failure);
        warn("the question could not be sent anywhere");
        return 3;
    }
    if (result.replies == 0) {
        warn("no reply to \"" + options.word + "\" within " + ask::formatSeconds(options.timeout));
        return 1;
    }
    return 0;
}
