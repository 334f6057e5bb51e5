#pragma once
// How many warnings datagrams that are no usable reply get (pure): a flood
// of them must not bury the answers under warning lines.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ask {

/// Sources told about one line each; the rest are only counted.
inline constexpr std::size_t kJunkSourcesShown = 10;

/// A datagram's source, compared without making text of it.
struct SourceKey {
    int family = 0;
    std::array<unsigned char, 16> address{};
    std::uint16_t port = 0;
    friend bool operator==(const SourceKey&, const SourceKey&) = default;
};

struct JunkLog {
    /// The sources told about so far, at most kJunkSourcesShown.
    std::vector<SourceKey> shown;
    /// Datagrams not told about one by one.
    std::uint64_t unshown = 0;
};

/// Notes one datagram from `source`; true when it gets a warning line of
/// its own (the first from each of the first kJunkSourcesShown sources).
bool noteJunk(JunkLog& log, const SourceKey& source);

/// The closing line for the datagrams without a line of their own, or "".
std::string junkSummary(const JunkLog& log);

}  // namespace ask
