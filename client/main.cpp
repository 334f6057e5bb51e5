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
    round.all = options.all;
    if (options.hosts.empty()) {
        std::string error;
        std::vector<ask::BroadcastInterface> interfaces = ask::listBroadcastInterfaces(error);
        if (!error.empty()) warn(error + "; asking 255.255.255.255 only");
        round.targets = ask::broadcastTargets(interfaces, options.family, options.port);
    } else {
        for (const std::string& host : options.hosts) {
            std::string error;
            std::vector<ask::Target> found = ask::resolveHost(host, options.family, options.port, error);
            if (!error.empty()) return usageError(error);
            round.targets.insert(round.targets.end(), found.begin(), found.end());
        }
    }
    round.onWarning = warn;
    round.onReply = [&](const ask::Reply& reply, const ask::Endpoint& responder) {
        writeAll(STDOUT_FILENO, options.json ? ask::formatJsonLine(options.word, reply, responder)
                                             : ask::formatTextLine(reply, responder));
    };

    ask::RoundResult result = ask::askRound(round);
    if (result.sent == 0) {
        warn("the question could not be sent anywhere");
        return 1;
    }
    if (result.replies == 0) {
        warn("no reply to \"" + options.word + "\" within " + ask::formatSeconds(options.timeout));
        return 1;
    }
    return 0;
}
