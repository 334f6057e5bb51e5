#pragma once
// The verdict on a load: every fault that would stop pelorin at start, and
// the warnings of a file that loads. Pure.

#include <cstddef>
#include <vector>

#include "check/diagnostic.h"
#include "config_load.h"

/// The faults of the load, or, for a file that decodes, a server_port that
/// pelorin cannot bind (in the words of its bind fault) and the warnings;
/// in line order, those without a line first. `longestRequest` is how many
/// bytes of a request pelorin reads.
std::vector<Diagnostic> diagnose(const LoadedConfig& loaded, std::size_t longestRequest);

/// A fault of the load, on the line the fault names, if any.
Diagnostic faultDiagnostic(const Fault& fault);

/// pelorin starts with the file: no error among `diagnostics`.
bool startsPelorin(const std::vector<Diagnostic>& diagnostics);
