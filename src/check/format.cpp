#include "check/format.h"

#include "check/escape.h"

std::string loadsText(std::string_view file, const Config& config) {
    std::string out = visibleText(file) + ": loads\n";
    out += "server_port: " + std::to_string(config.ServerPort) + "\n";
    out += "services: " + std::to_string(config.Services.size()) + "\n";
    for (const auto& [word, port] : config.Services) {
        out += "  " + quotedWord(word) + ": " + std::to_string(port) + "\n";
    }
    return out;
}

std::string faultsText(std::string_view file, const std::vector<std::string>& faults) {
    std::string out = visibleText(file) + ": does not load\n";
    for (const std::string& fault : faults) out += "  " + visibleText(fault) + "\n";
    return out;
}

std::string warningsText(std::string_view file, const std::vector<std::string>& warnings) {
    std::string out;
    for (const std::string& warning : warnings) out += visibleText(file) + ": warning: " + visibleText(warning) + "\n";
    return out;
}

namespace {

std::string jsonArray(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (const std::string& text : texts) {
        if (out.size() > 1) out += ',';
        out += jsonString(text);
    }
    return out + "]";
}

}  // namespace

std::string loadsJson(std::string_view file, const Config& config, const std::vector<std::string>& warnings) {
    std::string out = "{\"file\":" + jsonString(file) +
                      ",\"valid\":true,\"server_port\":" + std::to_string(config.ServerPort) + ",\"services\":[";
    bool first = true;
    for (const auto& [word, port] : config.Services) {
        if (!first) out += ',';
        first = false;
        out += "{\"word\":" + jsonString(word) + ",\"port\":" + std::to_string(port) + "}";
    }
    out += "],\"warnings\":" + jsonArray(warnings) + "}\n";
    return out;
}

std::string faultsJson(std::string_view file, const std::vector<std::string>& faults) {
    return "{\"file\":" + jsonString(file) + ",\"valid\":false,\"errors\":" + jsonArray(faults) + "}\n";
}
