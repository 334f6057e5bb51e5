#pragma once
// Decoding the bytes of a config.yaml into a Config (pure: no files, no output).

#include <string_view>
#include <variant>

#include "config/config.h"
#include "config/decode_notes.h"
#include "config/faults.h"
#include "core/result.h"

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
