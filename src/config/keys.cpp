#include "config/keys.h"

#include <optional>
#include <string>
#include <utility>

#include "config/position_index.h"
#include "config/scalar.h"

namespace {

/// The key of each entry of a list, for a PositionIndex over it.
struct KeyAt {
    const std::vector<Entry>& entries;
    std::string_view operator()(std::uint32_t position) const { return entries[position].key; }
};

struct Key {
    enum class Kind {
        Text,
        Merge,
        Null,     // dropped with its value, and noted
        NotText,  // a collection: a type fault, noted
    } kind = Kind::Text;
    std::string_view text;
    std::uint32_t line = 0;
};

/// A key as written: text, the merge key, a null, or a collection.
Result<Key> readKey(Decoding& d, NodeRef keyRef) {
    const Node& written = d.node(keyRef);
    Key key;
    key.line = written.line;
    bool mergeKey = written.kind == NodeKind::Scalar && written.style == ScalarStyle::Plain &&
                    (written.nonSpecific() || written.taggedAs(YamlType::Merge)) && d.doc.textOf(written) == "<<";
    Result<NodeRef> reached = follow(d, keyRef);
    if (!reached) return Failure{reached.error()};
    const Node& n = d.node(*reached);
    if (mergeKey) {
        key.kind = Key::Kind::Merge;
    } else if (n.kind != NodeKind::Scalar) {
        key.kind = Key::Kind::NotText;
        d.typeFault(key.line, "cannot use " + describe(d.doc, n) + " as a key; a key must be text");
    } else if (n.taggedAs(YamlType::Null)) {
        if (!isNullWord(d.doc.textOf(n))) return tagFailure(d.doc, n, "null");
        key.kind = Key::Kind::Null;
        d.notes.nullKeyLines.push_back(key.line);
    } else if (isPlainNull(d.doc, n)) {
        key.kind = Key::Kind::Null;
        d.notes.nullKeyLines.push_back(key.line);
    } else {
        key.kind = Key::Kind::Text;
        key.text = d.doc.textOf(n);
    }
    return Result<Key>(key);
}

void repeatFault(Decoding& d, std::string_view key, std::uint32_t firstLine, std::uint32_t line) {
    d.typeFault(line, "key " + quoted(key, 80) + " given twice (lines " + std::to_string(firstLine) + " and " +
                          std::to_string(line) + ")");
}

/// The keys that one mapping names itself, in file order.
struct OwnKeys {
    std::vector<Entry> entries;
    std::size_t beforeMerge = 0;        // how many of them stand before its `<<`
    std::optional<NodeRef> mergeValue;  // the value of its `<<`
    bool repeated = false;              // a key given twice (noted)
};

/// Reads the keys of `mapping`, finding repeats with `index` (empty on the
/// way in), which is left mapping each key to its position in `entries`.
Result<OwnKeys> readOwnKeys(Decoding& d, NodeRef mapping, PositionIndex& index) {
    const Node& m = d.node(mapping);
    OwnKeys own;
    own.entries.reserve(m.childCount / 2);
    index.reserve(m.childCount / 2);
    std::uint32_t mergeLine = 0;
    for (std::uint32_t child = mapping.index + 1; child < m.end;) {
        std::uint32_t keyNode = child;
        std::uint32_t valueNode = d.doc.nodes[keyNode].end;
        child = valueNode < m.end ? d.doc.nodes[valueNode].end : m.end;
        Result<Key> key = readKey(d, NodeRef{keyNode, mapping.inAlias});
        if (!key) return Failure{key.error()};
        NodeRef value{valueNode, mapping.inAlias};
        if (key->kind == Key::Kind::Null || key->kind == Key::Kind::NotText) continue;
        if (key->kind == Key::Kind::Merge) {
            if (own.mergeValue) {
                repeatFault(d, "<<", mergeLine, key->line);
                own.repeated = true;
            } else {
                own.mergeValue = value;
                own.beforeMerge = own.entries.size();
                mergeLine = key->line;
            }
            continue;
        }
        std::uint32_t there =
            index.insert(key->text, static_cast<std::uint32_t>(own.entries.size()), KeyAt{own.entries});
        if (there != PositionIndex::kAbsent) {
            repeatFault(d, key->text, own.entries[there].keyLine, key->line);
            own.repeated = true;
            continue;
        }
        own.entries.push_back(Entry{key->text, key->line, value});
    }
    if (!own.mergeValue) own.beforeMerge = own.entries.size();
    return Result<OwnKeys>(std::move(own));
}

/// The merges of one mapping. A mapping's own keys are claimed as soon as
/// it is reached, before its merges are walked: that is the order in which
/// keys win (the mapping itself, then each merged mapping with its own
/// merges, earlier ones first). Where an entry stands is kept apart from
/// that: the keys a mapping names after its `<<` wait until the merges of
/// that `<<` are placed. An explicit stack, since merges nest as deep as a
/// file cares to make them.
class MergeWalk {
public:
    explicit MergeWalk(Decoding& d) : d_(d) {}

    /// The entries of a mapping with the keys `own` that it names itself.
    Result<MappingEntries> run(const OwnKeys& own) {
        claim(own);
        if (std::optional<Failure> stop = walk()) return std::move(*stop);
        std::vector<Entry> out;
        out.reserve(order_.size());
        for (std::uint32_t position : order_) out.push_back(claimed_[position]);
        return Result<MappingEntries>(std::move(out));
    }

private:
    struct Pending {
        enum class Kind {
            Merge,         // a value of `<<`
            ListItems,     // the rest of a list of them, from `next`
            PlaceWaiting,  // the entries in waiting_ from `next` on
        } kind;
        NodeRef node;
        std::uint32_t next;
    };

    std::optional<Failure> walk() {
        // Each turn counts a node or ends a frame, and the alias budget
        // bounds the counting, so this ends.
        while (!pending_.empty()) {
            Pending top = pending_.back();
            pending_.pop_back();
            std::optional<Failure> stop;
            switch (top.kind) {
                case Pending::Kind::PlaceWaiting:
                    order_.insert(order_.end(), waiting_.begin() + top.next, waiting_.end());
                    waiting_.resize(top.next);
                    break;
                case Pending::Kind::ListItems:
                    if (top.next < d_.node(top.node).end) {
                        pending_.push_back(Pending{top.kind, top.node, d_.doc.nodes[top.next].end});
                        stop = merge(NodeRef{top.next, top.node.inAlias}, true);
                    }
                    break;
                case Pending::Kind::Merge:
                    stop = merge(top.node, false);
                    break;
            }
            if (stop) return stop;
        }
        return std::nullopt;
    }

    /// Merges one value of `<<`, or one item of a list of them.
    std::optional<Failure> merge(NodeRef value, bool listItem) {
        std::uint32_t useLine = d_.node(value).line;
        Result<NodeRef> reached = follow(d_, value);
        if (!reached) return Failure{reached.error()};
        const Node& n = d_.node(*reached);
        if (decodesAsMapping(n)) {
            if (std::optional<Failure> endless = enterCollection(d_, *reached)) return endless;
            PositionIndex ownIndex;
            Result<OwnKeys> own = readOwnKeys(d_, *reached, ownIndex);
            if (!own) return Failure{own.error()};
            if (!own->repeated) claim(*own);
            return std::nullopt;
        }
        if (!listItem && decodesAsSequence(n)) {
            if (std::optional<Failure> endless = enterCollection(d_, *reached)) return endless;
            pending_.push_back(Pending{Pending::Kind::ListItems, *reached, reached->index + 1});
            return std::nullopt;
        }
        return faultAt(useLine, "<< takes a mapping, an alias of one, or a list of them, not " + describe(d_.doc, n));
    }

    /// Claims the keys of a mapping that no mapping before it has.
    void claim(const OwnKeys& own) {
        auto waitingFrom = static_cast<std::uint32_t>(waiting_.size());
        for (std::size_t i = 0; i < own.entries.size(); ++i) {
            const Entry& e = own.entries[i];
            auto position = static_cast<std::uint32_t>(claimed_.size());
            if (index_.insert(e.key, position, KeyAt{claimed_}) != PositionIndex::kAbsent) continue;
            (i < own.beforeMerge ? order_ : waiting_).push_back(position);
            claimed_.push_back(e);
        }
        if (!own.mergeValue) return;
        pending_.push_back(Pending{Pending::Kind::PlaceWaiting, {}, waitingFrom});
        pending_.push_back(Pending{Pending::Kind::Merge, *own.mergeValue, 0});
    }

    Decoding& d_;
    PositionIndex index_;                 // key to its position in claimed_
    std::vector<Entry> claimed_;          // in the order keys win
    std::vector<std::uint32_t> order_;    // positions in claimed_, in file order
    std::vector<std::uint32_t> waiting_;  // positions of keys named after a `<<`
    std::vector<Pending> pending_;
};

}  // namespace

Result<MappingEntries> mappingEntries(Decoding& d, NodeRef mapping) {
    PositionIndex ownIndex;
    Result<OwnKeys> own = readOwnKeys(d, mapping, ownIndex);
    if (!own) return Failure{own.error()};
    if (own->repeated) return Result<MappingEntries>(RepeatedKey{});
    if (own->mergeValue) return MergeWalk(d).run(*own);
    return Result<MappingEntries>(std::move(own->entries));
}
