#include "check/format.h"

#include "check/diagnose.h"
#include "core/escape.h"

namespace {

std::string_view severityName(Severity severity) { return severity == Severity::Error ? "error" : "warning"; }

/// A diagnostic as the fault texts of the load put it: "line N: why".
std::string lineText(const Diagnostic& d) {
    if (!d.line) return d.message;
    return "line " + std::to_string(*d.line) + ": " + d.message;
}

std::string jsonTexts(const std::vector<Diagnostic>& diagnostics, Severity severity) {
    std::string out = "[";
    for (const Diagnostic& d : diagnostics) {
        if (d.severity != severity) continue;
        // A length above 1 means an entry already follows the bracket; going by the loop's
        // position instead would put a comma first when the leading diagnostics are skipped.
        if (out.size() > 1) out += ',';
        out += jsonString(lineText(d));
    }
    return out + "]";
}

}  // namespace

std::string loadsText(std::string_view file, const Config& config) {
    std::string out = visibleText(file) + ": loads\n";
    out += "server_port: " + std::to_string(config.ServerPort) + "\n";
    out += "services: " + std::to_string(config.Services.size()) + "\n";
    for (const auto& [word, port] : config.Services) {
        out += "  " + quotedWord(word) + ": " + std::to_string(port) + "\n";
    }
    return out;
}

std::string diagnosticsText(std::string_view file, const std::vector<Diagnostic>& diagnostics) {
    const std::string shownFile = visibleText(file);
    std::string out;
    for (const Diagnostic& d : diagnostics) {
        out += shownFile;
        // Appended piece by piece: GCC 12's -Wrestrict takes ":" + a
        // temporary for an overlapping copy in Release builds.
        if (d.line) {
            out += ':';
            out += std::to_string(*d.line);
        }
        out += ": ";
        out += severityName(d.severity);
        out += ": " + visibleText(d.message) + "\n";
    }
    return out;
}

std::string reportJson(std::string_view file, const Config* config, const std::vector<Diagnostic>& diagnostics) {
    std::string out = "{\"file\":" + jsonString(file) + ",\"valid\":" + (startsPelorin(diagnostics) ? "true" : "false");
    // A decoded file can still be invalid: with server_port 70000 the config is present, so port
    // and services are printed beside "valid":false.
    if (config) {
        out += ",\"server_port\":" + std::to_string(config->ServerPort) + ",\"services\":[";
        bool first = true;
        for (const auto& [word, port] : config->Services) {
            if (!first) out += ',';
            first = false;
            out += "{\"word\":" + jsonString(word) + ",\"port\":" + std::to_string(port) + "}";
        }
        out += "]";
    }
    // A diagnostic is reported twice, as text in one of these two arrays and as an object in the
    // list below, so a change to its message shows in both.
    out += ",\"warnings\":" + jsonTexts(diagnostics, Severity::Warning);
    out += ",\"errors\":" + jsonTexts(diagnostics, Severity::Error);
    out += ",\"diagnostics\":[";
    bool first = true;
    for (const Diagnostic& d : diagnostics) {
        if (!first) out += ',';
        first = false;
        // Without a line the value is a bare JSON null, not a string.
        out += "{\"line\":" + (d.line ? std::to_string(*d.line) : std::string("null"));
        out += ",\"severity\":\"";
        out += severityName(d.severity);
        out += "\",\"message\":" + jsonString(d.message) + "}";
    }
    return out + "]}\n";
}
