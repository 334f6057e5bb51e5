#include "config/decoder.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "config/decoding.h"
#include "config/document.h"
#include "config/keys.h"
#include "config/values.h"

namespace {

/// The service table from the value of `services`.
Result<ServiceTable> decodeServices(Decoding& d, NodeRef value) {
    ServiceTable table;
    Result<std::optional<NodeRef>> mapping = readMappingOrNull(d, value);
    if (!mapping) return Failure{mapping.error()};
    if (!*mapping) return Result<ServiceTable>(std::move(table));
    Result<Entries> entries = mappingEntries(d, **mapping);
    if (!entries) return Failure{entries.error()};
    if (entries->passedOver) return Result<ServiceTable>(std::move(table));
    table.reserve(entries->list.size());
    for (const Entry& e : entries->list) {
        Result<std::optional<std::int64_t>> port = readIntegerValue(d, e.value);
        if (!port) return Failure{port.error()};
        table.add(e.key, port->value_or(0));
        d.notes.serviceLines.push_back(e.keyLine);
    }
    return Result<ServiceTable>(std::move(table));
}

/// The record from the root node; type faults are noted, not returned.
Result<Config> decodeRoot(Decoding& d) {
    Config config;
    Result<std::optional<NodeRef>> root = readMappingOrNull(d, NodeRef{0, false});
    if (!root) return Failure{root.error()};
    if (!*root) return Result<Config>(std::move(config));
    Result<Entries> entries = mappingEntries(d, **root);
    if (!entries) return Failure{entries.error()};
    if (entries->passedOver) return Result<Config>(std::move(config));
    for (const Entry& e : entries->list) {
        if (e.key == "server_port") {
            Result<std::optional<std::int64_t>> port = readIntegerValue(d, e.value);
            if (!port) return Failure{port.error()};
            config.ServerPort = port->value_or(0);
            d.notes.serverPortLine = e.keyLine;
        } else if (e.key == "services") {
            Result<ServiceTable> services = decodeServices(d, e.value);
            if (!services) return Failure{services.error()};
            config.Services = std::move(*services);
        } else {
            d.notes.unknownKeys.push_back(UnknownKey{std::string(e.key), e.keyLine});
        }
    }
    return Result<Config>(std::move(config));
}

}  // namespace

DecodedConfig decodeConfigWithFaults(std::string_view bytes) {
    DecodedConfig out;
    auto stopped = [&out](std::string text) {
        out.faults.list.push_back(std::move(text));
        return std::move(out);
    };
    Result<Document> doc = readFirstDocument(bytes);
    if (!doc) return stopped(doc.error());
    if (doc->nodes.empty()) {
        out.config = Config{};
        out.notes.laterDocumentLine = doc->laterDocumentLine;
        return out;
    }
    Decoding d{*doc, {}, {}, {}};
    Result<Config> config = decodeRoot(d);
    if (!config) return stopped(config.error());
    if (!d.typeFaults.empty()) {
        out.faults.list = typeFaultLines(std::move(d.typeFaults));
        out.faults.gathered = true;
        return out;
    }
    out.config = std::move(*config);
    out.notes = std::move(d.notes);
    // A mapping merged twice has its null keys met twice.
    std::vector<std::uint32_t>& nulls = out.notes.nullKeyLines;
    std::sort(nulls.begin(), nulls.end());
    nulls.erase(std::unique(nulls.begin(), nulls.end()), nulls.end());
    out.notes.laterDocumentLine = doc->laterDocumentLine;
    return out;
}

std::string describeFaults(const ConfigFaults& faults) {
    if (!faults.gathered) return faults.list.empty() ? std::string() : faults.list.front();
    std::size_t n = faults.list.size();
    std::string out = std::to_string(n) + (n == 1 ? " fault" : " faults") + " in config.yaml:";
    for (const std::string& line : faults.list) out += "\n  " + line;
    return out;
}

Result<Config> decodeConfig(std::string_view bytes) {
    DecodedConfig decoded = decodeConfigWithFaults(bytes);
    if (!decoded.config) return Failure{describeFaults(decoded.faults)};
    return Result<Config>(std::move(*decoded.config));
}
