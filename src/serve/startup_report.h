#pragma once
// The start-up report: the console lines that say the responder is up.

#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/address.h"

/// The report's lines in order, each ending in a line feed. `interfaces` is
/// the host's address list, or nullopt when it could not be read. The
/// service lines follow the table, which keeps the order of config.yaml.
std::vector<std::string> startupReportLines(const Config& config,
                                            const std::optional<std::vector<InterfaceAddress>>& interfaces);
