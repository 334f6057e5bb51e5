#pragma once
// The configuration record.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/position_index.h"

/// Magic word (bytes as written, matched whole) to local TCP port, in the
/// order of config.yaml. Entries are (word, port) pairs, as in a map; find()
/// takes a string_view and allocates nothing, for the request loop.
class ServiceTable {
public:
    using value_type = std::pair<std::string, std::int64_t>;
    using const_iterator = std::vector<value_type>::const_iterator;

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
