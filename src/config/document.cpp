#include "config/document.h"

#include <yaml.h>

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

namespace {

constexpr std::string_view kYamlTagPrefix = "tag:yaml.org,2002:";

std::string_view view(const yaml_char_t* s) {
    return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

std::uint32_t lineOf(const yaml_mark_t& mark) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(mark.line + 1, UINT32_MAX));
}

/// Owns a libyaml parser reading from memory.
class EventParser {
public:
    explicit EventParser(std::string_view bytes) {
        ready_ = yaml_parser_initialize(&parser_) != 0;
        if (ready_) {
            // libyaml wants a pointer even for no bytes at all.
            static constexpr unsigned char kNothing[1] = {0};
            const unsigned char* data =
                bytes.empty() ? kNothing : reinterpret_cast<const unsigned char*>(bytes.data());
            yaml_parser_set_input_string(&parser_, data, bytes.size());
        }
    }
    ~EventParser() {
        if (ready_) yaml_parser_delete(&parser_);
    }
    EventParser(const EventParser&) = delete;
    EventParser& operator=(const EventParser&) = delete;

    bool ready() const { return ready_; }
    bool next(yaml_event_t& event) { return yaml_parser_parse(&parser_, &event) != 0; }
    const yaml_parser_t& state() const { return parser_; }

private:
    yaml_parser_t parser_;
    bool ready_ = false;
};

/// Owns one event until the next is read.
struct EventHolder {
    yaml_event_t event;
    bool live = false;
    EventHolder() = default;
    EventHolder(const EventHolder&) = delete;
    EventHolder& operator=(const EventHolder&) = delete;
    ~EventHolder() {
        if (live) yaml_event_delete(&event);
    }
};

struct Attempt {
    enum class Status { Done, Fault, ReaderFault, Unconfirmed } status = Status::Done;
    std::string message;         // Fault: complete; ReaderFault: without the line
    std::size_t readerOffset = 0;
};

Attempt fault(std::uint32_t line, std::string message) {
    Attempt a;
    a.status = Attempt::Status::Fault;
    a.message = "line " + std::to_string(line) + ": " + std::move(message);
    return a;
}

std::string hex(unsigned value, int width) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s;
    do {
        s.insert(s.begin(), kDigits[value % 16]);
        value /= 16;
    } while (value != 0 || static_cast<int>(s.size()) < width);
    return s;
}

Attempt describeParserFault(const yaml_parser_t& p) {
    if (p.error == YAML_MEMORY_ERROR) {
        Attempt a;
        a.status = Attempt::Status::Fault;
        a.message = "out of memory while reading the YAML";
        return a;
    }
    std::string problem = p.problem ? p.problem : "unknown fault";
    if (p.error == YAML_READER_ERROR) {
        Attempt a;
        a.status = Attempt::Status::ReaderFault;
        a.readerOffset = p.problem_offset;
        a.message = problem;
        if (p.problem_value >= 0) {
            bool character = problem.find("character") != std::string::npos;
            a.message += character ? " (U+" + hex(static_cast<unsigned>(p.problem_value), 4) + ")"
                                   : " (0x" + hex(static_cast<unsigned>(p.problem_value), 2) + ")";
        }
        return a;
    }
    std::uint32_t line = lineOf(p.problem_mark);
    if (p.context) {
        std::uint32_t contextLine = lineOf(p.context_mark);
        problem += std::string(" (") + p.context;
        if (contextLine != line) problem += " that started at line " + std::to_string(contextLine);
        problem += ")";
    }
    return fault(line, std::move(problem));
}

class TreeBuilder {
public:
    TreeBuilder(Document& doc, std::size_t inputSize) : doc_(doc) {
        // Roughly one node per 16 bytes and never more text than input in a
        // config; both grow if a file disagrees.
        doc_.nodes.reserve(std::min<std::size_t>(inputSize / 16 + 8, std::size_t{1} << 20));
        doc_.text.reserve(std::min<std::size_t>(inputSize, std::size_t{1} << 26));
    }

    /// Reads events up to the end of the first document. With `confirmEnd`,
    /// the input was cut short, and an end found only by reaching the cut
    /// proves nothing: the document must end with "..." or a next "---".
    Attempt run(EventParser& parser, bool confirmEnd) {
        bool ended = false;
        std::size_t endMark = 0;
        // Every event consumes input, and the stream ends with STREAM-END.
        for (;;) {
            EventHolder holder;
            if (!parser.next(holder.event)) {
                const yaml_parser_t& p = parser.state();
                // Past an implicit end, only a fault at the very token that
                // ended the document is the document's own (text after its
                // last node that starts no new document).
                if (ended && !(p.error == YAML_PARSER_ERROR && p.problem_mark.index == endMark)) {
                    return confirmEnd ? unconfirmed() : Attempt{};
                }
                return describeParserFault(p);
            }
            holder.live = true;
            const yaml_event_t& e = holder.event;
            std::uint32_t line = lineOf(e.start_mark);
            switch (e.type) {
                case YAML_STREAM_START_EVENT:
                    break;
                case YAML_STREAM_END_EVENT:
                    if (ended && confirmEnd) return unconfirmed();
                    return Attempt{};
                case YAML_DOCUMENT_START_EVENT: {
                    if (ended) return Attempt{};
                    const yaml_version_directive_t* v = e.data.document_start.version_directive;
                    if (v && !(v->major == 1 && v->minor == 1)) {
                        return fault(line, "%YAML " + std::to_string(v->major) + "." +
                                               std::to_string(v->minor) +
                                               " is not supported; only %YAML 1.1 is");
                    }
                    break;
                }
                case YAML_DOCUMENT_END_EVENT:
                    if (!e.data.document_end.implicit) return Attempt{};
                    // Whatever ended the document still has to start the next.
                    ended = true;
                    endMark = e.start_mark.index;
                    break;
                case YAML_ALIAS_EVENT: {
                    std::string_view name = view(e.data.alias.anchor);
                    auto found = anchors_.find(std::string(name));
                    if (found == anchors_.end()) {
                        return fault(line, "alias *" + std::string(name) +
                                               " refers to no anchor defined before it");
                    }
                    Node n;
                    n.kind = NodeKind::Alias;
                    n.line = line;
                    n.aux = found->second;
                    if (!storeText(n, name)) return tooLarge(line);
                    Node& target = doc_.nodes[found->second];
                    if (target.end == 0) {
                        // Still open: the alias sits inside the node it names.
                        n.flags |= kAliasToOpenNode;
                        if (!(target.flags & kHoldsOwnAlias)) {
                            target.flags |= kHoldsOwnAlias;
                            target.offset = line;
                        }
                    }
                    add(n);
                    break;
                }
                case YAML_SCALAR_EVENT: {
                    Node n;
                    n.kind = NodeKind::Scalar;
                    n.line = line;
                    n.style = styleOf(e.data.scalar.style);
                    n.tag = classifyTag(e.data.scalar.tag, n.aux);
                    std::string_view value(reinterpret_cast<const char*>(e.data.scalar.value),
                                           e.data.scalar.length);
                    if (!storeText(n, value)) return tooLarge(line);
                    addAnchored(n, e.data.scalar.anchor);
                    break;
                }
                case YAML_SEQUENCE_START_EVENT:
                case YAML_MAPPING_START_EVENT: {
                    bool mapping = e.type == YAML_MAPPING_START_EVENT;
                    Node n;
                    n.kind = mapping ? NodeKind::Mapping : NodeKind::Sequence;
                    n.line = line;
                    n.tag = classifyTag(mapping ? e.data.mapping_start.tag : e.data.sequence_start.tag,
                                        n.aux);
                    if (open_.size() > kMaxNesting) {
                        return fault(line, "collections nested deeper than " +
                                               std::to_string(kMaxNesting) + " levels");
                    }
                    std::uint32_t index = addAnchored(
                        n, mapping ? e.data.mapping_start.anchor : e.data.sequence_start.anchor);
                    open_.push_back(index);
                    break;
                }
                case YAML_SEQUENCE_END_EVENT:
                case YAML_MAPPING_END_EVENT:
                    if (!open_.empty()) {
                        doc_.nodes[open_.back()].end = static_cast<std::uint32_t>(doc_.nodes.size());
                        open_.pop_back();
                    }
                    break;
                case YAML_NO_EVENT:
                    break;
            }
        }
    }

private:
    static ScalarStyle styleOf(yaml_scalar_style_t style) {
        switch (style) {
            case YAML_SINGLE_QUOTED_SCALAR_STYLE:
            case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
                return ScalarStyle::Quoted;
            case YAML_LITERAL_SCALAR_STYLE:
            case YAML_FOLDED_SCALAR_STYLE:
                return ScalarStyle::Block;
            default:
                return ScalarStyle::Plain;
        }
    }

    TagKind classifyTag(const yaml_char_t* raw, std::uint32_t& aux) {
        if (!raw) return TagKind::None;
        std::string_view tag = view(raw);
        if (tag == "!") return TagKind::NonSpecific;
        if (tag.substr(0, kYamlTagPrefix.size()) == kYamlTagPrefix) {
            std::string_view name = tag.substr(kYamlTagPrefix.size());
            if (name == "int") return TagKind::Int;
            if (name == "float") return TagKind::Float;
            if (name == "null") return TagKind::Null;
            if (name == "str") return TagKind::Str;
            if (name == "map") return TagKind::Map;
            if (name == "seq") return TagKind::Seq;
            if (name == "merge") return TagKind::Merge;
        }
        aux = static_cast<std::uint32_t>(doc_.tags.size());
        doc_.tags.emplace_back(tag);
        return TagKind::Other;
    }

    bool storeText(Node& n, std::string_view value) {
        if (value.size() > UINT32_MAX - doc_.text.size()) return false;
        n.offset = static_cast<std::uint32_t>(doc_.text.size());
        n.length = static_cast<std::uint32_t>(value.size());
        doc_.text.append(value);
        return true;
    }

    static Attempt tooLarge(std::uint32_t line) {
        return fault(line, "the document holds more text than this reader can keep");
    }

    static Attempt unconfirmed() {
        Attempt a;
        a.status = Attempt::Status::Unconfirmed;
        return a;
    }

    std::uint32_t add(Node n) {
        auto index = static_cast<std::uint32_t>(doc_.nodes.size());
        if (n.kind != NodeKind::Sequence && n.kind != NodeKind::Mapping) n.end = index + 1;
        if (!open_.empty()) ++doc_.nodes[open_.back()].length;
        doc_.nodes.push_back(n);
        return index;
    }

    std::uint32_t addAnchored(Node n, const yaml_char_t* anchor) {
        std::uint32_t index = add(n);
        if (anchor) anchors_.insert_or_assign(std::string(view(anchor)), index);
        return index;
    }

    Document& doc_;
    std::vector<std::uint32_t> open_;
    std::unordered_map<std::string, std::uint32_t> anchors_;
};

Attempt parseOnce(std::string_view bytes, Document& doc, bool confirmEnd) {
    EventParser parser(bytes);
    if (!parser.ready()) {
        Attempt a;
        a.status = Attempt::Status::Fault;
        a.message = "out of memory while reading the YAML";
        return a;
    }
    TreeBuilder builder(doc, bytes.size());
    return builder.run(parser, confirmEnd);
}

struct Position {
    std::size_t line = 1;
    std::size_t lineStart = 0;  // byte offset where that line begins
};

/// Walks the raw input up to `offset` counting YAML line breaks (CR LF, CR,
/// LF, NEL, LS, PS) in its encoding.
Position locate(std::string_view bytes, std::size_t offset) {
    Position pos;
    offset = std::min(offset, bytes.size());
    bool utf16 = bytes.size() >= 2 && ((static_cast<unsigned char>(bytes[0]) == 0xFF &&
                                        static_cast<unsigned char>(bytes[1]) == 0xFE) ||
                                       (static_cast<unsigned char>(bytes[0]) == 0xFE &&
                                        static_cast<unsigned char>(bytes[1]) == 0xFF));
    if (utf16) {
        bool little = static_cast<unsigned char>(bytes[0]) == 0xFF;
        auto unitAt = [&](std::size_t i) -> unsigned {
            auto lo = static_cast<unsigned char>(bytes[i + (little ? 0 : 1)]);
            auto hi = static_cast<unsigned char>(bytes[i + (little ? 1 : 0)]);
            return lo | (hi << 8);
        };
        for (std::size_t i = 2; i + 1 < bytes.size() && i < offset; i += 2) {
            unsigned u = unitAt(i);
            bool crlf = u == 0x0D && i + 3 < bytes.size() && unitAt(i + 2) == 0x0A;
            if ((u == 0x0D && !crlf) || u == 0x0A || u == 0x85 || u == 0x2028 || u == 0x2029) {
                ++pos.line;
                pos.lineStart = i + 2;
            }
        }
        return pos;
    }
    for (std::size_t i = 0; i < offset; ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t after = 0;
        if (c == 0x0A) {
            after = i + 1;
        } else if (c == 0x0D) {
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
            after = i + 1;
        } else if (c == 0xC2 && i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) == 0x85) {
            after = i + 2;
        } else if (c == 0xE2 && i + 2 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(bytes[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(bytes[i + 2]) == 0xA9)) {
            after = i + 3;
        } else {
            continue;
        }
        if (after > offset) break;
        ++pos.line;
        pos.lineStart = after;
    }
    return pos;
}

}  // namespace

std::string Document::tagName(const Node& n) const {
    switch (n.tag) {
        case TagKind::None:
            return {};
        case TagKind::NonSpecific:
            return "!";
        case TagKind::Int:
            return "!!int";
        case TagKind::Float:
            return "!!float";
        case TagKind::Null:
            return "!!null";
        case TagKind::Str:
            return "!!str";
        case TagKind::Map:
            return "!!map";
        case TagKind::Seq:
            return "!!seq";
        case TagKind::Merge:
            return "!!merge";
        case TagKind::Other:
            break;
    }
    const std::string& tag = tags[n.aux];
    if (tag.compare(0, kYamlTagPrefix.size(), kYamlTagPrefix) == 0) {
        return "!!" + tag.substr(kYamlTagPrefix.size());
    }
    return tag;
}

std::size_t lineAtOffset(std::string_view bytes, std::size_t offset) {
    return locate(bytes, offset).line;
}

Result<Document> readFirstDocument(std::string_view bytes) {
    Document doc;
    Attempt whole = parseOnce(bytes, doc, false);
    if (whole.status == Attempt::Status::Done) return Result<Document>(std::move(doc));
    if (whole.status != Attempt::Status::ReaderFault) {
        return Failure{std::move(whole.message)};
    }
    // libyaml decodes ahead of its parser, so an encoding fault after the
    // first document can surface while that document is still being read.
    // Read again up to the line of the fault: if the first document ends
    // before it, the fault is none of ours.
    Position pos = locate(bytes, whole.readerOffset);
    if (pos.lineStart > 0) {
        Document early;
        Attempt cut = parseOnce(bytes.substr(0, pos.lineStart), early, true);
        if (cut.status == Attempt::Status::Done) return Result<Document>(std::move(early));
    }
    return Failure{"line " + std::to_string(pos.line) + ": " + whole.message};
}
