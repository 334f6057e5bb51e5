#pragma once
// The YAML types a node can have here, and how a fault line names them.

#include <cstdint>
#include <string_view>

enum class YamlType : std::uint8_t { Null, Bool, Int, Float, Timestamp, Str, Map, Seq, Merge };

/// The short form a reader writes: "!!int" for YamlType::Int.
constexpr std::string_view yamlTypeName(YamlType type) {
    switch (type) {
        case YamlType::Null:
            return "!!null";
        case YamlType::Bool:
            return "!!bool";
        case YamlType::Int:
            return "!!int";
        case YamlType::Float:
            return "!!float";
        case YamlType::Timestamp:
            return "!!timestamp";
        case YamlType::Str:
            return "!!str";
        case YamlType::Map:
            return "!!map";
        case YamlType::Seq:
            return "!!seq";
        case YamlType::Merge:
            return "!!merge";
    }
    return "!!str";
}
