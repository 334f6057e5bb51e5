#include "config/faults.h"

#include <algorithm>
#include <utility>

#include "config/scalar.h"

namespace {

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

}  // namespace

Failure faultAt(std::size_t line, std::string_view why) {
    return Failure{"line " + std::to_string(line) + ": " + std::string(why)};
}

std::string hexText(unsigned value, int width) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s;
    do {
        s.insert(s.begin(), kDigits[value % 16]);
        value /= 16;
    } while (value != 0 || static_cast<int>(s.size()) < width);
    return s;
}

std::string quoted(std::string_view text, std::size_t longest) {
    bool cut = text.size() > longest;
    std::string_view shown = cut ? text.substr(0, longest - 3) : text;
    std::string out = "\"";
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
            out += "\\x" + hexText(c, 2);
            n = 1;
        } else {
            out.append(shown.substr(0, n));
        }
        shown.remove_prefix(n);
    }
    out += '"';
    if (cut) out += "...";
    return out;
}

std::string typeName(const Document& doc, const Node& n) {
    if (!n.nonSpecific()) return doc.tagName(n);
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

std::string describe(const Document& doc, const Node& n) {
    if (n.kind != NodeKind::Scalar) return typeName(doc, n);
    return typeName(doc, n) + " " + quoted(doc.textOf(n));
}

Failure tagFailure(const Document& doc, const Node& n, std::string_view wanted) {
    return faultAt(n.line, describe(doc, n) + " is tagged as " + std::string(wanted) + " but is not one");
}

std::string describeTypeFaults(std::vector<TypeFault> faults) {
    auto byLineAndText = [](const TypeFault& a, const TypeFault& b) {
        return a.line != b.line ? a.line < b.line : a.text < b.text;
    };
    auto same = [](const TypeFault& a, const TypeFault& b) { return a.line == b.line && a.text == b.text; };
    std::sort(faults.begin(), faults.end(), byLineAndText);
    faults.erase(std::unique(faults.begin(), faults.end(), same), faults.end());
    std::string out = std::to_string(faults.size()) + (faults.size() == 1 ? " fault" : " faults") + " in config.yaml:";
    for (const TypeFault& f : faults) out += "\n  line " + std::to_string(f.line) + ": " + f.text;
    return out;
}
