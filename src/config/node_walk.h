#pragma once
// Walking the document as decoding does: the state of one decode, aliases
// followed within their budget, and each node named as a fault line names it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/decode_notes.h"
#include "config/document.h"
#include "config/faults.h"
#include "core/result.h"

/// The share of decoded nodes that may come from aliases, once past the
/// floors of AliasBudget: 0.99 up to 400,000 nodes, falling linearly to 0.10
/// at 4,000,000 and staying there.
double allowedAliasShare(std::uint64_t totalNodes);

/// The bound on alias expansion, so that a small file cannot make the
/// decoder walk billions of nodes: it counts every node decoded and, apart
/// from that, every one decoded inside an alias.
class AliasBudget {
public:
    /// Counts one node; false once more than 100 came from aliases, more
    /// than 1,000 in all, and their share exceeds allowedAliasShare().
    bool count(bool insideAlias);

    /// Why the last count() failed.
    std::string overspent() const;

private:
    std::uint64_t total_ = 0;
    std::uint64_t aliased_ = 0;
};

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

/// Type and, for a scalar, text of a node for a fault line: its explicit
/// tag if it has one, else what its form resolves to.
std::string describe(const Document& doc, const Node& n);

/// The stop for an explicit tag that `n` does not live up to.
Failure tagFailure(const Document& doc, const Node& n, std::string_view wanted);
