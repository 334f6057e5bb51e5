/*
 * Resolves node references during decoding and words the faults met on the way. follow() charges
 * the nodes it reaches to the AliasBudget and steps from an alias to its target, marked inAlias so
 * that the budget can tell expanded nodes from written ones. An alias inside its own target is
 * refused, since expanding it would never end.
 */
#include "config/node_walk.h"

#include <utility>

#include "config/scalar.h"

namespace {

constexpr std::uint64_t kAliasFloor = 100;
constexpr std::uint64_t kTotalFloor = 1000;

std::optional<Failure> countNode(Decoding& d, NodeRef ref) {
    // The node is counted before the verdict, so the totals in the fault include it.
    if (d.budget.count(ref.inAlias)) return std::nullopt;
    return faultAt(d.node(ref).line, d.budget.overspent());
}

Failure selfAliasFault(const Decoding& d, std::uint32_t alias) {
    const Node& a = d.doc.nodes[alias];
    return faultAt(a.line, "alias *" + std::string(d.doc.textOf(a)) +
                               " stands inside the node it names (anchored at line " +
                               std::to_string(d.doc.nodes[a.target].line) + ")");
}

/// The tag as a reader would write it: !!int for the YAML types, the full
/// text for others, empty for none.
std::string tagName(const Document& doc, const Node& n) {
    switch (n.tag) {
        case TagKind::None:
            return {};
        case TagKind::Bang:
            return "!";
        case TagKind::Yaml:
            return std::string(yamlTypeName(n.taggedType));
        case TagKind::Other:
            break;
    }
    // A YAML tag of a type that means nothing here, such as !!binary.
    const std::string& tag = doc.tags[n.otherTag];
    if (tag.compare(0, kYamlTagPrefix.size(), kYamlTagPrefix) == 0) {
        return "!!" + tag.substr(kYamlTagPrefix.size());
    }
    return tag;
}

/// The YAML type of a node for a fault line: its explicit tag if it has
/// one, else what its form resolves to.
std::string typeName(const Document& doc, const Node& n) {
    if (!n.nonSpecific()) return tagName(doc, n);
    switch (n.kind) {
        case NodeKind::Mapping:
            return std::string(yamlTypeName(YamlType::Map));
        case NodeKind::Sequence:
            return std::string(yamlTypeName(YamlType::Seq));
        default:
            break;
    }
    // A quoted or block scalar is text whatever it spells, so a quoted "8080" must not reach
    // plainScalarType().
    if (n.style != ScalarStyle::Plain) return std::string(yamlTypeName(YamlType::Str));
    return std::string(yamlTypeName(plainScalarType(doc.textOf(n))));
}

}  // namespace

Result<NodeRef> follow(Decoding& d, NodeRef ref) {
    if (std::optional<Failure> spent = countNode(d, ref)) return std::move(*spent);
    const Node& n = d.node(ref);
    if (n.kind != NodeKind::Alias) return Result<NodeRef>(ref);
    // Tested before the target is counted, so that this fault comes ahead of the target
    // overspending the budget.
    if (d.doc.insideItsTarget(ref.index)) return selfAliasFault(d, ref.index);
    NodeRef target{n.target, true};
    // Alias and target are counted separately: an alias written outside any expansion adds 2 to
    // the total and 1 to the aliased nodes.
    if (std::optional<Failure> spent = countNode(d, target)) return std::move(*spent);
    return Result<NodeRef>(target);
}

std::optional<Failure> enterCollection(const Decoding& d, NodeRef collection) {
    std::uint32_t alias = d.node(collection).ownAlias;
    if (alias == kNoNode) return std::nullopt;
    return selfAliasFault(d, alias);
}

bool isPlainNull(const Document& doc, const Node& n) {
    // Quotes turn "null" into text, hence the style test; an empty plain scalar is null, since
    // isNullWord() accepts it.
    return n.kind == NodeKind::Scalar && n.nonSpecific() && n.style == ScalarStyle::Plain && isNullWord(doc.textOf(n));
}

std::string describe(const Document& doc, const Node& n) {
    std::string type = typeName(doc, n);
    if (n.kind != NodeKind::Scalar) return type;
    return type + " " + quoted(doc.textOf(n));
}

Failure tagFailure(const Document& doc, const Node& n, std::string_view wanted) {
    return faultAt(n.line, describe(doc, n) + " is tagged as " + std::string(wanted) + " but is not one");
}

double allowedAliasShare(std::uint64_t totalNodes) {
    if (totalNodes <= 400000) return 0.99;
    if (totalNodes >= 4000000) return 0.10;
    // Falls in a straight line between the two limits: at 2200000 nodes, halfway, it gives 0.99 -
    // 0.89 * 0.5 = 0.545.
    return 0.99 - 0.89 * static_cast<double>(totalNodes - 400000) / 3600000.0;
}

bool AliasBudget::count(bool insideAlias) {
    ++total_;
    if (insideAlias) ++aliased_;
    // Either floor alone lets a node pass, so small documents are not judged by share. Past both,
    // 992 aliased of 1001 is about 0.991, above 0.99, and fails.
    return aliased_ <= kAliasFloor || total_ <= kTotalFloor ||
           static_cast<double>(aliased_) / static_cast<double>(total_) <= allowedAliasShare(total_);
}

std::string AliasBudget::overspent() const {
    return "aliases expand to too much: " + std::to_string(aliased_) + " of " + std::to_string(total_) +
           " nodes decoded so far came from aliases";
}
