#include "config/config.h"

namespace {

/// The word of each entry, for the index.
struct WordAt {
    const std::vector<ServiceTable::value_type>& entries;
    std::string_view operator()(std::uint32_t position) const { return entries[position].first; }
};

}  // namespace

ServiceTable::ServiceTable(std::vector<value_type> entries) : entries_(std::move(entries)) {
    index_.reserve(entries_.size());
    // Each kept entry moves down over those dropped; the index holds
    // positions, which the move keeps.
    std::uint32_t kept = 0;
    for (value_type& entry : entries_) {
        if (index_.insert(entry.first, kept, WordAt{entries_}) != PositionIndex::kAbsent) continue;
        if (&entries_[kept] != &entry) entries_[kept] = std::move(entry);
        ++kept;
    }
    entries_.resize(kept);
}

bool ServiceTable::add(std::string_view word, std::int64_t port) {
    auto position = static_cast<std::uint32_t>(entries_.size());
    if (index_.insert(word, position, WordAt{entries_}) != PositionIndex::kAbsent) return false;
    entries_.emplace_back(std::string(word), port);
    return true;
}

void ServiceTable::reserve(std::size_t entries) {
    entries_.reserve(entries);
    index_.reserve(entries);
}

ServiceTable::const_iterator ServiceTable::find(std::string_view word) const {
    std::uint32_t position = index_.find(word, WordAt{entries_});
    return position == PositionIndex::kAbsent ? entries_.end() : entries_.begin() + position;
}
