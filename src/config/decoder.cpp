#include "config/decoder.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "config/document.h"
#include "config/keys.h"
#include "config/node_walk.h"
#include "config/scalar.h"

namespace {

using Form = IntegerReading::Form;

/// A value as the record reads it: given, null, or a type fault (which is
/// noted). The record takes `value`, which stays zero unless given.
template <class T>
struct ValueRead {
    enum class Kind : std::uint8_t { Given, Null, TypeFault } kind;
    T value{};
};

using PortValue = ValueRead<std::int64_t>;
using MappingValue = ValueRead<NodeRef>;

/// An explicit !!null, !!int or !!float that `n` does not live up to.
std::optional<Failure> explicitTagFailure(const Document& doc, const Node& n) {
    if (n.tag != TagKind::Yaml) return std::nullopt;
    bool scalar = n.kind == NodeKind::Scalar;
    switch (n.taggedType) {
        case YamlType::Null:
            if (scalar && isNullWord(doc.textOf(n))) return std::nullopt;
            return tagFailure(doc, n, "null");
        case YamlType::Int:
            if (scalar && readInteger(doc.textOf(n)).form == Form::Integer) return std::nullopt;
            return tagFailure(doc, n, "an integer");
        case YamlType::Float:
            if (scalar && readInteger(doc.textOf(n)).form != Form::NotANumber) return std::nullopt;
            return tagFailure(doc, n, "a number");
        default:
            return std::nullopt;
    }
}

/// A value as decoding reaches it: aliases followed, its explicit tag
/// checked; with the line where the file uses it, which its type faults name.
struct Reached {
    NodeRef ref;
    std::uint32_t useLine;
};

Result<Reached> reach(Decoding& d, NodeRef value) {
    Result<NodeRef> reached = follow(d, value);
    if (!reached) return Failure{reached.error()};
    if (std::optional<Failure> tagFault = explicitTagFailure(d.doc, d.node(*reached))) return std::move(*tagFault);
    return Result<Reached>(Reached{*reached, d.node(value).line});
}

/// The integer of a port value. Fails on a fault that stops the reader.
Result<PortValue> readIntegerValue(Decoding& d, NodeRef value) {
    using Read = Result<PortValue>;
    Result<Reached> reached = reach(d, value);
    if (!reached) return Failure{reached.error()};
    const Node& n = d.node(reached->ref);
    // Each type fault of a port names the value as the file gives it.
    auto refuse = [&](std::string_view before, std::string_view after) {
        d.typeFault(reached->useLine, std::string(before) + describe(d.doc, n) + std::string(after));
        return Read(PortValue{PortValue::Kind::TypeFault});
    };
    if (n.kind != NodeKind::Scalar) return refuse("cannot read ", " as an integer");
    if (n.taggedAs(YamlType::Null)) return Read(PortValue{PortValue::Kind::Null});
    // Text in quotes or a block is text, unless a tag says it is a number.
    bool byRules =
        n.taggedAs(YamlType::Int) || n.taggedAs(YamlType::Float) || (n.nonSpecific() && n.style == ScalarStyle::Plain);
    if (!byRules) return refuse("cannot read ", " as an integer");
    IntegerReading r = readInteger(d.doc.textOf(n));
    switch (r.outcome) {
        case IntegerReading::Outcome::Value:
            return Read(PortValue{PortValue::Kind::Given, r.value});
        case IntegerReading::Outcome::NoValue:
            return Read(PortValue{PortValue::Kind::Null});
        case IntegerReading::Outcome::WrongType:
            return refuse("cannot read ", " as an integer");
        case IntegerReading::Outcome::OutOfRange:
            return refuse("", " is out of range for an integer");
    }
    return refuse("cannot read ", " as an integer");
}

/// The mapping a value holds, aliases followed. Fails on a fault that stops
/// the reader.
Result<MappingValue> readMapping(Decoding& d, NodeRef value) {
    using Read = Result<MappingValue>;
    Result<Reached> reached = reach(d, value);
    if (!reached) return Failure{reached.error()};
    const Node& n = d.node(reached->ref);
    if (decodesAsMapping(n)) {
        if (std::optional<Failure> endless = enterCollection(d, reached->ref)) return std::move(*endless);
        return Read(MappingValue{MappingValue::Kind::Given, reached->ref});
    }
    if (n.taggedAs(YamlType::Null) || isPlainNull(d.doc, n)) return Read(MappingValue{MappingValue::Kind::Null});
    d.typeFault(reached->useLine, "cannot read " + describe(d.doc, n) + " as a mapping");
    return Read(MappingValue{MappingValue::Kind::TypeFault});
}

/// The service table from the value of `services`.
Result<ServiceTable> decodeServices(Decoding& d, NodeRef value) {
    ServiceTable table;
    Result<MappingValue> mapping = readMapping(d, value);
    if (!mapping) return Failure{mapping.error()};
    if (mapping->kind != MappingValue::Kind::Given) return Result<ServiceTable>(std::move(table));
    Result<MappingEntries> entries = mappingEntries(d, mapping->value);
    if (!entries) return Failure{entries.error()};
    const auto* list = std::get_if<std::vector<Entry>>(&*entries);
    if (!list) return Result<ServiceTable>(std::move(table));
    table.reserve(list->size());
    for (const Entry& e : *list) {
        Result<PortValue> port = readIntegerValue(d, e.value);
        if (!port) return Failure{port.error()};
        table.add(e.key, port->value);  // 0 for a null
        d.notes.serviceLines.push_back(e.keyLine);
    }
    return Result<ServiceTable>(std::move(table));
}

/// The record from the root node; type faults are noted, not returned.
Result<Config> decodeRoot(Decoding& d) {
    Config config;
    Result<MappingValue> root = readMapping(d, NodeRef{0, false});
    if (!root) return Failure{root.error()};
    if (root->kind != MappingValue::Kind::Given) return Result<Config>(std::move(config));
    Result<MappingEntries> entries = mappingEntries(d, root->value);
    if (!entries) return Failure{entries.error()};
    const auto* list = std::get_if<std::vector<Entry>>(&*entries);
    if (!list) return Result<Config>(std::move(config));
    for (const Entry& e : *list) {
        if (e.key == "server_port") {
            Result<PortValue> port = readIntegerValue(d, e.value);
            if (!port) return Failure{port.error()};
            config.ServerPort = port->value;  // 0 for a null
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

DecodeOutcome decodeConfigWithFaults(std::string_view bytes) {
    Result<Document> doc = readFirstDocument(bytes);
    if (!doc) return ConfigFaults(StoppingFault{doc.error()});
    DecodedConfig out;
    if (doc->nodes.empty()) {
        out.notes.laterDocumentLine = doc->laterDocumentLine;
        return out;
    }
    Decoding d{*doc, {}, {}, {}};
    Result<Config> config = decodeRoot(d);
    if (!config) return ConfigFaults(StoppingFault{config.error()});
    if (!d.typeFaults.empty()) return ConfigFaults(GatheredFaults{typeFaultLines(std::move(d.typeFaults))});
    out.config = std::move(*config);
    out.notes = std::move(d.notes);
    // A mapping merged twice has its null keys met twice.
    std::vector<std::uint32_t>& nulls = out.notes.nullKeyLines;
    std::sort(nulls.begin(), nulls.end());
    nulls.erase(std::unique(nulls.begin(), nulls.end()), nulls.end());
    out.notes.laterDocumentLine = doc->laterDocumentLine;
    return out;
}

Result<Config> decodeConfig(std::string_view bytes) {
    DecodeOutcome decoded = decodeConfigWithFaults(bytes);
    if (auto* faults = std::get_if<ConfigFaults>(&decoded)) return Failure{describeFaults(*faults)};
    return Result<Config>(std::move(std::get<DecodedConfig>(decoded).config));
}
