#include "check/diagnose.h"

#include <algorithm>
#include <string>
#include <variant>

#include "check/warnings.h"
#include "core/port_range.h"

Diagnostic faultDiagnostic(const Fault& fault) { return Diagnostic{fault.line, Severity::Error, fault.reason}; }

std::vector<Diagnostic> diagnose(const LoadedConfig& loaded, std::size_t longestRequest) {
    std::vector<Diagnostic> out;
    if (const auto* failure = std::get_if<LoadFailure>(&loaded)) {
        for (const Fault& fault : listFaults(failure->faults)) out.push_back(faultDiagnostic(fault));
        return out;
    }
    const auto& [config, notes] = std::get<DecodedConfig>(loaded);
    if (std::optional<std::string> outside = portRangeFault(config.ServerPort)) {
        out.push_back(Diagnostic{notes.serverPortLine, Severity::Error, std::move(*outside)});
    }
    std::vector<Diagnostic> warnings = configWarnings(config, notes, longestRequest);
    out.insert(out.end(), warnings.begin(), warnings.end());
    std::stable_sort(out.begin(), out.end(),
                     [](const Diagnostic& a, const Diagnostic& b) { return a.line.value_or(0) < b.line.value_or(0); });
    return out;
}

bool startsPelorin(const std::vector<Diagnostic>& diagnostics) {
    return std::none_of(diagnostics.begin(), diagnostics.end(),
                        [](const Diagnostic& d) { return d.severity == Severity::Error; });
}
