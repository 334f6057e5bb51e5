#pragma once
// What the parts of the decoder share: the document, the type faults met so
// far and the alias budget, and the one step that may pass through an alias.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/alias_budget.h"
#include "config/decode_notes.h"
#include "config/document.h"
#include "config/faults.h"
#include "core/result.h"

/// A node as decoding reaches it, and whether an alias led there: such
/// nodes count against the alias budget.
struct NodeRef {
    std::uint32_t index;
    bool inAlias;
};

/// The state of one decode.
struct Decoding {
    const Document& doc;
    std::vector<TypeFault> typeFaults;
    AliasBudget budget;
    DecodeNotes notes;

    const Node& node(NodeRef ref) const { return doc.nodes[ref.index]; }
    void typeFault(std::uint32_t line, std::string text) { typeFaults.push_back(TypeFault{line, std::move(text)}); }
};

/// Counts the node reached and, for an alias, steps to the node it names and
/// counts that too. Fails when the alias budget is spent or the alias stands
/// inside the node it names.
Result<NodeRef> follow(Decoding& d, NodeRef ref);

/// Checks a collection about to be decoded: one that holds an alias to
/// itself would never end.
std::optional<Failure> enterCollection(const Decoding& d, NodeRef collection);

/// A plain null word with no tag but "!".
bool isPlainNull(const Document& doc, const Node& n);

/// A mapping that decodes as one: no tag, "!" or !!map.
inline bool decodesAsMapping(const Node& n) {
    return n.kind == NodeKind::Mapping && (n.nonSpecific() || n.taggedAs(YamlType::Map));
}

/// A sequence that decodes as one: no tag, "!" or !!seq.
inline bool decodesAsSequence(const Node& n) {
    return n.kind == NodeKind::Sequence && (n.nonSpecific() || n.taggedAs(YamlType::Seq));
}
