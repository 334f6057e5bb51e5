#include "check/warnings.h"

#include <algorithm>
#include <string>

#include "core/escape.h"
#include "core/trim.h"

namespace {

constexpr std::size_t kMostEdits = 2;

// Folds ASCII capitals to small letters and '-' to '_', so "Server-Port" is at distance 0 from
// "server_port". Other bytes stay as they are.
char folded(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    return c == '-' ? '_' : c;
}

/// Edits from `a` to `b`, counting a swap of two neighbours as one.
std::size_t editDistance(std::string_view a, std::string_view b) {
    // d[i][j] holds the edits that turn the first i characters of `a` into the first j of `b`. Row
    // and column 0 stand for an empty side, which costs one edit per character; the last cell is
    // the answer.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t cost = folded(a[i - 1]) == folded(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two crossed neighbours cost one edit on top of the cell before both: "sevrices"
            // reaches "services" with 1, where two replacements would make 2.
            if (i > 1 && j > 1 && folded(a[i - 1]) == folded(b[j - 2]) && folded(a[i - 2]) == folded(b[j - 1])) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

Diagnostic warning(std::optional<std::uint32_t> line, std::string message) {
    return Diagnostic{line, Severity::Warning, std::move(message)};
}

// An index past the recorded lines gives no line rather than a read out of bounds.
std::optional<std::uint32_t> lineOfWord(const DecodeNotes& notes, std::size_t index) {
    if (index < notes.serviceLines.size()) return notes.serviceLines[index];
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> nearestKnownKey(std::string_view key) {
    std::optional<std::string_view> nearest;
    std::size_t best = kMostEdits + 1;
    for (std::string_view known : kRootKeys) {
        // Lengths further apart than the edits allowed cannot come close.
        if (key.size() + kMostEdits < known.size() || known.size() + kMostEdits < key.size()) continue;
        std::size_t edits = editDistance(key, known);
        if (edits < best) {
            best = edits;
            nearest = known;
        }
    }
    return nearest;
}

std::vector<Diagnostic> configWarnings(const Config& config, const DecodeNotes& notes, std::size_t longestRequest) {
    std::vector<Diagnostic> warnings;
    // Only 0 is handled here; diagnose reports a port outside 0 to 65535 as an error.
    if (config.ServerPort == 0) {
        warnings.push_back(warning(notes.serverPortLine,
                                   "server_port is 0 or not given: the system picks another free port at each "
                                   "start, which clients cannot know"));
    }
    std::size_t index = 0;
    for (const auto& [word, wordPort] : config.Services) {
        // The index must advance once per entry, whether or not it draws a warning, or later words
        // would be given the wrong lines.
        const std::optional<std::uint32_t> line = lineOfWord(notes, index++);
        const std::string shown = quotedWord(word);
        // Unlike server_port, 0 is out of range here. This test stands apart from the ones on the
        // word, so one entry can draw two warnings.
        if (wordPort < 1 || wordPort > 65535) {
            warnings.push_back(warning(line, shown + ": port " + std::to_string(wordPort) +
                                                 " is outside 1 to 65535: no connection can reach it, so the word "
                                                 "is never answered"));
        }
        const std::size_t trimmed = trimWhiteSpace(word).size();
        // The order matters, as a word gets at most one warning from this chain. The empty word
        // also trims to 0 and has to be caught before the white space case, because it does match.
        // Of the rest, "   " trims to 0, and " hi" to 2 of its 3 bytes.
        if (word.empty()) {
            warnings.push_back(
                warning(line, shown + ": the empty word matches every request that is empty or only white "
                                      "space, such as the empty datagrams port scanners send, and answers it"));
        } else if (word.size() > longestRequest) {
            warnings.push_back(warning(line, shown + ": longer than the " + std::to_string(longestRequest) +
                                                 " bytes pelorin reads of a request, so the word is never answered"));
        } else if (trimmed == 0) {
            warnings.push_back(warning(
                line, shown + ": only white space; requests are trimmed to nothing, so the word is never answered"));
        } else if (trimmed != word.size()) {
            warnings.push_back(warning(
                line,
                shown + ": white space at its start or end; requests are trimmed, so the word is never answered"));
        }
    }
    for (const UnknownKey& key : notes.unknownKeys) {
        std::string message = "unknown key " + quotedWord(key.text) + " is ignored";
        // A key more than two edits from both known ones, such as "port", is reported without a
        // suggestion.
        if (std::optional<std::string_view> meant = nearestKnownKey(key.text)) {
            message += "; did you mean " + quotedWord(*meant) + "?";
        }
        warnings.push_back(warning(key.line, std::move(message)));
    }
    for (std::uint32_t line : notes.nullKeyLines) {
        warnings.push_back(warning(line,
                                   "a null key (empty, ~ or null) is dropped with its value; in quotes it "
                                   "would be text"));
    }
    if (notes.laterDocumentLine) {
        warnings.push_back(
            warning(notes.laterDocumentLine, "only the first document is read; everything from here on is ignored"));
    }
    return warnings;
}
