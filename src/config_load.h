#pragma once
// Reading and decoding a configuration file: the one load that the
// responder's start-up and pelorin-check share, so both judge a file alike.

#include <optional>
#include <string_view>

#include "config/config.h"
#include "config/decoder.h"

/// The step of the load that failed: reading the file, or decoding it.
enum class LoadStep { Read, Decode };

/// The record, or the step that failed and its faults. A read failure is
/// one fault: the system's description ("open NAME: No such file or
/// directory").
struct LoadedConfig {
    std::optional<Config> config;
    LoadStep failedStep = LoadStep::Read;
    ConfigFaults faults;
    DecodeNotes notes;  // with `config` only
};

/// Reads the regular file `name` whole and decodes it. Running out of memory
/// (a huge file, a document of millions of nodes) is a fault of the step
/// that ran out, not an exception.
LoadedConfig loadConfigFile(const char* name);

/// Decodes bytes read by the caller (pelorin-check's standard input) as
/// loadConfigFile decodes a file's.
LoadedConfig loadConfigBytes(std::string_view bytes);
