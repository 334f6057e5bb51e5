#include "config/decoder.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/document.h"
#include "config/integer.h"

namespace {

constexpr std::uint32_t kNone = UINT32_MAX;

// Alias expansion bound: past kAliasFloor aliased and kTotalFloor decoded
// nodes, the aliased share may not exceed a limit that falls from 0.99 to
// 0.10 as the total grows from 400,000 to 4,000,000 nodes.
constexpr std::uint64_t kAliasFloor = 100;
constexpr std::uint64_t kTotalFloor = 1000;

double allowedAliasShare(std::uint64_t total) {
    if (total <= 400000) return 0.99;
    if (total >= 4000000) return 0.10;
    return 0.99 - 0.89 * static_cast<double>(total - 400000) / 3600000.0;
}

const char* kindName(ScalarKind kind) {
    switch (kind) {
        case ScalarKind::Null:
            return "!!null";
        case ScalarKind::Bool:
            return "!!bool";
        case ScalarKind::Int:
            return "!!int";
        case ScalarKind::Float:
            return "!!float";
        case ScalarKind::Timestamp:
            return "!!timestamp";
        case ScalarKind::Str:
            break;
    }
    return "!!str";
}

/// Length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8Length(std::string_view s) {
    auto c = static_cast<unsigned char>(s[0]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || n > s.size()) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
    }
    return n;
}

/// Scalar text for a fault line: in double quotes, cut to 7 bytes and "..."
/// when longer than 10 bytes (keys are named whole up to a sane length), with anything unprintable or cut in half
/// written as an escape so the log line stays one clean line of text.
std::string quoted(std::string_view text, std::size_t longest = 10) {
    bool cut = text.size() > longest;
    std::string_view shown = cut ? text.substr(0, longest - 3) : text;
    std::string out = "\"";
    static constexpr char kHex[] = "0123456789ABCDEF";
    while (!shown.empty()) {
        auto c = static_cast<unsigned char>(shown[0]);
        std::size_t n = utf8Length(shown);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (n == 0 || c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
            n = 1;
        } else {
            out.append(shown.substr(0, n));
        }
        shown.remove_prefix(n == 0 ? 1 : n);
    }
    out += '"';
    if (cut) out += "...";
    return out;
}

struct Fault {
    std::uint32_t line;
    std::string text;
};

/// One key of a mapping with its value, as the decoder met it.
struct Entry {
    std::string_view key;
    std::uint32_t keyLine;
    std::uint32_t value;
    bool inAlias;
};

/// Open-addressing index from key text to a position in an entry list: one
/// array, no allocation per key, since a service table can be large.
class KeyIndex {
public:
    void reserve(std::size_t keys) {
        if (keys * 2 > slots_.size()) rebuild(keys * 2);
    }

    /// The position of `key` if present; otherwise records `position` for it
    /// and returns kNone.
    std::uint32_t findOrAdd(std::string_view key, std::uint32_t position,
                            const std::vector<Entry>& list) {
        if ((used_ + 1) * 2 > slots_.size()) rebuild(std::max<std::size_t>(16, slots_.size() * 2));
        auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(key));
        std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.position == kNone) {
                slot = Slot{position, hash};
                ++used_;
                return kNone;
            }
            if (slot.hash == hash && list[slot.position].key == key) return slot.position;
        }
    }

private:
    struct Slot {
        std::uint32_t position = kNone;
        std::uint32_t hash = 0;
    };

    void rebuild(std::size_t atLeast) {
        std::size_t size = 16;
        while (size < atLeast) size *= 2;
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(size, Slot{});
        for (const Slot& s : old) {
            if (s.position == kNone) continue;
            for (std::size_t i = s.hash & (size - 1);; i = (i + 1) & (size - 1)) {
                if (slots_[i].position == kNone) {
                    slots_[i] = s;
                    break;
                }
            }
        }
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

/// The entries of a mapping after merging: its own keys, then the merged
/// keys it does not name itself, earlier merges first.
struct Entries {
    std::vector<Entry> list;
    KeyIndex index;
    bool passedOver = false;  // a key was given twice: nothing of it is used
    bool checked = false;     // own keys are known to differ

    /// Adds an entry unless its key is there; returns the position of the
    /// one already there, or kNone.
    std::uint32_t add(const Entry& e) {
        std::uint32_t there = index.findOrAdd(e.key, static_cast<std::uint32_t>(list.size()), list);
        if (there == kNone) list.push_back(e);
        return there;
    }
};

struct KeyReading {
    enum class Kind { Text, Null, Merge, Collection } kind = Kind::Text;
    std::string_view text;
    std::uint32_t line = 0;
    std::string typeName;  // Collection
};

/// A merge still to be done: one value of `<<`, or a place in a list of them.
struct PendingMerge {
    std::uint32_t node;       // the `<<` value, or the list being walked
    std::uint32_t nextItem;   // list: next item to merge; kNone for a single value
    bool inAlias;
};

class Decoder {
public:
    explicit Decoder(const Document& doc) : doc_(doc), nodes_(doc.nodes) {}

    /// Fills `config`. False when a fault stopped decoding: see stopReason().
    bool decode(Config& config) {
        if (nodes_.empty()) return true;
        std::uint32_t root = 0;
        bool inAlias = false;
        bool isMapping = false;
        if (!readMappingOrNull(root, inAlias, isMapping)) return false;
        if (!isMapping) return true;
        Entries entries;
        if (!collect(root, inAlias, entries, false)) return false;
        if (entries.passedOver) return true;
        for (const Entry& e : entries.list) {
            if (e.key == "server_port") {
                std::optional<std::int64_t> port;
                if (!readIntegerValue(e.value, e.inAlias, port)) return false;
                if (port) config.ServerPort = *port;
            } else if (e.key == "services") {
                if (!decodeServices(e.value, e.inAlias, config.Services)) return false;
            }
        }
        return true;
    }

    const std::string& stopReason() const { return stop_; }

    /// All type faults met, one line each under a heading, or empty.
    std::string describeFaults() {
        if (faults_.empty()) return {};
        std::sort(faults_.begin(), faults_.end(), [](const Fault& a, const Fault& b) {
            return a.line != b.line ? a.line < b.line : a.text < b.text;
        });
        // One fault met again through an alias is still one fault.
        faults_.erase(std::unique(faults_.begin(), faults_.end(),
                                  [](const Fault& a, const Fault& b) {
                                      return a.line == b.line && a.text == b.text;
                                  }),
                      faults_.end());
        std::string out = std::to_string(faults_.size()) +
                          (faults_.size() == 1 ? " fault" : " faults") + " in config.yaml:";
        for (const Fault& f : faults_) {
            out += "\n  line " + std::to_string(f.line) + ": " + f.text;
        }
        return out;
    }

private:
    bool decodeServices(std::uint32_t node, bool inAlias, ServiceTable& table) {
        bool isMapping = false;
        if (!readMappingOrNull(node, inAlias, isMapping)) return false;
        if (!isMapping) return true;
        Entries entries;
        if (!collect(node, inAlias, entries, true)) return false;
        if (entries.passedOver) return true;
        table.reserve(entries.list.size());
        if (entries.checked) {
            for (const Entry& e : entries.list) {
                std::optional<std::int64_t> port;
                if (!readIntegerValue(e.value, e.inAlias, port)) return false;
                table.emplace(std::string(e.key), port.value_or(0));
            }
            return true;
        }
        // The table is the check for repeated keys; values wait until it
        // passes, since a mapping with a repeated key is passed over.
        std::vector<std::int64_t*> ports;
        ports.reserve(entries.list.size());
        for (const Entry& e : entries.list) {
            auto [at, added] = table.try_emplace(std::string(e.key), 0);
            if (!added) {
                table.clear();
                checkOwnKeys(entries);
                return true;
            }
            ports.push_back(&at->second);
        }
        for (std::size_t i = 0; i < ports.size(); ++i) {
            std::optional<std::int64_t> port;
            if (!readIntegerValue(entries.list[i].value, entries.list[i].inAlias, port)) return false;
            *ports[i] = port.value_or(0);
        }
        return true;
    }

    // ---- faults ----

    bool stopAt(std::uint32_t line, std::string why) {
        stop_ = "line " + std::to_string(line) + ": " + std::move(why);
        return false;
    }

    void typeFault(std::uint32_t line, std::string text) {
        faults_.push_back(Fault{line, std::move(text)});
    }

    /// The YAML type of a node for a fault line: its explicit tag if it has
    /// one, else what its form resolves to.
    std::string typeName(const Node& n) const {
        if (n.tag != TagKind::None && n.tag != TagKind::NonSpecific) return doc_.tagName(n);
        switch (n.kind) {
            case NodeKind::Mapping:
                return "!!map";
            case NodeKind::Sequence:
                return "!!seq";
            default:
                break;
        }
        if (n.style != ScalarStyle::Plain) return "!!str";
        return kindName(readInteger(doc_.textOf(n)).kind);
    }

    /// Type and text of a node for a fault line.
    std::string describe(const Node& n) const {
        if (n.kind != NodeKind::Scalar) return typeName(n);
        return typeName(n) + " " + quoted(doc_.textOf(n));
    }

    // ---- counting and aliases ----

    bool count(std::uint32_t node, bool inAlias) {
        ++total_;
        if (inAlias) ++aliased_;
        if (aliased_ > kAliasFloor && total_ > kTotalFloor &&
            static_cast<double>(aliased_) / static_cast<double>(total_) > allowedAliasShare(total_)) {
            return stopAt(nodes_[node].line,
                          "aliases expand to too much: " + std::to_string(aliased_) + " of " +
                              std::to_string(total_) + " nodes decoded so far came from aliases");
        }
        return true;
    }

    /// Counts the node reached and, for an alias, steps to the node it names.
    bool follow(std::uint32_t& node, bool& inAlias) {
        if (!count(node, inAlias)) return false;
        const Node& n = nodes_[node];
        if (n.kind != NodeKind::Alias) return true;
        if (n.flags & kAliasToOpenNode) return selfAliasFault(n);
        node = n.aux;
        inAlias = true;
        return count(node, inAlias);
    }

    bool selfAliasFault(const Node& alias) {
        return stopAt(alias.line, "alias *" + std::string(doc_.textOf(alias)) +
                                      " stands inside the node it names (anchored at line " +
                                      std::to_string(nodes_[alias.aux].line) + ")");
    }

    /// Decoding a collection that holds an alias to itself can never end.
    bool enterCollection(std::uint32_t node) {
        const Node& n = nodes_[node];
        if (!(n.flags & kHoldsOwnAlias)) return true;
        for (std::uint32_t i = node + 1; i < n.end; ++i) {
            const Node& inner = nodes_[i];
            if (inner.kind == NodeKind::Alias && inner.aux == node) return selfAliasFault(inner);
        }
        return stopAt(n.offset, "an alias stands inside the node it names");
    }

    // ---- values ----

    bool tagFault(const Node& n, const char* wanted) {
        return stopAt(n.line, describe(n) + " is tagged as " + wanted + " but is not one");
    }

    /// An explicit !!null, !!int or !!float the node does not live up to.
    /// Sets `failed` when the node has such a tag and fails it.
    bool checkExplicitTag(const Node& n, bool& failed) {
        failed = false;
        if (n.tag != TagKind::Null && n.tag != TagKind::Int && n.tag != TagKind::Float) return true;
        ScalarKind kind = ScalarKind::Str;
        if (n.kind == NodeKind::Scalar) kind = readInteger(doc_.textOf(n)).kind;
        switch (n.tag) {
            case TagKind::Null:
                failed = n.kind != NodeKind::Scalar || !isNullWord(doc_.textOf(n));
                if (failed) return tagFault(n, "null");
                break;
            case TagKind::Int:
                failed = kind != ScalarKind::Int;
                if (failed) return tagFault(n, "an integer");
                break;
            default:
                failed = kind != ScalarKind::Int && kind != ScalarKind::Float;
                if (failed) return tagFault(n, "a number");
                break;
        }
        return true;
    }

    /// Reads a value wanted as an integer. `value` stays empty for null and
    /// for a type fault, which is noted.
    bool readIntegerValue(std::uint32_t node, bool inAlias, std::optional<std::int64_t>& value) {
        std::uint32_t useLine = nodes_[node].line;
        if (!follow(node, inAlias)) return false;
        const Node& n = nodes_[node];
        bool failed = false;
        if (!checkExplicitTag(n, failed)) return false;
        if (n.kind != NodeKind::Scalar) {
            typeFault(useLine, "cannot read " + typeName(n) + " as an integer");
            return true;
        }
        std::string_view text = doc_.textOf(n);
        bool byRules = n.tag == TagKind::Int || n.tag == TagKind::Float ||
                       ((n.tag == TagKind::None || n.tag == TagKind::NonSpecific) &&
                        n.style == ScalarStyle::Plain);
        if (n.tag == TagKind::Null) return true;
        if (!byRules) {
            typeFault(useLine, "cannot read " + describe(n) + " as an integer");
            return true;
        }
        IntegerReading r = readInteger(text);
        if (r.outcome == IntegerReading::Outcome::Value) {
            value = r.value;
        } else if (r.outcome != IntegerReading::Outcome::NoValue) {
            std::string shown =
                (n.tag == TagKind::Int || n.tag == TagKind::Float ? doc_.tagName(n) : kindName(r.kind)) +
                std::string(" ") + quoted(text);
            typeFault(useLine, r.outcome == IntegerReading::Outcome::WrongType
                                   ? "cannot read " + shown + " as an integer"
                                   : shown + " is out of range for an integer");
        }
        return true;
    }

    /// Reads a value wanted as a mapping (the root, `services`). Null leaves
    /// `isMapping` false; so does a type fault, which is noted. On a mapping,
    /// `node` and `inAlias` are left at the mapping itself.
    bool readMappingOrNull(std::uint32_t& node, bool& inAlias, bool& isMapping) {
        isMapping = false;
        std::uint32_t useLine = nodes_[node].line;
        if (!follow(node, inAlias)) return false;
        const Node& n = nodes_[node];
        bool failed = false;
        if (!checkExplicitTag(n, failed)) return false;
        if (n.kind == NodeKind::Mapping &&
            (n.tag == TagKind::None || n.tag == TagKind::NonSpecific || n.tag == TagKind::Map)) {
            if (!enterCollection(node)) return false;
            isMapping = true;
            return true;
        }
        if (n.kind == NodeKind::Scalar) {
            bool plainNull = (n.tag == TagKind::None || n.tag == TagKind::NonSpecific) &&
                             n.style == ScalarStyle::Plain && isNullWord(doc_.textOf(n));
            if (plainNull || n.tag == TagKind::Null) return true;
        }
        typeFault(useLine, "cannot read " + describe(n) + " as a mapping");
        return true;
    }

    // ---- mappings ----

    bool readKey(std::uint32_t node, bool inAlias, KeyReading& key) {
        const Node& written = nodes_[node];
        key.line = written.line;
        if (written.kind == NodeKind::Scalar && written.style == ScalarStyle::Plain &&
            (written.tag == TagKind::None || written.tag == TagKind::NonSpecific ||
             written.tag == TagKind::Merge) &&
            doc_.textOf(written) == "<<") {
            key.kind = KeyReading::Kind::Merge;
            return count(node, inAlias);
        }
        if (!follow(node, inAlias)) return false;
        const Node& n = nodes_[node];
        if (n.kind != NodeKind::Scalar) {
            key.kind = KeyReading::Kind::Collection;
            key.typeName = typeName(n);
            return true;
        }
        key.text = doc_.textOf(n);
        key.kind = KeyReading::Kind::Text;
        if (n.tag == TagKind::Null) {
            if (!isNullWord(key.text)) return tagFault(n, "null");
            key.kind = KeyReading::Kind::Null;
        } else if ((n.tag == TagKind::None || n.tag == TagKind::NonSpecific) &&
                   n.style == ScalarStyle::Plain && isNullWord(key.text)) {
            key.kind = KeyReading::Kind::Null;
        }
        return true;
    }

    void duplicateFault(std::string_view key, std::uint32_t firstLine, std::uint32_t line) {
        typeFault(line, "key " + quoted(key, 80) + " given twice (lines " + std::to_string(firstLine) +
                            " and " + std::to_string(line) + ")");
    }

    /// Reads the own keys of one mapping into `own`, checking them for
    /// repeats when `check` is set, and notes the value of its `<<`.
    bool scanOwnKeys(std::uint32_t mapping, bool inAlias, bool check, Entries& own,
                     std::uint32_t& mergeValue) {
        const Node& m = nodes_[mapping];
        own.list.reserve(m.length / 2);
        if (check) own.index.reserve(m.length / 2);
        std::uint32_t mergeLine = 0;
        for (std::uint32_t child = mapping + 1; child < m.end;) {
            std::uint32_t keyNode = child;
            std::uint32_t valueNode = nodes_[keyNode].end;
            child = valueNode < m.end ? nodes_[valueNode].end : m.end;
            KeyReading key;
            if (!readKey(keyNode, inAlias, key)) return false;
            switch (key.kind) {
                case KeyReading::Kind::Null:
                    continue;
                case KeyReading::Kind::Collection:
                    typeFault(key.line, "cannot use " + key.typeName + " as a key; a key must be text");
                    continue;
                case KeyReading::Kind::Merge:
                    if (mergeValue != kNone) {
                        duplicateFault("<<", mergeLine, key.line);
                        own.passedOver = true;
                    } else {
                        mergeValue = valueNode;
                        mergeLine = key.line;
                    }
                    continue;
                case KeyReading::Kind::Text:
                    break;
            }
            Entry e{key.text, key.line, valueNode, inAlias};
            if (!check) {
                own.list.push_back(e);
                continue;
            }
            std::uint32_t there = own.add(e);
            if (there != kNone) {
                duplicateFault(key.text, own.list[there].keyLine, key.line);
                own.passedOver = true;
            }
        }
        return true;
    }

    /// Checks entries read without a check for repeats, reporting each.
    void checkOwnKeys(Entries& own) {
        std::vector<Entry> read = std::move(own.list);
        own.list.clear();
        own.list.reserve(read.size());
        own.index.reserve(read.size());
        for (const Entry& e : read) {
            std::uint32_t there = own.add(e);
            if (there != kNone) {
                duplicateFault(e.key, own.list[there].keyLine, e.keyLine);
                own.passedOver = true;
            }
        }
    }

    bool mergeFault(std::uint32_t line, const Node& n) {
        return stopAt(line, "<< takes a mapping, an alias of one, or a list of them, not " + describe(n));
    }

    /// The entries of a mapping with its merges done, depth first and in
    /// order so that the mapping itself, then earlier merges, win. Walks an
    /// explicit stack: merges nest as deep as a file cares to. With
    /// `deferCheck`, a mapping that merges nothing is left unchecked for
    /// repeated keys (out.checked false) for the caller's own table to find.
    bool collect(std::uint32_t mapping, bool inAlias, Entries& out, bool deferCheck) {
        std::uint32_t mergeValue = kNone;
        if (!scanOwnKeys(mapping, inAlias, !deferCheck, out, mergeValue)) return false;
        if (deferCheck && (mergeValue != kNone || out.passedOver)) checkOwnKeys(out);
        if (out.passedOver) return true;
        out.checked = !deferCheck || mergeValue != kNone;
        if (mergeValue == kNone) return true;
        std::vector<PendingMerge> pending;
        pending.push_back(PendingMerge{mergeValue, kNone, inAlias});
        // Each turn either counts a node or finishes a list, and counting is
        // bounded by the alias rule, so this ends.
        while (!pending.empty()) {
            PendingMerge& top = pending.back();
            std::uint32_t node;
            bool alias = top.inAlias;
            bool fromList = top.nextItem != kNone;
            if (fromList) {
                const Node& list = nodes_[top.node];
                if (top.nextItem >= list.end) {
                    pending.pop_back();
                    continue;
                }
                node = top.nextItem;
                top.nextItem = nodes_[node].end;
            } else {
                node = top.node;
                pending.pop_back();
            }
            std::uint32_t useLine = nodes_[node].line;
            if (!follow(node, alias)) return false;
            const Node& n = nodes_[node];
            if (n.kind == NodeKind::Mapping &&
                (n.tag == TagKind::None || n.tag == TagKind::NonSpecific || n.tag == TagKind::Map)) {
                if (!enterCollection(node)) return false;
                Entries merged;
                std::uint32_t innerMerge = kNone;
                if (!scanOwnKeys(node, alias, true, merged, innerMerge)) return false;
                if (merged.passedOver) continue;
                for (const Entry& e : merged.list) out.add(e);
                if (innerMerge != kNone) pending.push_back(PendingMerge{innerMerge, kNone, alias});
            } else if (!fromList && n.kind == NodeKind::Sequence &&
                       (n.tag == TagKind::None || n.tag == TagKind::NonSpecific ||
                        n.tag == TagKind::Seq)) {
                if (!enterCollection(node)) return false;
                pending.push_back(PendingMerge{node, node + 1, alias});
            } else {
                return mergeFault(useLine, n);
            }
        }
        return true;
    }

    const Document& doc_;
    const std::vector<Node>& nodes_;
    std::vector<Fault> faults_;
    std::string stop_;
    std::uint64_t total_ = 0;
    std::uint64_t aliased_ = 0;
};

}  // namespace

Result<Config> decodeConfig(std::string_view bytes) {
    Result<Document> doc = readFirstDocument(bytes);
    if (!doc) return Failure{doc.error()};
    Decoder decoder(*doc);
    Config config;
    if (!decoder.decode(config)) return Failure{decoder.stopReason()};
    std::string faults = decoder.describeFaults();
    if (!faults.empty()) return Failure{std::move(faults)};
    return Result<Config>(std::move(config));
}
