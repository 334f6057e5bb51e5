#pragma once
// Decoding the bytes of a config.yaml into a Config (pure: no files, no
// output): the document tree walked as the record reads it, aliases
// followed within their budget, merge keys done, scalars read by the YAML
// 1.1 rules, the faults worded as they name the file's nodes, and what the
// file holds beyond the record noted for pelorin-check.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/config.h"
#include "config/document.h"
#include "config/faults.h"
#include "core/result.h"

/// A key of the root mapping that names no field of the record.
struct UnknownKey {
    std::string text;  // as written, after the YAML scalar rules
    std::uint32_t line;
};

/// What a file that decodes holds beyond the record, with the lines it
/// stands on: keys that play no part, keys dropped as null, text after the
/// first document. The responder has no use for it; pelorin-check warns
/// with it.
struct DecodeNotes {
    /// The line of the key server_port; none when it is not given.
    std::optional<std::uint32_t> serverPortLine;
    /// The line of each magic word, in the order of the service table.
    std::vector<std::uint32_t> serviceLines;
    /// Keys of the root mapping passed over, in the order of the file.
    std::vector<UnknownKey> unknownKeys;
    /// Lines of keys dropped with their values because they are null, each
    /// line once, in order.
    std::vector<std::uint32_t> nullKeyLines;
    /// Where a later document, or other text after the first document,
    /// begins; none when the first document is all there is.
    std::optional<std::uint32_t> laterDocumentLine;
};

/// A config.yaml that decodes: the record, and what else the file holds.
struct DecodedConfig {
    Config config;
    DecodeNotes notes;
};

/// The record with its notes, or the faults that keep the bytes from giving one.
using DecodeOutcome = std::variant<DecodedConfig, ConfigFaults>;

/// Decodes the first YAML document of `bytes` into a Config, keeping the
/// faults apart for a caller that lists them one by one.
DecodeOutcome decodeConfigWithFaults(std::string_view bytes);

/// Decodes the first YAML document of `bytes` into a Config. On failure the
/// error is the reader's description of the fault(s), naming 1-based lines.
Result<Config> decodeConfig(std::string_view bytes);

/// The share of decoded nodes that may come from aliases, once past the
/// floors of AliasBudget: 0.99 up to 400,000 nodes, falling linearly to 0.10
/// at 4,000,000 and staying there.
double allowedAliasShare(std::uint64_t totalNodes);

/// The bound on alias expansion, so that a small file cannot make the
/// decoder walk billions of nodes: it counts every node decoded and, apart
/// from that, every one decoded inside an alias.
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

// ---- The scalar rules by which the decoder reads a port and names a type

/// The YAML type of plain scalar text by its form alone, for naming it in a
/// fault line: a number out of range is still !!int, yes and off are !!bool.
YamlType plainScalarType(std::string_view text);

/// The result of reading a scalar's text as a signed 64-bit integer.
struct IntegerReading {
    enum class Outcome : std::uint8_t {
        Value,       // `value` holds the integer
        NoValue,     // a null word
        WrongType,   // text, a boolean, NaN: not a number of any use
        OutOfRange,  // a number, but none that fits
    };
    /// Which rule read the text as a number, if any: an explicit !!int needs
    /// Integer, !!float either of the two.
    enum class Form : std::uint8_t {
        NotANumber,
        Integer,  // an integer form within 64 bits, signed or (refused) unsigned
        Float,    // a float word or the decimal float pattern
    };
    Outcome outcome = Outcome::WrongType;
    Form form = Form::NotANumber;
    std::int64_t value = 0;
};

/// Reads plain scalar text as an integer: null words, the float words,
/// prefixed bases, underscores and decimal floats cut toward zero.
IntegerReading readInteger(std::string_view text);

/// Converts a float to an integer: NaN and anything above 2^63 are refused,
/// the rest is cut toward zero and saturates at -2^63.
IntegerReading floatToInteger(double value);
