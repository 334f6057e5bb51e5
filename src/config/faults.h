#pragma once
// The texts of decoding faults: a fault that stops the reader, the type
// faults that are gathered and told together at the end, and the
// description that the responder's fatal line gives of either.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"

/// A fault that stops the reader: "line N: why".
Failure faultAt(std::size_t line, std::string_view why);

/// A value of the wrong type, a number out of range, a key given twice or
/// a key that is a collection: decoding goes on past it.
struct TypeFault {
    std::uint32_t line;
    std::string text;
};

/// Each type fault as "line N: why", in line order; a fault met twice on
/// one line (through two aliases) is told once.
std::vector<std::string> typeFaultLines(std::vector<TypeFault> faults);

/// The one fault that stopped the reader, or that kept it from starting
/// (the file could not be read).
struct StoppingFault {
    std::string text;
};

/// Every type fault that the reader went past, "line N: why" in line order.
struct GatheredFaults {
    std::vector<std::string> lines;
};

/// Why a config.yaml does not decode.
using ConfigFaults = std::variant<StoppingFault, GatheredFaults>;

/// Each fault on its own, for a caller that lists them one by one.
std::vector<std::string> faultLines(const ConfigFaults& faults);

/// The reader's description of its faults, as the responder's fatal line
/// gives it: a stop as it stands; type faults as "N faults in config.yaml:"
/// followed by one indented line each.
std::string describeFaults(const ConfigFaults& faults);
