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

std::string loadsJson(std::string_view file, const Config& config) {
    std::string out = "{\"file\":" + jsonString(file) +
                      ",\"valid\":true,\"server_port\":" + std::to_string(config.ServerPort) + ",\"services\":[";
    bool first = true;
    for (const auto& [word, port] : config.Services) {
        if (!first) out += ',';
        first = false;
        out += "{\"word\":" + jsonString(word) + ",\"port\":" + std::to_string(port) + "}";
    }
    out += "]}\n";
    return out;
}

std::string faultsJson(std::string_view file, const std::vector<std::string>& faults) {
    std::string out = "{\"file\":" + jsonString(file) + ",\"valid\":false,\"errors\":[";
    bool first = true;
    for (const std::string& fault : faults) {
        if (!first) out += ',';
        first = false;
        out += jsonString(fault);
    }
    out += "]}\n";
    return out;
}
