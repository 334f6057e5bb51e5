#pragma once
// The keys of a mapping: null and collection keys, repeats, and merge keys
// with the entries they bring in.

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "config/node_walk.h"
#include "core/result.h"

/// One key of a mapping with its value, as decoding met it.
struct Entry {
    std::string_view key;
    std::uint32_t keyLine;
    NodeRef value;
};

/// A mapping with a key given twice (a type fault, noted): nothing of it
/// is used.
struct RepeatedKey {};

/// The entries of a mapping with its merges done: each key once, in the
/// order of the file; merged entries stand where their `<<` stands. A key
/// the mapping names itself wins over a merged one, and an earlier merged
/// mapping over a later one.
using MappingEntries = std::variant<std::vector<Entry>, RepeatedKey>;

/// The entries of `mapping`, a mapping that decodesAsMapping(). Fails on a
/// fault that stops the reader.
Result<MappingEntries> mappingEntries(Decoding& d, NodeRef mapping);
