/*
 * Decides which replies are printed at once, held back or dropped. admit takes each answer as it
 * comes, and releaseHeld runs after the last one and empties the held list. Both record what they
 * show through show, so one AnswerFilter has to serve a whole round.
 */
#include "answers.h"

#include <algorithm>

namespace ask {

namespace {

std::string addressKey(const Reply& reply) { return reply.address + ":" + std::to_string(reply.port); }

bool contains(const std::vector<std::string>& list, const std::string& key) {
    return std::find(list.begin(), list.end(), key) != list.end();
}

void show(AnswerFilter& filter, const Answer& answer, std::string key) {
    filter.shownAddresses.push_back(std::move(key));
    if (!answer.overIPv6 && answer.origin != 0) filter.ipv4Origins.emplace_back(answer.origin, answer.reply.port);
}

}  // namespace

Verdict admit(AnswerFilter& filter, const Answer& answer) {
    std::string key = addressKey(answer.reply);
    if (contains(filter.shownAddresses, key)) return Verdict::Drop;
    if (filter.bothFamilies && answer.overIPv6) {
        for (const Answer& h : filter.held) {
            if (h.reply == answer.reply) return Verdict::Drop;
        }
        filter.held.push_back(answer);
        return Verdict::Hold;
    }
    show(filter, answer, std::move(key));
    return Verdict::Show;
}

std::vector<Answer> releaseHeld(AnswerFilter& filter) {
    std::vector<Answer> out;
    for (const Answer& h : filter.held) {
        // Checked on each pass, because show adds to shownAddresses: without `all`, the first
        // answer released here ends the loop.
        if (!filter.all && anyShown(filter)) break;
        std::string key = addressKey(h.reply);
        if (contains(filter.shownAddresses, key)) continue;
        std::pair<unsigned, std::uint16_t> origin{h.origin, h.reply.port};
        // Origin 0 means unknown, so it never counts as a match between two answers.
        if (h.origin != 0 &&
            std::find(filter.ipv4Origins.begin(), filter.ipv4Origins.end(), origin) != filter.ipv4Origins.end()) {
            continue;
        }
        show(filter, h, std::move(key));
        out.push_back(h);
    }
    filter.held.clear();
    return out;
}

}  // namespace ask
