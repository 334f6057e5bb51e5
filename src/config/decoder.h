#pragma once
// Decoding the bytes of a config.yaml into a Config (pure: no files, no output).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "config/decode_notes.h"
#include "core/result.h"

/// Why a config.yaml does not decode: the one fault that stopped the
/// reader, or every type fault that it went past ("line N: why", in line
/// order).
struct ConfigFaults {
    std::vector<std::string> list;
    bool gathered = false;  // type faults, which the description heads with their count
};

/// The record, or the faults that keep the bytes from giving one.
struct DecodedConfig {
    std::optional<Config> config;
    ConfigFaults faults;  // empty when `config` is set
    DecodeNotes notes;    // with `config` only
};

/// Decodes the first YAML document of `bytes` into a Config, keeping the
/// faults apart for a caller that lists them one by one.
DecodedConfig decodeConfigWithFaults(std::string_view bytes);

/// The reader's description of its faults, as the responder's fatal line
/// gives it: a stop as it stands; type faults as "N faults in config.yaml:"
/// followed by one indented line each.
std::string describeFaults(const ConfigFaults& faults);

/// Decodes the first YAML document of `bytes` into a Config. On failure the
/// error is the reader's description of the fault(s), naming 1-based lines.
Result<Config> decodeConfig(std::string_view bytes);
