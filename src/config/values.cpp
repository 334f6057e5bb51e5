/*
 * Reads a node as an integer or as a mapping, in two stages. First aliases are followed and an
 * explicit null, integer or float tag is checked against the text; a failure there is returned and
 * ends the read. After that, a value of the wrong type is only noted in the decode state and reads
 * as nothing, just as null does, so the caller can go on and gather further faults.
 */
#include "config/values.h"

#include <string>
#include <utility>

#include "config/scalar.h"

namespace {

using Form = IntegerReading::Form;

/// An explicit !!null, !!int or !!float that `n` does not live up to.
std::optional<Failure> explicitTagFailure(const Document& doc, const Node& n) {
    if (n.tag != TagKind::Yaml) return std::nullopt;
    bool scalar = n.kind == NodeKind::Scalar;
    switch (n.taggedType) {
        case YamlType::Null:
            if (scalar && isNullWord(doc.textOf(n))) return std::nullopt;
            return tagFailure(doc, n, "null");
        case YamlType::Int:
            // The form is checked, not the outcome: 10000000000000000000 fits 64 unsigned bits, so
            // it passes here and is later noted as out of range. A null word has no number form
            // and fails.
            if (scalar && readInteger(doc.textOf(n)).form == Form::Integer) return std::nullopt;
            return tagFailure(doc, n, "an integer");
        case YamlType::Float:
            // An integer form will do for !!float, so "!!float 80" passes, while "!!int 80.0"
            // fails above.
            if (scalar && readInteger(doc.textOf(n)).form != Form::NotANumber) return std::nullopt;
            return tagFailure(doc, n, "a number");
        default:
            return std::nullopt;
    }
}

/// A value as decoding reaches it: aliases followed, its explicit tag checked.
Result<NodeRef> reach(Decoding& d, NodeRef value) {
    Result<NodeRef> reached = follow(d, value);
    if (!reached) return reached;
    if (std::optional<Failure> tagFault = explicitTagFailure(d.doc, d.node(*reached))) return std::move(*tagFault);
    return reached;
}

/// What a fault line calls a scalar read by the integer rules.
std::string shownAs(const Document& doc, const Node& n) {
    std::string_view text = doc.textOf(n);
    // The type comes from the form alone, so a plain number too large for any integer is still
    // shown as !!int.
    std::string type = n.nonSpecific() ? std::string(yamlTypeName(plainScalarType(text))) : doc.tagName(n);
    return type + " " + quoted(text);
}

}  // namespace

Result<std::optional<std::int64_t>> readIntegerValue(Decoding& d, NodeRef value) {
    using Value = Result<std::optional<std::int64_t>>;
    const Value none(std::nullopt);
    // Taken before aliases are followed, so that a type fault names the line where the value is
    // used, not the one where the anchor stands.
    std::uint32_t useLine = d.node(value).line;
    Result<NodeRef> reached = reach(d, value);
    if (!reached) return Failure{reached.error()};
    const Node& n = d.node(*reached);
    if (n.kind != NodeKind::Scalar) {
        d.typeFault(useLine, "cannot read " + typeName(d.doc, n) + " as an integer");
        return none;
    }
    // The tag check has already made sure that the text is a null word.
    if (n.taggedAs(YamlType::Null)) return none;
    // Text in quotes or a block is text, unless a tag says it is a number.
    bool byRules =
        n.taggedAs(YamlType::Int) || n.taggedAs(YamlType::Float) || (n.nonSpecific() && n.style == ScalarStyle::Plain);
    if (!byRules) {
        d.typeFault(useLine, "cannot read " + describe(d.doc, n) + " as an integer");
        return none;
    }
    // Plain 0x50 gives 80, and so does 80.9, cut toward zero; the range of ports is not checked
    // here.
    IntegerReading r = readInteger(d.doc.textOf(n));
    switch (r.outcome) {
        case IntegerReading::Outcome::Value:
            return Value(r.value);
        case IntegerReading::Outcome::NoValue:
            return none;
        case IntegerReading::Outcome::WrongType:
            d.typeFault(useLine, "cannot read " + shownAs(d.doc, n) + " as an integer");
            return none;
        case IntegerReading::Outcome::OutOfRange:
            d.typeFault(useLine, shownAs(d.doc, n) + " is out of range for an integer");
            return none;
    }
    return none;
}

Result<std::optional<NodeRef>> readMappingOrNull(Decoding& d, NodeRef value) {
    using Mapping = Result<std::optional<NodeRef>>;
    std::uint32_t useLine = d.node(value).line;
    Result<NodeRef> reached = reach(d, value);
    if (!reached) return Failure{reached.error()};
    const Node& n = d.node(*reached);
    if (decodesAsMapping(n)) {
        // Checked before the mapping is handed out, because walking one that holds an alias to
        // itself would never end.
        if (std::optional<Failure> endless = enterCollection(d, *reached)) return std::move(*endless);
        return Mapping(*reached);
    }
    if (n.taggedAs(YamlType::Null) || isPlainNull(d.doc, n)) return Mapping(std::nullopt);
    d.typeFault(useLine, "cannot read " + describe(d.doc, n) + " as a mapping");
    return Mapping(std::nullopt);
}
