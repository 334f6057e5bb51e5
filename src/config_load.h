#pragma once
// Reading and decoding a configuration file: the one load that the
// responder's start-up and pelorin-check share, so both judge a file alike.

#include <string_view>
#include <variant>

#include "config/decoder.h"
#include "config/faults.h"

/// The step of the load that failed: reading the file, or decoding it.
enum class LoadStep { Read, Decode };

/// Why a load gives no record: the step that failed and its faults. A read
/// failure is one stopping fault: the system's description ("open NAME: No
/// such file or directory").
struct LoadFailure {
    LoadStep step;
    ConfigFaults faults;
};

/// The record with its notes, or why there is none.
using LoadedConfig = std::variant<DecodedConfig, LoadFailure>;

/// Reads the regular file `name` whole and decodes it. Running out of memory
/// (a huge file, a document of millions of nodes) is a fault of the step
/// that ran out, not an exception.
LoadedConfig loadConfigFile(const char* name);

/// Decodes bytes read by the caller (pelorin-check's standard input) as
/// loadConfigFile decodes a file's.
LoadedConfig loadConfigBytes(std::string_view bytes);
