#pragma once
// The start-up steps that end the process on failure or only print.

#include "config/config.h"

/// Reads and decodes config.yaml from the working directory. Returns only
/// on success; any failure writes a fatal log line and exits with status 1.
Config loadConfig();

/// Reads the interface list and prints the start-up report, one write per
/// line.
void printStartupReport(const Config& config);
