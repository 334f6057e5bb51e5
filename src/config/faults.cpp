#include "config/faults.h"

#include <algorithm>
#include <utility>

#include "config/scalar.h"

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

std::vector<std::string> typeFaultLines(std::vector<TypeFault> faults) {
    auto byLineAndText = [](const TypeFault& a, const TypeFault& b) {
        return a.line != b.line ? a.line < b.line : a.text < b.text;
    };
    auto same = [](const TypeFault& a, const TypeFault& b) { return a.line == b.line && a.text == b.text; };
    std::sort(faults.begin(), faults.end(), byLineAndText);
    faults.erase(std::unique(faults.begin(), faults.end(), same), faults.end());
    std::vector<std::string> lines;
    lines.reserve(faults.size());
    for (const TypeFault& f : faults) lines.push_back("line " + std::to_string(f.line) + ": " + f.text);
    return lines;
}
