/*
 * Turns the result of a load into one list of diagnostics and judges it. A failed load gives its
 * faults alone, each split into line and message by faultDiagnostic; a decoded one gives a port
 * error, if due, merged with what configWarnings finds. The verdict looks at severities only, so
 * warnings do not change it.
 */
#include "check/diagnose.h"

#include <algorithm>
#include <string>
#include <variant>

#include "check/warnings.h"

Diagnostic faultDiagnostic(std::string_view fault) {
    constexpr std::string_view kLine = "line ";
    Diagnostic d{std::nullopt, Severity::Error, std::string(fault)};
    if (fault.substr(0, kLine.size()) != kLine) return d;
    std::size_t at = kLine.size();
    std::uint64_t line = 0;
    // Stopping once the value passes UINT32_MAX keeps the 64-bit sum from wrapping on a long run
    // of digits.
    while (at < fault.size() && fault[at] >= '0' && fault[at] <= '9' && line <= UINT32_MAX) {
        line = line * 10 + static_cast<std::uint64_t>(fault[at++] - '0');
    }
    if (at == kLine.size() || line == 0 || line > UINT32_MAX || fault.substr(at, 2) != ": ") return d;
    d.line = static_cast<std::uint32_t>(line);
    d.message = std::string(fault.substr(at + 2));
    return d;
}

std::vector<Diagnostic> diagnose(const LoadedConfig& loaded, std::size_t longestRequest) {
    std::vector<Diagnostic> out;
    if (const auto* failure = std::get_if<LoadFailure>(&loaded)) {
        for (const std::string& fault : faultLines(failure->faults)) out.push_back(faultDiagnostic(fault));
        return out;
    }
    const auto& [config, notes] = std::get<DecodedConfig>(loaded);
    if (config.ServerPort < 0 || config.ServerPort > 65535) {
        out.push_back(Diagnostic{notes.serverPortLine, Severity::Error,
                                 "port " + std::to_string(config.ServerPort) + " is outside 0 to 65535"});
    }
    std::vector<Diagnostic> warnings = configWarnings(config, notes, longestRequest);
    out.insert(out.end(), warnings.begin(), warnings.end());
    // Lines count from 1, so 0 puts those without one first; a stable sort keeps the port error
    // ahead of a warning on its line.
    std::stable_sort(out.begin(), out.end(),
                     [](const Diagnostic& a, const Diagnostic& b) { return a.line.value_or(0) < b.line.value_or(0); });
    return out;
}

bool startsPelorin(const std::vector<Diagnostic>& diagnostics) {
    return std::none_of(diagnostics.begin(), diagnostics.end(),
                        [](const Diagnostic& d) { return d.severity == Severity::Error; });
}
