#pragma once
// What a file that decodes holds beyond the record, with the lines it stands
// on: keys that play no part, keys dropped as null, text after the first
// document. The responder has no use for it; pelorin-check warns with it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// A key of the root mapping that names no field of the record.
struct UnknownKey {
    std::string text;  // as written, after the YAML scalar rules
    std::uint32_t line;
};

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
