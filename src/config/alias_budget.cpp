/*
 * Limits how much of a decoded document may come from aliases, by a running share whose ceiling
 * falls as the document grows.
 */
#include "config/alias_budget.h"

namespace {

constexpr std::uint64_t kAliasFloor = 100;
constexpr std::uint64_t kTotalFloor = 1000;

}  // namespace

double allowedAliasShare(std::uint64_t totalNodes) {
    if (totalNodes <= 400000) return 0.99;
    if (totalNodes >= 4000000) return 0.10;
    // Halfway, at 2,200,000 nodes, the share is 0.99 - 0.89 * 0.5 = 0.545.
    return 0.99 - 0.89 * static_cast<double>(totalNodes - 400000) / 3600000.0;
}

bool AliasBudget::count(bool insideAlias) {
    ++total_;
    if (insideAlias) ++aliased_;
    // With 1,990 of 2,000 nodes from aliases the share is 0.995, above 0.99, so this gives false.
    return aliased_ <= kAliasFloor || total_ <= kTotalFloor ||
           static_cast<double>(aliased_) / static_cast<double>(total_) <= allowedAliasShare(total_);
}

std::string AliasBudget::overspent() const {
    return "aliases expand to too much: " + std::to_string(aliased_) + " of " + std::to_string(total_) +
           " nodes decoded so far came from aliases";
}
