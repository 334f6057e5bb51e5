#pragma once
// What loads but cannot work, or may not be what was meant: a port pelorin
// cannot use, a word that no request can match or one that matches what
// port scanners send, and what the decoder passed over without a word (keys
// it does not know, null keys, later documents). Pure.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "check/diagnostic.h"
#include "config/config.h"
#include "config/decoder.h"

/// A warning each, with the line it stands on where it has one, in the
/// order of `config`, then of `notes`. Words are shown as quotedWord shows
/// them. `longestRequest` is how many bytes of a request pelorin reads.
std::vector<Diagnostic> configWarnings(const Config& config, const DecodeNotes& notes, std::size_t longestRequest);

/// The key of the root mapping that `key` was most likely meant to be:
/// one within two edits (a letter added, dropped, changed, or two swapped),
/// letter case and '-' for '_' aside.
std::optional<std::string_view> nearestKnownKey(std::string_view key);
