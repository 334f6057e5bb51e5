#pragma once
// Decoding the bytes of a config.yaml into a Config (pure: no files, no output).

#include <string_view>

#include "config/config.h"
#include "core/result.h"

/// Decodes the first YAML document of `bytes` into a Config. On failure the
/// error is the reader's description of the fault(s), naming 1-based lines.
Result<Config> decodeConfig(std::string_view bytes);
