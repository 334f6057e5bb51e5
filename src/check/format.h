#pragma once
// What pelorin-check prints about a configuration file: for people and the
// editors and CI annotators that read compiler output (the table on
// standard output, "FILE:LINE: error: …" lines on standard error) or as one
// JSON document for scripts. Pure: the caller writes the text.

#include <string>
#include <string_view>
#include <vector>

#include "check/diagnostic.h"
#include "config/config.h"

/// The file starts pelorin: its name, the UDP port and the service table in
/// file order, one quoted word and its port a line.
std::string loadsText(std::string_view file, const Config& config);

/// One line each, as compilers write them: "FILE:LINE: error: why", or
/// "FILE: warning: why" for one without a line.
std::string diagnosticsText(std::string_view file, const std::vector<Diagnostic>& diagnostics);

/// The whole verdict as one line of JSON:
/// {"file":…,"valid":B,"server_port":N,"services":[{"word":…,"port":N},…],
/// "warnings":[…],"errors":[…],"diagnostics":[{"line":N,"severity":…,
/// "message":…},…]}. server_port and services only for a file that decodes
/// (`config` is null for one that does not); warnings and errors as texts
/// ("line N: why"); a line of null where there is none; valid exactly when
/// no diagnostic is an error.
std::string reportJson(std::string_view file, const Config* config, const std::vector<Diagnostic>& diagnostics);
