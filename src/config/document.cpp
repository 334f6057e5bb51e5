#include "config/document.h"

#include <yaml.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <utility>

#include "config/faults.h"

namespace {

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
            const unsigned char* data = bytes.empty() ? kNothing : reinterpret_cast<const unsigned char*>(bytes.data());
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
    Fault fault;  // ReaderFault: without its line, which only the offset gives
    std::size_t readerOffset = 0;
};

Attempt fault(std::uint32_t line, std::string message) {
    Attempt a;
    a.status = Attempt::Status::Fault;
    a.fault = Fault{line, std::move(message)};
    return a;
}

/// The YAML type that a tag of the form tag:yaml.org,2002:<name> names.
std::optional<YamlType> yamlTypeOfTag(std::string_view tag) {
    if (tag.substr(0, kYamlTagPrefix.size()) != kYamlTagPrefix) return std::nullopt;
    std::string_view name = tag.substr(kYamlTagPrefix.size());
    for (YamlType type : {YamlType::Null, YamlType::Bool, YamlType::Int, YamlType::Float, YamlType::Timestamp,
                          YamlType::Str, YamlType::Map, YamlType::Seq, YamlType::Merge}) {
        if (yamlTypeName(type).substr(2) == name) return type;  // the name after its "!!"
    }
    return std::nullopt;
}

Attempt outOfMemory() {
    Attempt a;
    a.status = Attempt::Status::Fault;
    a.fault.reason = "out of memory while reading the YAML";
    return a;
}

Attempt describeParserFault(const yaml_parser_t& p) {
    if (p.error == YAML_MEMORY_ERROR) return outOfMemory();
    std::string problem = p.problem ? p.problem : "unknown fault";
    if (p.error == YAML_READER_ERROR) {
        Attempt a;
        a.status = Attempt::Status::ReaderFault;
        a.readerOffset = p.problem_offset;
        a.fault.reason = problem;
        if (p.problem_value >= 0) {
            bool character = problem.find("character") != std::string::npos;
            a.fault.reason += character ? " (U+" + hexText(static_cast<unsigned>(p.problem_value), 4) + ")"
                                        : " (0x" + hexText(static_cast<unsigned>(p.problem_value), 2) + ")";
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
        confirmEnd_ = confirmEnd;
        // Every event consumes input, and the stream ends with STREAM-END.
        for (;;) {
            EventHolder holder;
            if (!parser.next(holder.event)) return parseFailure(parser.state());
            holder.live = true;
            if (std::optional<Attempt> finished = take(holder.event)) return std::move(*finished);
        }
    }

private:
    /// Adds one event to the tree; an Attempt once the document is over.
    std::optional<Attempt> take(const yaml_event_t& e) {
        std::uint32_t line = lineOf(e.start_mark);
        switch (e.type) {
            case YAML_STREAM_END_EVENT:
                return ended_ && confirmEnd_ && !endedExplicitly_ ? unconfirmed() : Attempt{};
            case YAML_DOCUMENT_START_EVENT:
                if (ended_) {
                    doc_.laterDocumentLine = line;
                    return Attempt{};
                }
                return checkVersion(e.data.document_start.version_directive, line);
            case YAML_DOCUMENT_END_EVENT:
                if (!e.data.document_end.implicit) {
                    // One event more tells whether another document follows;
                    // nothing after "..." can fail this one.
                    ended_ = true;
                    endedExplicitly_ = true;
                    endLine_ = line;
                    return std::nullopt;
                }
                // Whatever ended the document still has to start the next.
                ended_ = true;
                endMark_ = e.start_mark.index;
                endLine_ = line;
                return std::nullopt;
            case YAML_ALIAS_EVENT:
                return addAlias(view(e.data.alias.anchor), line);
            case YAML_SCALAR_EVENT:
                return addScalar(e, line);
            case YAML_SEQUENCE_START_EVENT:
                return openCollection(NodeKind::Sequence, e.data.sequence_start.tag, e.data.sequence_start.anchor,
                                      e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE, line);
            case YAML_MAPPING_START_EVENT:
                return openCollection(NodeKind::Mapping, e.data.mapping_start.tag, e.data.mapping_start.anchor,
                                      e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE, line);
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                closeCollection();
                return std::nullopt;
            case YAML_STREAM_START_EVENT:
            case YAML_NO_EVENT:
                return std::nullopt;
        }
        return std::nullopt;
    }

    Attempt parseFailure(const yaml_parser_t& p) {
        if (endedExplicitly_) {
            doc_.laterDocumentLine = faultLine(p);
            return Attempt{};
        }
        // Past an implicit end, only a fault at the very token that ended
        // the document is the document's own (text after its last node that
        // starts no new document).
        if (ended_ && !(p.error == YAML_PARSER_ERROR && p.problem_mark.index == endMark_)) {
            doc_.laterDocumentLine = faultLine(p);
            return confirmEnd_ ? unconfirmed() : Attempt{};
        }
        return describeParserFault(p);
    }

    /// Where text after the document failed to parse: the mark, where the
    /// fault has one, else where the document ended.
    std::uint32_t faultLine(const yaml_parser_t& p) const {
        bool marked = p.error == YAML_SCANNER_ERROR || p.error == YAML_PARSER_ERROR;
        return marked ? lineOf(p.problem_mark) : endLine_;
    }

    static std::optional<Attempt> checkVersion(const yaml_version_directive_t* v, std::uint32_t line) {
        if (!v || (v->major == 1 && v->minor == 1)) return std::nullopt;
        return fault(line, "%YAML " + std::to_string(v->major) + "." + std::to_string(v->minor) +
                               " is not supported; only %YAML 1.1 is");
    }

    std::optional<Attempt> addAlias(std::string_view name, std::uint32_t line) {
        auto found = anchors_.find(std::string(name));
        if (found == anchors_.end()) {
            return fault(line, "alias *" + std::string(name) + " refers to no anchor defined before it");
        }
        Node n;
        n.kind = NodeKind::Alias;
        n.line = line;
        n.target = found->second;
        if (!storeText(n, name)) return tooLarge(line);
        std::uint32_t index = add(n);
        Node& target = doc_.nodes[n.target];
        // A target still open holds the alias that names it.
        if (target.end == 0 && target.ownAlias == kNoNode) target.ownAlias = index;
        return std::nullopt;
    }

    std::optional<Attempt> addScalar(const yaml_event_t& e, std::uint32_t line) {
        const auto& scalar = e.data.scalar;
        Node n;
        n.kind = NodeKind::Scalar;
        n.line = line;
        n.style = styleOf(scalar.style);
        setTag(n, scalar.tag);
        if (!storeText(n, std::string_view(reinterpret_cast<const char*>(scalar.value), scalar.length))) {
            return tooLarge(line);
        }
        addAnchored(n, scalar.anchor);
        return std::nullopt;
    }

    std::optional<Attempt> openCollection(NodeKind kind, const yaml_char_t* tag, const yaml_char_t* anchor, bool flow,
                                          std::uint32_t line) {
        // libyaml's time grows with the square of the depth: stop here, not later.
        std::size_t& depth = flow ? flowDepth_ : blockDepth_;
        if (depth == kMaxNesting) {
            return fault(line, std::string(flow ? "flow collections" : "block collections") + " nested deeper than " +
                                   std::to_string(kMaxNesting) + " levels");
        }
        ++depth;
        Node n;
        n.kind = kind;
        n.line = line;
        setTag(n, tag);
        open_.push_back(OpenCollection{addAnchored(n, anchor), flow});
        return std::nullopt;
    }

    void closeCollection() {
        if (open_.empty()) return;
        doc_.nodes[open_.back().node].end = static_cast<std::uint32_t>(doc_.nodes.size());
        --(open_.back().flow ? flowDepth_ : blockDepth_);
        open_.pop_back();
    }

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

    void setTag(Node& n, const yaml_char_t* raw) {
        if (!raw) return;
        std::string_view tag = view(raw);
        if (tag == "!") {
            n.tag = TagKind::Bang;
        } else if (std::optional<YamlType> type = yamlTypeOfTag(tag)) {
            n.tag = TagKind::Yaml;
            n.taggedType = *type;
        } else {
            n.tag = TagKind::Other;
            n.otherTag = static_cast<std::uint32_t>(doc_.tags.size());
            doc_.tags.emplace_back(tag);
        }
    }

    bool storeText(Node& n, std::string_view value) {
        if (value.size() > UINT32_MAX - doc_.text.size()) return false;
        n.textOffset = static_cast<std::uint32_t>(doc_.text.size());
        n.textLength = static_cast<std::uint32_t>(value.size());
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
        if (!n.isCollection()) n.end = index + 1;
        if (!open_.empty()) ++doc_.nodes[open_.back().node].childCount;
        doc_.nodes.push_back(n);
        return index;
    }

    std::uint32_t addAnchored(Node n, const yaml_char_t* anchor) {
        std::uint32_t index = add(n);
        if (anchor) anchors_.insert_or_assign(std::string(view(anchor)), index);
        return index;
    }

    struct OpenCollection {
        std::uint32_t node;
        bool flow;
    };

    Document& doc_;
    std::vector<OpenCollection> open_;
    std::size_t flowDepth_ = 0;
    std::size_t blockDepth_ = 0;
    std::unordered_map<std::string, std::uint32_t> anchors_;
    bool confirmEnd_ = false;
    bool ended_ = false;            // the first document has ended
    bool endedExplicitly_ = false;  // with "..."
    std::size_t endMark_ = 0;       // where the token that ended it starts
    std::uint32_t endLine_ = 0;
};

// Where a byte offset of the raw input lies, in lines as YAML counts them:
// libyaml reports an encoding fault only by its offset.
struct InputPosition {
    std::size_t line = 1;       // 1-based
    std::size_t lineStart = 0;  // byte offset where that line begins
};

unsigned char byteAt(std::string_view bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }

bool startsWithUtf16Mark(std::string_view bytes) {
    return bytes.size() >= 2 && ((byteAt(bytes, 0) == 0xFF && byteAt(bytes, 1) == 0xFE) ||
                                 (byteAt(bytes, 0) == 0xFE && byteAt(bytes, 1) == 0xFF));
}

InputPosition positionInUtf16(std::string_view bytes, std::size_t offset) {
    InputPosition pos;
    bool little = byteAt(bytes, 0) == 0xFF;
    auto unitAt = [&](std::size_t i) -> unsigned {
        unsigned lo = byteAt(bytes, i + (little ? 0 : 1));
        unsigned hi = byteAt(bytes, i + (little ? 1 : 0));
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

/// Length of the line break at `i` (its LF for CR LF), or 0.
std::size_t utf8BreakAt(std::string_view bytes, std::size_t i) {
    auto next = [&](std::size_t k) { return i + k < bytes.size() ? byteAt(bytes, i + k) : 0u; };
    switch (byteAt(bytes, i)) {
        case 0x0A:
            return 1;
        case 0x0D:
            return next(1) == 0x0A ? 0 : 1;
        case 0xC2:
            return next(1) == 0x85 ? 2 : 0;
        case 0xE2:
            return next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9) ? 3 : 0;
        default:
            return 0;
    }
}

InputPosition positionInUtf8(std::string_view bytes, std::size_t offset) {
    InputPosition pos;
    for (std::size_t i = 0; i < offset; ++i) {
        std::size_t length = utf8BreakAt(bytes, i);
        if (length == 0) continue;
        if (i + length > offset) break;
        ++pos.line;
        pos.lineStart = i + length;
    }
    return pos;
}

/// The line holding byte `offset` of `bytes`, counting YAML's line breaks
/// (CR LF, CR, LF, NEL, LS, PS) in the input's encoding: UTF-16 when it
/// starts with its byte order mark, else UTF-8.
InputPosition positionOf(std::string_view bytes, std::size_t offset) {
    offset = std::min(offset, bytes.size());
    return startsWithUtf16Mark(bytes) ? positionInUtf16(bytes, offset) : positionInUtf8(bytes, offset);
}

Attempt parseOnce(std::string_view bytes, Document& doc, bool confirmEnd) {
    EventParser parser(bytes);
    if (!parser.ready()) return outOfMemory();
    TreeBuilder builder(doc, bytes.size());
    return builder.run(parser, confirmEnd);
}

}  // namespace

std::string_view yamlTypeName(YamlType type) {
    // In the order of YamlType.
    static constexpr std::string_view kNames[] = {"!!null", "!!bool", "!!int", "!!float", "!!timestamp",
                                                  "!!str",  "!!map",  "!!seq", "!!merge"};
    auto index = static_cast<std::size_t>(type);
    return index < std::size(kNames) ? kNames[index] : "!!str";
}

Result<Document, Fault> readFirstDocument(std::string_view bytes) {
    using Read = Result<Document, Fault>;
    Document doc;
    Attempt whole = parseOnce(bytes, doc, false);
    if (whole.status == Attempt::Status::Done) return Read(std::move(doc));
    if (whole.status != Attempt::Status::ReaderFault) return std::move(whole.fault);
    // libyaml decodes ahead of its parser, so an encoding fault after the
    // first document can surface while that document is still being read.
    // Read again up to the line of the fault: if the first document ends
    // before it, the fault is none of ours.
    InputPosition pos = positionOf(bytes, whole.readerOffset);
    if (pos.lineStart > 0) {
        Document early;
        Attempt cut = parseOnce(bytes.substr(0, pos.lineStart), early, true);
        if (cut.status == Attempt::Status::Done) {
            if (!early.laterDocumentLine) early.laterDocumentLine = static_cast<std::uint32_t>(pos.line);
            return Read(std::move(early));
        }
    }
    // Lines past 2^32 - 1 are told as that, as libyaml's marks are.
    whole.fault.line = static_cast<std::uint32_t>(std::min<std::size_t>(pos.line, UINT32_MAX));
    return std::move(whole.fault);
}
