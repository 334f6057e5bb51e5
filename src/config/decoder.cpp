#include "config/decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/document.h"

namespace {

using Outcome = IntegerReading::Outcome;
using Form = IntegerReading::Form;

// ---- The scalar rules: what plain text means in YAML 1.1

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kMaxMagnitude = static_cast<std::uint64_t>(kMax);
constexpr double kTwoTo63 = 9223372036854775808.0;

/// Text, a boolean, a broken number: read by no rule.
constexpr IntegerReading kNotANumber{Outcome::WrongType, Form::NotANumber};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isOneOf(std::string_view text, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words) {
        if (text == w) return true;
    }
    return false;
}

bool isBoolWord(std::string_view text) { return isOneOf(text, {"true", "True", "TRUE", "false", "False", "FALSE"}); }

/// The other words that YAML 1.1 reads as booleans: refused like any text,
/// but named as what a reader of the file would take them for.
bool isYamlBoolWord(std::string_view text) {
    return isBoolWord(text) || isOneOf(text, {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "on", "On",
                                              "ON", "off", "Off", "OFF"});
}

/// The float words as a value: +-infinity or NaN; nullopt for other text.
std::optional<double> floatWord(std::string_view text) {
    if (isOneOf(text, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})) {
        return std::numeric_limits<double>::infinity();
    }
    if (isOneOf(text, {"-.inf", "-.Inf", "-.INF"})) return -std::numeric_limits<double>::infinity();
    if (isOneOf(text, {".nan", ".NaN", ".NAN"})) return std::numeric_limits<double>::quiet_NaN();
    return std::nullopt;
}

/// A run of decimal digits short enough that it cannot overflow, with no
/// leading zero: most ports, and they need none of the rules below.
bool isShortDecimal(std::string_view text) {
    if (text.empty() || text.size() > 18 || text[0] == '0') return false;
    for (char c : text) {
        if (!isDigit(c)) return false;
    }
    return true;
}

std::int64_t shortDecimalValue(std::string_view text) {
    std::int64_t v = 0;
    for (char c : text) v = v * 10 + (c - '0');
    return v;
}

/// `text` without its underscores, kept in `storage` only when it had any.
std::string_view withoutUnderscores(std::string_view text, std::string& storage) {
    if (text.find('_') == std::string_view::npos) return text;
    storage.reserve(text.size());
    for (char c : text) {
        if (c != '_') storage.push_back(c);
    }
    return storage;
}

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

/// An integer written with an optional sign and a base prefix, before any
/// range check: `valid` says the form is right, `overflow` that the magnitude
/// does not fit 64 unsigned bits.
struct BasedInteger {
    bool valid = false;
    bool overflow = false;
    bool hasSign = false;
    bool negative = false;
    std::uint64_t magnitude = 0;
};

BasedInteger readBased(std::string_view text) {
    BasedInteger r;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        r.hasSign = true;
        r.negative = text[0] == '-';
        text.remove_prefix(1);
    }
    unsigned base = 10;
    if (text.size() >= 2 && text[0] == '0') {
        char p = text[1];
        if (p == 'x' || p == 'X') {
            base = 16;
            text.remove_prefix(2);
        } else if (p == 'o' || p == 'O') {
            base = 8;
            text.remove_prefix(2);
        } else if (p == 'b' || p == 'B') {
            base = 2;
            text.remove_prefix(2);
        } else if (isDigit(p)) {
            base = 8;
            text.remove_prefix(1);
        }
    }
    if (text.empty()) return r;
    std::uint64_t m = 0;
    for (char c : text) {
        auto d = static_cast<unsigned>(digitValue(c));
        if (d >= base) return r;
        if (r.overflow) continue;
        if (m > (std::numeric_limits<std::uint64_t>::max() - d) / base) {
            r.overflow = true;
        } else {
            m = m * base + d;
        }
    }
    r.valid = true;
    r.magnitude = m;
    return r;
}

/// Optional sign; digits with an optional full stop and more digits, or a
/// full stop and digits; optionally an exponent.
bool isDecimalFloat(std::string_view t) {
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t n = 0;
        while (i < t.size() && isDigit(t[i])) ++i, ++n;
        return n;
    };
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t mantissaDigits = digits();
    if (i < t.size() && t[i] == '.') {
        ++i;
        mantissaDigits += digits();
    }
    if (mantissaDigits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    return i == t.size();
}

/// A date as YAML writes one: four digits, a dash, one or two digits, a
/// dash, one or two digits. Only to name the type in a fault line.
bool looksLikeDate(std::string_view t) {
    std::size_t i = 0;
    auto digits = [&](std::size_t lo, std::size_t hi) {
        std::size_t n = 0;
        while (i < t.size() && isDigit(t[i]) && n < hi) ++i, ++n;
        return n >= lo;
    };
    return digits(4, 4) && i < t.size() && t[i++] == '-' && digits(1, 2) && i < t.size() && t[i++] == '-' &&
           digits(1, 2) && (i == t.size() || !isDigit(t[i]));
}

/// Reads a text already known to match the decimal float pattern. The
/// program never changes its locale, so strtod's full stop is ours.
IntegerReading readDecimalFloat(std::string_view text) {
    std::string copy(text);
    double d = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(d)) return IntegerReading{Outcome::OutOfRange, Form::Float};
    return floatToInteger(d);
}

/// Text that begins with a digit or a sign, underscores removed.
IntegerReading readNumberText(std::string_view text) {
    BasedInteger b = readBased(text);
    if (b.valid && !b.overflow) {
        if (b.negative && b.magnitude <= kMaxMagnitude + 1) {
            std::int64_t value = b.magnitude == kMaxMagnitude + 1 ? kMin : -static_cast<std::int64_t>(b.magnitude);
            return IntegerReading{Outcome::Value, Form::Integer, value};
        }
        if (!b.negative && b.magnitude <= kMaxMagnitude) {
            return IntegerReading{Outcome::Value, Form::Integer, static_cast<std::int64_t>(b.magnitude)};
        }
        // An unsigned integer above the signed range.
        if (!b.hasSign) return IntegerReading{Outcome::OutOfRange, Form::Integer};
    }
    // Too large for either range, or signed beyond -2^63: only the float
    // pattern may still read it, and then it is a float, not an integer.
    if (isDecimalFloat(text)) return readDecimalFloat(text);
    // A prefixed integer beyond every range reads as no number at all, but
    // "out of range" is what its writer needs to hear.
    if (b.valid) return IntegerReading{Outcome::OutOfRange, Form::NotANumber};
    return kNotANumber;
}

/// True for the words that make an unquoted scalar null: "", ~, null, Null, NULL.
bool isNullWord(std::string_view text) { return text.empty() || isOneOf(text, {"~", "null", "Null", "NULL"}); }

// ---- Decoding

constexpr std::uint64_t kAliasFloor = 100;
constexpr std::uint64_t kTotalFloor = 1000;

/// A node as decoding reaches it, and whether an alias led there: such
/// nodes count against the alias budget.
struct NodeRef {
    std::uint32_t index;
    bool inAlias;
};

/// The state of one decode.
struct Decoding {
    const Document& doc;
    std::vector<Fault> typeFaults;
    AliasBudget budget;
    DecodeNotes notes;

    const Node& node(NodeRef ref) const { return doc.nodes[ref.index]; }
    void typeFault(std::uint32_t line, std::string reason) { typeFaults.push_back(Fault{line, std::move(reason)}); }
};

// ---- How a fault names a node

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

/// The YAML type of a node for a fault: its explicit tag if it has one,
/// else what its form resolves to.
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
    if (n.style != ScalarStyle::Plain) return std::string(yamlTypeName(YamlType::Str));
    return std::string(yamlTypeName(plainScalarType(doc.textOf(n))));
}

/// Type and, for a scalar, text of a node for a fault.
std::string describe(const Document& doc, const Node& n) {
    std::string type = typeName(doc, n);
    if (n.kind != NodeKind::Scalar) return type;
    return type + " " + quoted(doc.textOf(n));
}

/// The stop for an alias inside the node it names, which would never end.
Fault selfAliasFault(const Document& doc, std::uint32_t alias) {
    const Node& a = doc.nodes[alias];
    return Fault{a.line, "alias *" + std::string(doc.textOf(a)) +
                             " stands inside the node it names (anchored at line " +
                             std::to_string(doc.nodes[a.target].line) + ")"};
}

/// The stop for an explicit tag that `n` does not live up to.
Fault tagFault(const Document& doc, const Node& n, std::string_view wanted) {
    return Fault{n.line, describe(doc, n) + " is tagged as " + std::string(wanted) + " but is not one"};
}

// ---- Following aliases

std::optional<Fault> countNode(Decoding& d, NodeRef ref) {
    if (d.budget.count(ref.inAlias)) return std::nullopt;
    return Fault{d.node(ref).line, d.budget.overspent()};
}

/// Counts the node reached and, for an alias, steps to the node it names and
/// counts that too. Fails when the alias budget is spent or the alias stands
/// inside the node it names.
Result<NodeRef, Fault> follow(Decoding& d, NodeRef ref) {
    using Read = Result<NodeRef, Fault>;
    if (std::optional<Fault> spent = countNode(d, ref)) return std::move(*spent);
    const Node& n = d.node(ref);
    if (n.kind != NodeKind::Alias) return Read(ref);
    if (d.doc.insideItsTarget(ref.index)) return selfAliasFault(d.doc, ref.index);
    NodeRef target{n.target, true};
    if (std::optional<Fault> spent = countNode(d, target)) return std::move(*spent);
    return Read(target);
}

/// Checks a collection about to be decoded: one that holds an alias to
/// itself would never end.
std::optional<Fault> enterCollection(const Decoding& d, NodeRef collection) {
    std::uint32_t alias = d.node(collection).ownAlias;
    if (alias == kNoNode) return std::nullopt;
    return selfAliasFault(d.doc, alias);
}

/// A plain null word with no tag but "!".
bool isPlainNull(const Document& doc, const Node& n) {
    return n.kind == NodeKind::Scalar && n.nonSpecific() && n.style == ScalarStyle::Plain && isNullWord(doc.textOf(n));
}

/// A mapping that decodes as one: no tag, "!" or !!map.
bool decodesAsMapping(const Node& n) {
    return n.kind == NodeKind::Mapping && (n.nonSpecific() || n.taggedAs(YamlType::Map));
}

/// A sequence that decodes as one: no tag, "!" or !!seq.
bool decodesAsSequence(const Node& n) {
    return n.kind == NodeKind::Sequence && (n.nonSpecific() || n.taggedAs(YamlType::Seq));
}

/// An explicit !!null, !!int or !!float that `n` does not live up to.
std::optional<Fault> explicitTagFault(const Document& doc, const Node& n) {
    if (n.tag != TagKind::Yaml) return std::nullopt;
    bool scalar = n.kind == NodeKind::Scalar;
    switch (n.taggedType) {
        case YamlType::Null:
            if (scalar && isNullWord(doc.textOf(n))) return std::nullopt;
            return tagFault(doc, n, "null");
        case YamlType::Int:
            if (scalar && readInteger(doc.textOf(n)).form == Form::Integer) return std::nullopt;
            return tagFault(doc, n, "an integer");
        case YamlType::Float:
            if (scalar && readInteger(doc.textOf(n)).form != Form::NotANumber) return std::nullopt;
            return tagFault(doc, n, "a number");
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

Result<Reached, Fault> reach(Decoding& d, NodeRef value) {
    Result<NodeRef, Fault> reached = follow(d, value);
    if (!reached) return reached.error();
    if (std::optional<Fault> tagged = explicitTagFault(d.doc, d.node(*reached))) return std::move(*tagged);
    return Result<Reached, Fault>(Reached{*reached, d.node(value).line});
}

// ---- The keys of a mapping: null and collection keys, repeats, and merge
// keys with the entries they bring in

/// One key of a mapping with its value, as decoding met it.
struct Entry {
    std::string_view key;
    std::uint32_t keyLine;
    NodeRef value;
};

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
Result<Key, Fault> readKey(Decoding& d, NodeRef keyRef) {
    const Node& written = d.node(keyRef);
    Key key;
    key.line = written.line;
    bool mergeKey = written.kind == NodeKind::Scalar && written.style == ScalarStyle::Plain &&
                    (written.nonSpecific() || written.taggedAs(YamlType::Merge)) && d.doc.textOf(written) == "<<";
    Result<NodeRef, Fault> reached = follow(d, keyRef);
    if (!reached) return reached.error();
    const Node& n = d.node(*reached);
    if (mergeKey) {
        key.kind = Key::Kind::Merge;
    } else if (n.kind != NodeKind::Scalar) {
        key.kind = Key::Kind::NotText;
        d.typeFault(key.line, "cannot use " + describe(d.doc, n) + " as a key; a key must be text");
    } else if (n.taggedAs(YamlType::Null)) {
        if (!isNullWord(d.doc.textOf(n))) return tagFault(d.doc, n, "null");
        key.kind = Key::Kind::Null;
        d.notes.nullKeyLines.push_back(key.line);
    } else if (isPlainNull(d.doc, n)) {
        key.kind = Key::Kind::Null;
        d.notes.nullKeyLines.push_back(key.line);
    } else {
        key.kind = Key::Kind::Text;
        key.text = d.doc.textOf(n);
    }
    return Result<Key, Fault>(key);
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
Result<OwnKeys, Fault> readOwnKeys(Decoding& d, NodeRef mapping, PositionIndex& index) {
    const Node& m = d.node(mapping);
    OwnKeys own;
    own.entries.reserve(m.childCount / 2);
    index.reserve(m.childCount / 2);
    std::uint32_t mergeLine = 0;
    for (std::uint32_t child = mapping.index + 1; child < m.end;) {
        std::uint32_t keyNode = child;
        std::uint32_t valueNode = d.doc.nodes[keyNode].end;
        child = valueNode < m.end ? d.doc.nodes[valueNode].end : m.end;
        Result<Key, Fault> key = readKey(d, NodeRef{keyNode, mapping.inAlias});
        if (!key) return key.error();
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
    return Result<OwnKeys, Fault>(std::move(own));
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
    Result<std::vector<Entry>, Fault> run(const OwnKeys& own) {
        claim(own);
        if (std::optional<Fault> stop = walk()) return std::move(*stop);
        std::vector<Entry> out;
        out.reserve(order_.size());
        for (std::uint32_t position : order_) out.push_back(claimed_[position]);
        return Result<std::vector<Entry>, Fault>(std::move(out));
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

    std::optional<Fault> walk() {
        // Each turn counts a node or ends a frame, and the alias budget
        // bounds the counting, so this ends.
        while (!pending_.empty()) {
            Pending top = pending_.back();
            pending_.pop_back();
            std::optional<Fault> stop;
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
    std::optional<Fault> merge(NodeRef value, bool listItem) {
        std::uint32_t useLine = d_.node(value).line;
        Result<NodeRef, Fault> reached = follow(d_, value);
        if (!reached) return reached.error();
        const Node& n = d_.node(*reached);
        if (decodesAsMapping(n)) {
            if (std::optional<Fault> endless = enterCollection(d_, *reached)) return endless;
            PositionIndex ownIndex;
            Result<OwnKeys, Fault> own = readOwnKeys(d_, *reached, ownIndex);
            if (!own) return own.error();
            if (!own->repeated) claim(*own);
            return std::nullopt;
        }
        if (!listItem && decodesAsSequence(n)) {
            if (std::optional<Fault> endless = enterCollection(d_, *reached)) return endless;
            pending_.push_back(Pending{Pending::Kind::ListItems, *reached, reached->index + 1});
            return std::nullopt;
        }
        return Fault{useLine, "<< takes a mapping, an alias of one, or a list of them, not " + describe(d_.doc, n)};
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

// ---- The values the record reads

/// The entries of the mapping that `value` holds, aliases followed and
/// merges done: each key once, in the order of the file; merged entries
/// stand where their `<<` stands. A key the mapping names itself wins over
/// a merged one, and an earlier merged mapping over a later one. None for a
/// null, for a value of another type and for a mapping with a key given
/// twice: the last two are type faults, noted. Fails on a fault that stops
/// the reader.
Result<std::vector<Entry>, Fault> mappingEntries(Decoding& d, NodeRef value) {
    using Read = Result<std::vector<Entry>, Fault>;
    Result<Reached, Fault> reached = reach(d, value);
    if (!reached) return reached.error();
    const Node& n = d.node(reached->ref);
    if (!decodesAsMapping(n)) {
        if (!n.taggedAs(YamlType::Null) && !isPlainNull(d.doc, n)) {
            d.typeFault(reached->useLine, "cannot read " + describe(d.doc, n) + " as a mapping");
        }
        return Read(std::vector<Entry>{});
    }
    if (std::optional<Fault> endless = enterCollection(d, reached->ref)) return std::move(*endless);
    PositionIndex ownIndex;
    Result<OwnKeys, Fault> own = readOwnKeys(d, reached->ref, ownIndex);
    if (!own) return own.error();
    if (own->repeated) return Read(std::vector<Entry>{});
    if (own->mergeValue) return MergeWalk(d).run(*own);
    return Read(std::move(own->entries));
}

/// A port as the record reads it: given, null, or a type fault (which is
/// noted). The record takes `value`, which stays zero unless given.
struct PortValue {
    enum class Kind : std::uint8_t { Given, Null, TypeFault } kind;
    std::int64_t value = 0;
};

/// The integer of a port value. Fails on a fault that stops the reader.
Result<PortValue, Fault> readIntegerValue(Decoding& d, NodeRef value) {
    using Read = Result<PortValue, Fault>;
    Result<Reached, Fault> reached = reach(d, value);
    if (!reached) return reached.error();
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

/// The service table from the value of `services`.
Result<ServiceTable, Fault> decodeServices(Decoding& d, NodeRef value) {
    Result<std::vector<Entry>, Fault> entries = mappingEntries(d, value);
    if (!entries) return entries.error();
    std::vector<ServiceTable::value_type> services;
    services.reserve(entries->size());
    for (const Entry& e : *entries) {
        Result<PortValue, Fault> port = readIntegerValue(d, e.value);
        if (!port) return port.error();
        services.emplace_back(std::string(e.key), port->value);  // 0 for a null
        d.notes.serviceLines.push_back(e.keyLine);
    }
    return Result<ServiceTable, Fault>(ServiceTable(std::move(services)));
}

/// The record from the root node; type faults are noted, not returned.
Result<Config, Fault> decodeRoot(Decoding& d) {
    Result<std::vector<Entry>, Fault> entries = mappingEntries(d, NodeRef{0, false});
    if (!entries) return entries.error();
    Config config;
    for (const Entry& e : *entries) {
        if (e.key == kServerPortKey) {
            Result<PortValue, Fault> port = readIntegerValue(d, e.value);
            if (!port) return port.error();
            config.ServerPort = port->value;  // 0 for a null
            d.notes.serverPortLine = e.keyLine;
        } else if (e.key == kServicesKey) {
            Result<ServiceTable, Fault> services = decodeServices(d, e.value);
            if (!services) return services.error();
            config.Services = std::move(*services);
        } else {
            d.notes.unknownKeys.push_back(UnknownKey{std::string(e.key), e.keyLine});
        }
    }
    return Result<Config, Fault>(std::move(config));
}

}  // namespace

DecodeOutcome decodeConfigWithFaults(std::string_view bytes) {
    Result<Document, Fault> doc = readFirstDocument(bytes);
    if (!doc) return ConfigFaults(StoppingFault{doc.error()});
    DecodedConfig out;
    if (doc->nodes.empty()) {
        out.notes.laterDocumentLine = doc->laterDocumentLine;
        return out;
    }
    Decoding d{*doc, {}, {}, {}};
    Result<Config, Fault> config = decodeRoot(d);
    if (!config) return ConfigFaults(StoppingFault{config.error()});
    if (!d.typeFaults.empty()) return ConfigFaults(gatherFaults(std::move(d.typeFaults)));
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

double allowedAliasShare(std::uint64_t totalNodes) {
    if (totalNodes <= 400000) return 0.99;
    if (totalNodes >= 4000000) return 0.10;
    return 0.99 - 0.89 * static_cast<double>(totalNodes - 400000) / 3600000.0;
}

bool AliasBudget::count(bool insideAlias) {
    ++total_;
    if (insideAlias) ++aliased_;
    return aliased_ <= kAliasFloor || total_ <= kTotalFloor ||
           static_cast<double>(aliased_) / static_cast<double>(total_) <= allowedAliasShare(total_);
}

std::string AliasBudget::overspent() const {
    return "aliases expand to too much: " + std::to_string(aliased_) + " of " + std::to_string(total_) +
           " nodes decoded so far came from aliases";
}

YamlType plainScalarType(std::string_view text) {
    if (isShortDecimal(text)) return YamlType::Int;
    if (isNullWord(text)) return YamlType::Null;
    if (isYamlBoolWord(text)) return YamlType::Bool;
    if (floatWord(text)) return YamlType::Float;
    char first = text.front();
    if (first == '.') return isDecimalFloat(text) ? YamlType::Float : YamlType::Str;
    if (!isDigit(first) && first != '+' && first != '-') return YamlType::Str;
    std::string storage;
    std::string_view plain = withoutUnderscores(text, storage);
    if (readBased(plain).valid) return YamlType::Int;
    if (isDecimalFloat(plain)) return YamlType::Float;
    if (looksLikeDate(plain)) return YamlType::Timestamp;
    return YamlType::Str;
}

IntegerReading floatToInteger(double value) {
    if (std::isnan(value)) return IntegerReading{Outcome::WrongType, Form::Float};
    if (value > kTwoTo63) return IntegerReading{Outcome::OutOfRange, Form::Float};
    if (value == kTwoTo63) return IntegerReading{Outcome::Value, Form::Float, kMax};
    if (value <= -kTwoTo63) return IntegerReading{Outcome::Value, Form::Float, kMin};
    return IntegerReading{Outcome::Value, Form::Float, static_cast<std::int64_t>(value)};
}

IntegerReading readInteger(std::string_view text) {
    if (isShortDecimal(text)) return IntegerReading{Outcome::Value, Form::Integer, shortDecimalValue(text)};
    if (isNullWord(text)) return IntegerReading{Outcome::NoValue, Form::NotANumber};
    if (std::optional<double> word = floatWord(text)) return floatToInteger(*word);
    char first = text.front();
    if (first == '.') {
        if (isDecimalFloat(text)) return readDecimalFloat(text);
        return kNotANumber;
    }
    if (!isDigit(first) && first != '+' && first != '-') return kNotANumber;
    std::string storage;
    return readNumberText(withoutUnderscores(text, storage));
}
