#pragma once
// pelorin-check's command line, read into plain values. Pure: nothing is
// opened or printed here.

#include <string>
#include <vector>

#include "core/result.h"

enum class CheckAction { Check, Help, Version };

/// What is printed: the table and warnings, faults alone, or one JSON document.
enum class OutputForm { Text, Quiet, Json };

/// Where the configuration comes from: a file by name, or standard input ("-").
struct CheckInput {
    enum class Kind { File, StandardInput } kind = Kind::File;
    std::string path = "config.yaml";  // Kind::File only
};

struct CheckOptions {
    CheckAction action = CheckAction::Check;
    OutputForm form = OutputForm::Text;
    CheckInput input;
};

/// Reads the arguments that follow the program name with getopt_long (whose
/// state it resets first, so it may be called again). The error is the
/// usage message, without the program's name.
Result<CheckOptions> parseCheckArguments(const std::vector<std::string>& args);

/// The name that reports use for the input: the path, or "<stdin>".
std::string inputName(const CheckInput& input);
