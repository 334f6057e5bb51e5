#pragma once
// Reading a value as what the record wants of it: an integer (a port) or a
// mapping (the root, `services`).

#include <cstdint>
#include <optional>

#include "config/decoding.h"
#include "core/result.h"

/// The integer of a port value; nullopt for null, and for a type fault,
/// which is noted. Fails on a fault that stops the reader.
Result<std::optional<std::int64_t>> readIntegerValue(Decoding& d, NodeRef value);

/// The mapping a value holds, aliases followed; nullopt for null, and for a
/// type fault, which is noted. Fails on a fault that stops the reader.
Result<std::optional<NodeRef>> readMappingOrNull(Decoding& d, NodeRef value);
