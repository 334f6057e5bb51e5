#pragma once
// The texts of decoding faults about nodes: tags a node does not live up
// to, and the type faults that are gathered and told together at the end.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/document.h"
#include "config/fault_text.h"
#include "core/result.h"

/// The YAML type of a node for a fault line: its explicit tag if it has
/// one, else what its form resolves to.
std::string typeName(const Document& doc, const Node& n);

/// Type and, for a scalar, text of a node for a fault line.
std::string describe(const Document& doc, const Node& n);

/// The stop for an explicit tag that `n` does not live up to.
Failure tagFailure(const Document& doc, const Node& n, std::string_view wanted);

/// A value of the wrong type, a number out of range, a key given twice or
/// a key that is a collection: decoding goes on past it.
struct TypeFault {
    std::uint32_t line;
    std::string text;
};

/// Each type fault as "line N: why", in line order; a fault met twice on
/// one line (through two aliases) is told once.
std::vector<std::string> typeFaultLines(std::vector<TypeFault> faults);
