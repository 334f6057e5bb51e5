#pragma once
// What pelorin-check prints about a configuration file: for people (the
// table on standard output, the faults on standard error) or as one JSON
// document for scripts. Pure: the caller writes the text.

#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

/// The file loads: its name, the UDP port and the service table in file
/// order, one quoted word and its port a line.
std::string loadsText(std::string_view file, const Config& config);

/// The file does not load: its name, then each fault on its own indented
/// line, as the responder's fatal line words it.
std::string faultsText(std::string_view file, const std::vector<std::string>& faults);

/// What loads but cannot work (configWarnings), for standard error: one
/// "FILE: warning: …" line each.
std::string warningsText(std::string_view file, const std::vector<std::string>& warnings);

/// The file loads, as one line of JSON:
/// {"file":…,"valid":true,"server_port":N,"services":[{"word":…,"port":N},…],
/// "warnings":[…]}.
std::string loadsJson(std::string_view file, const Config& config, const std::vector<std::string>& warnings);

/// The file does not load, as one line of JSON:
/// {"file":…,"valid":false,"errors":[…]}.
std::string faultsJson(std::string_view file, const std::vector<std::string>& faults);
