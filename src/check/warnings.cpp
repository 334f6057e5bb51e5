#include "check/warnings.h"

#include "check/escape.h"
#include "core/request.h"

std::vector<std::string> configWarnings(const Config& config, std::size_t longestRequest) {
    std::vector<std::string> warnings;
    if (config.ServerPort == 0) {
        warnings.push_back(
            "server_port is 0 or not given: the system picks another free port at each start, "
            "which clients cannot know");
    } else if (config.ServerPort < 0 || config.ServerPort > 65535) {
        warnings.push_back("server_port " + std::to_string(config.ServerPort) +
                           " is outside 0 to 65535: pelorin cannot bind it and stops at start");
    }
    for (const auto& [word, wordPort] : config.Services) {
        const std::string shown = quotedWord(word);
        if (wordPort < 1 || wordPort > 65535) {
            warnings.push_back(shown + ": port " + std::to_string(wordPort) +
                               " is outside 1 to 65535: no connection can reach it, so the word is never answered");
        }
        if (word.size() > longestRequest) {
            warnings.push_back(shown + ": longer than the " + std::to_string(longestRequest) +
                               " bytes pelorin reads of a request, so the word is never answered");
        } else if (trimWhiteSpace(word).size() != word.size()) {
            warnings.push_back(
                shown + ": white space at its start or end; requests are trimmed, so the word is never answered");
        }
    }
    return warnings;
}
