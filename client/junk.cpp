/*
 * Keeps at most kJunkSourcesShown sources, so a flood costs little memory and search time; a
 * repeat from a listed source and a newcomer to a full list both only raise the count that
 * junkSummary words.
 */
#include "junk.h"

#include <algorithm>

namespace ask {

bool noteJunk(JunkLog& log, const SourceKey& source) {
    bool known = std::find(log.shown.begin(), log.shown.end(), source) != log.shown.end();
    if (known || log.shown.size() >= kJunkSourcesShown) {
        ++log.unshown;
        return false;
    }
    log.shown.push_back(source);
    return true;
}

std::string junkSummary(const JunkLog& log) {
    if (log.unshown == 0) return "";
    return "ignored " + std::to_string(log.unshown) + (log.unshown == 1 ? " more datagram" : " more datagrams") +
           " that " + (log.unshown == 1 ? "was" : "were") + " no usable pelorin reply";
}

}  // namespace ask
