#pragma once
// The faults of a configuration file: the record of one, with its line as a
// number; the faults that stop the reader and those gathered and told
// together at the end; the texts that the responder's fatal line gives of
// them, and how a fault shows the file's own text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

/// One fault: the 1-based line it stands on, and why.
struct Fault {
    std::optional<std::uint32_t> line;  // none where the file gives none: a read that failed, memory
    std::string reason;

    friend bool operator==(const Fault&, const Fault&) = default;
};

/// The fault as the responder's fatal line tells it: "line N: reason", or
/// the reason alone for one without a line.
std::string faultText(const Fault& fault);

/// The one fault that stopped the reader, or that kept it from starting
/// (the file could not be read).
struct StoppingFault {
    Fault fault;
};

/// Every type fault that the reader went past (a value of the wrong type, a
/// number out of range, a key given twice or a key that is a collection),
/// in line order; a fault met twice on one line (through two aliases) once.
struct GatheredFaults {
    std::vector<Fault> faults;
};

/// The type faults of one decode, put in line order, each told once.
GatheredFaults gatherFaults(std::vector<Fault> typeFaults);

/// Why a config.yaml does not decode.
using ConfigFaults = std::variant<StoppingFault, GatheredFaults>;

/// Each fault on its own, for a caller that lists them one by one.
std::vector<Fault> listFaults(const ConfigFaults& faults);

/// The reader's description of its faults, as the responder's fatal line
/// gives it: a stop as it stands; type faults as "N faults in config.yaml:"
/// followed by one indented line each.
std::string describeFaults(const ConfigFaults& faults);

/// `value` in upper-case hexadecimal, at least `width` digits.
std::string hexText(unsigned value, int width);

/// Scalar text for a fault line: in double quotes, cut to its first
/// `longest` - 3 bytes and "..." when longer than `longest`, with anything
/// unprintable or cut in half written as an escape so that the fault stays
/// one clean line of text.
std::string quoted(std::string_view text, std::size_t longest = 10);
