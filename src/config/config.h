#pragma once
// The configuration record, and the index that finds a word of its service
// table without allocating.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// A hash index from text to a position in a list that its owner keeps: two
/// words per slot, no allocation per entry, lookups by string_view. It holds
/// positions rather than pointers, so the owner may be copied or moved. The
/// service table finds its words with one; the decoder finds repeated keys.
class PositionIndex {
public:
    static constexpr std::uint32_t kAbsent = UINT32_MAX;

    void reserve(std::size_t entries) {
        if (entries * 2 > slots_.size()) rehash(entries * 2);
    }

    /// The position of `key`, or kAbsent. `keyAt(position)` is the text of
    /// the entry at a position.
    template <class KeyAt>
    std::uint32_t find(std::string_view key, const KeyAt& keyAt) const {
        if (slots_.empty()) return kAbsent;
        std::uint32_t hash = hashOf(key);
        for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
            const Slot& slot = slots_[i];
            if (slot.position == kAbsent) return kAbsent;
            if (slot.hash == hash && keyAt(slot.position) == key) return slot.position;
        }
    }

    /// Records `position` for `key` unless the key is there already; then
    /// returns the position it has, else kAbsent.
    template <class KeyAt>
    std::uint32_t insert(std::string_view key, std::uint32_t position, const KeyAt& keyAt) {
        if ((used_ + 1) * 2 > slots_.size()) rehash(std::max<std::size_t>(16, slots_.size() * 2));
        std::uint32_t hash = hashOf(key);
        for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
            Slot& slot = slots_[i];
            if (slot.position == kAbsent) {
                slot = Slot{position, hash};
                ++used_;
                return kAbsent;
            }
            if (slot.hash == hash && keyAt(slot.position) == key) return slot.position;
        }
    }

private:
    struct Slot {
        std::uint32_t position = kAbsent;
        std::uint32_t hash = 0;
    };

    static std::uint32_t hashOf(std::string_view key) {
        return static_cast<std::uint32_t>(std::hash<std::string_view>{}(key));
    }
    std::size_t mask() const { return slots_.size() - 1; }

    void rehash(std::size_t atLeast) {
        std::size_t size = 16;
        while (size < atLeast) size *= 2;
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(size, Slot{});
        for (const Slot& s : old) {
            if (s.position == kAbsent) continue;
            std::size_t i = s.hash & mask();
            while (slots_[i].position != kAbsent) i = (i + 1) & mask();
            slots_[i] = s;
        }
    }

    std::vector<Slot> slots_;  // a power of two, at most half used
    std::size_t used_ = 0;
};

/// Magic word (bytes as written, matched whole) to local TCP port, in the
/// order of config.yaml. Entries are (word, port) pairs, as in a map; find()
/// takes a string_view and allocates nothing, for the request loop.
class ServiceTable {
public:
    using value_type = std::pair<std::string, std::int64_t>;
    using const_iterator = std::vector<value_type>::const_iterator;

    ServiceTable() = default;
    /// The table of `entries` in their order, indexed in one go; a word given
    /// twice keeps its first entry.
    explicit ServiceTable(std::vector<value_type> entries);

    /// Adds an entry at the end, unless the word is there: then false.
    bool add(std::string_view word, std::int64_t port);
    void reserve(std::size_t entries);

    const_iterator find(std::string_view word) const;
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

private:
    std::vector<value_type> entries_;
    PositionIndex index_;  // word to its position in entries_
};

struct Config {
    std::int64_t ServerPort = 0;
    ServiceTable Services;
};

/// The keys of config.yaml's root mapping, one for each field of Config.
inline constexpr std::string_view kServerPortKey = "server_port";
inline constexpr std::string_view kServicesKey = "services";
inline constexpr std::string_view kRootKeys[] = {kServerPortKey, kServicesKey};
