#include "serve/request.h"

#include "core/trim.h"

std::optional<KnownWord> lookUpWord(std::string_view datagram, const ServiceTable& table) {
    std::string_view magicWord = trimWhiteSpace(datagram);
    auto entry = table.find(magicWord);
    if (entry == table.end()) return std::nullopt;
    return KnownWord(magicWord, entry->second);
}

SenderStep judgeSender(const KnownWord&, const SenderFacts& facts) {
    // No unicast host sends from these; a reply would go to many hosts, to a
    // service of this host, or nowhere.
    if (!isUnicastSource(facts.ip, facts.port)) return SenderStep::Refuse;
    if (facts.forgedMapped) return SenderStep::Refuse;
    if (ipv4Form(facts.ip)) {
        if (!facts.localBroadcast) return SenderStep::AskLocalBroadcast;
        if (*facts.localBroadcast) return SenderStep::Refuse;
    }
    // While replies fill the send queue, a reply to an on-link neighbour that
    // has not resolved would wait there too: forged sources of the local
    // subnet that never answer address resolution could otherwise keep the
    // queue full and every honest reply out of it.
    if (!facts.congested) return SenderStep::AskCongestion;
    if (!*facts.congested) return SenderStep::Probe;
    if (!facts.unresolvedNeighbour) return SenderStep::AskNeighbour;
    return *facts.unresolvedNeighbour ? SenderStep::PassOver : SenderStep::Probe;
}

std::string_view composeReply(const KnownWord& word, std::string_view localIP, char (&out)[kMaxReplySize]) {
    return std::string_view(out, formatReply(localIP, word.port, out));
}
