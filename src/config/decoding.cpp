/*
 * Steps from a value to the node it stands for, charging the alias budget in the shared Decoding,
 * and turns an alias that leads back into its own target into a fault. A mapping is reached
 * through follow first, then checked by enterCollection.
 */
#include "config/decoding.h"

#include "config/scalar.h"

namespace {

std::optional<Failure> countNode(Decoding& d, NodeRef ref) {
    if (d.budget.count(ref.inAlias)) return std::nullopt;
    return faultAt(d.node(ref).line, d.budget.overspent());
}

Failure selfAliasFault(const Decoding& d, std::uint32_t alias) {
    const Node& a = d.doc.nodes[alias];
    return faultAt(a.line, "alias *" + std::string(d.doc.textOf(a)) +
                               " stands inside the node it names (anchored at line " +
                               std::to_string(d.doc.nodes[a.target].line) + ")");
}

}  // namespace

Result<NodeRef> follow(Decoding& d, NodeRef ref) {
    if (std::optional<Failure> spent = countNode(d, ref)) return std::move(*spent);
    const Node& n = d.node(ref);
    if (n.kind != NodeKind::Alias) return Result<NodeRef>(ref);
    if (d.doc.insideItsTarget(ref.index)) return selfAliasFault(d, ref.index);
    // One step is enough: only scalars and collections register anchors, so a target is never
    // another alias.
    NodeRef target{n.target, true};
    if (std::optional<Failure> spent = countNode(d, target)) return std::move(*spent);
    return Result<NodeRef>(target);
}

std::optional<Failure> enterCollection(const Decoding& d, NodeRef collection) {
    // Set while the tree is built, so `&a [*a]` is refused here before its children are read.
    std::uint32_t alias = d.node(collection).ownAlias;
    if (alias == kNoNode) return std::nullopt;
    return selfAliasFault(d, alias);
}

bool isPlainNull(const Document& doc, const Node& n) {
    return n.kind == NodeKind::Scalar && n.nonSpecific() && n.style == ScalarStyle::Plain && isNullWord(doc.textOf(n));
}
