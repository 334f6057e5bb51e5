#pragma once
// The first YAML document of a byte buffer as a compact node tree, built from
// libyaml's events without recursion.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

enum class NodeKind : std::uint8_t { Scalar, Sequence, Mapping, Alias };

enum class ScalarStyle : std::uint8_t { Plain, Quoted, Block };

/// The explicit tag of a node, sorted into the few that mean something here.
enum class TagKind : std::uint8_t {
    None,
    NonSpecific,  // "!"
    Int,
    Float,
    Null,
    Str,
    Map,
    Seq,
    Merge,
    Other,  // its text is in Document::tags
};

/// One node. A subtree is the run of nodes [index, end) in document order,
/// so the first child of a collection is the next node and a sibling is at
/// `end`: no child lists, no pointers.
struct Node {
    NodeKind kind = NodeKind::Scalar;
    TagKind tag = TagKind::None;
    ScalarStyle style = ScalarStyle::Plain;
    std::uint8_t flags = 0;
    std::uint32_t line = 0;    // 1-based
    std::uint32_t end = 0;     // one past the last node of the subtree
    std::uint32_t offset = 0;  // scalar text or alias name in Document::text;
                               // collection: line of an alias to itself
    std::uint32_t length = 0;  // text length; collection: number of children
    std::uint32_t aux = 0;     // alias: the anchored node; Other tag: index in tags
};

/// Node::flags bits.
inline constexpr std::uint8_t kAliasToOpenNode = 1;  // alias to a node that contains it
inline constexpr std::uint8_t kHoldsOwnAlias = 2;    // collection holding an alias to itself

struct Document {
    std::vector<Node> nodes;  // empty when the stream holds no document
    std::string text;
    std::vector<std::string> tags;

    std::string_view textOf(const Node& n) const {
        return std::string_view(text).substr(n.offset, n.length);
    }
    /// The tag as a reader would write it: !!int for the YAML types, the
    /// full text for others, empty for none.
    std::string tagName(const Node& n) const;
};

/// Deepest nesting of collections below the root collection.
inline constexpr std::size_t kMaxNesting = 10000;

/// Parses the first document of `bytes` completely. Fails on encoding and
/// syntax faults, aliases to anchors not yet seen, nesting deeper than
/// kMaxNesting and %YAML versions other than 1.1; the error names the line.
Result<Document> readFirstDocument(std::string_view bytes);

/// The 1-based line holding byte `offset` of the raw input, reading UTF-16
/// when the input starts with its byte order mark; line breaks as YAML
/// counts them.
std::size_t lineAtOffset(std::string_view bytes, std::size_t offset);
