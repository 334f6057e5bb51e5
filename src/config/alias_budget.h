#pragma once
// The bound on alias expansion, so that a small file cannot make the
// decoder walk billions of nodes.

#include <cstdint>
#include <string>

/// The share of decoded nodes that may come from aliases, once past the
/// floors below: 0.99 up to 400,000 nodes, falling linearly to 0.10 at
/// 4,000,000 and staying there.
double allowedAliasShare(std::uint64_t totalNodes);

/// Counts every node decoded and, apart from that, every one decoded
/// inside an alias.
class AliasBudget {
public:
    /// Counts one node; false once more than 100 came from aliases, more
    /// than 1,000 in all, and their share exceeds allowedAliasShare().
    bool count(bool insideAlias);

    /// Why the last count() failed.
    std::string overspent() const;

private:
    std::uint64_t total_ = 0;
    std::uint64_t aliased_ = 0;
};
