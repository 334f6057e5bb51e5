#pragma once
// The first YAML document of a byte buffer as a compact node tree, built from
// libyaml's events without recursion, and the YAML types its tags name.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/faults.h"
#include "core/result.h"

/// The YAML types that a tag can name.
enum class YamlType : std::uint8_t { Null, Bool, Int, Float, Timestamp, Str, Map, Seq, Merge };

/// The short form a reader writes: "!!int" for YamlType::Int.
std::string_view yamlTypeName(YamlType type);

enum class NodeKind : std::uint8_t { Scalar, Sequence, Mapping, Alias };

enum class ScalarStyle : std::uint8_t { Plain, Quoted, Block };

/// The explicit tag of a node, sorted into the few kinds that matter here.
enum class TagKind : std::uint8_t {
    None,
    Bang,   // "!", the non-specific tag
    Yaml,   // tag:yaml.org,2002: and a type of YamlType, in Node::taggedType
    Other,  // its text is in Document::tags
};

inline constexpr std::uint32_t kNoNode = UINT32_MAX;

/// The prefix of the tags of the YAML types: tag:yaml.org,2002:int is !!int.
inline constexpr std::string_view kYamlTagPrefix = "tag:yaml.org,2002:";

/// One node. A subtree is the run of nodes [index, end) in document order,
/// so the first child of a collection is the next node and a sibling is at
/// `end`: no child lists, no pointers.
struct Node {
    NodeKind kind = NodeKind::Scalar;
    ScalarStyle style = ScalarStyle::Plain;
    TagKind tag = TagKind::None;
    YamlType taggedType = YamlType::Str;  // TagKind::Yaml only
    std::uint32_t line = 0;               // 1-based
    std::uint32_t end = 0;                // one past the last node of the subtree
    std::uint32_t textOffset = 0;         // scalar text or alias name, in Document::text
    std::uint32_t textLength = 0;
    std::uint32_t childCount = 0;      // collection: keys and values alike
    std::uint32_t target = kNoNode;    // alias: the anchored node it stands for
    std::uint32_t ownAlias = kNoNode;  // collection: first alias inside it that names it
    std::uint32_t otherTag = 0;        // TagKind::Other: index in Document::tags

    /// No tag or only "!": the node's kind and form say what it is.
    bool nonSpecific() const { return tag == TagKind::None || tag == TagKind::Bang; }
    bool taggedAs(YamlType type) const { return tag == TagKind::Yaml && taggedType == type; }
    bool isCollection() const { return kind == NodeKind::Sequence || kind == NodeKind::Mapping; }
};

struct Document {
    std::vector<Node> nodes;  // empty when the stream holds no document
    std::string text;
    std::vector<std::string> tags;
    /// Where a later document, or other text after this one, begins.
    std::optional<std::uint32_t> laterDocumentLine;

    std::string_view textOf(const Node& n) const { return std::string_view(text).substr(n.textOffset, n.textLength); }
    /// An alias that stands inside the very node it names.
    bool insideItsTarget(std::uint32_t alias) const {
        std::uint32_t target = nodes[alias].target;
        return target < alias && alias < nodes[target].end;
    }
};

/// Deepest nesting of flow collections, and of block collections, each
/// counted on its own with the outermost at level 1.
inline constexpr std::size_t kMaxNesting = 10000;

/// Parses the first document of `bytes` completely. Fails on encoding and
/// syntax faults, aliases to anchors not yet seen, nesting deeper than
/// kMaxNesting and %YAML versions other than 1.1; the error names the line.
Result<Document, Fault> readFirstDocument(std::string_view bytes);
