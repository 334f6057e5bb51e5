/*
 * Orders and words the faults of a failed decode: typeFaultLines() makes the gathered lines, while
 * faultLines() and describeFaults() branch on which alternative the variant holds.
 */
#include "config/faults.h"

#include <algorithm>
#include <utility>

Failure faultAt(std::size_t line, std::string_view why) {
    return Failure{"line " + std::to_string(line) + ": " + std::string(why)};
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

std::vector<std::string> faultLines(const ConfigFaults& faults) {
    if (const auto* stop = std::get_if<StoppingFault>(&faults)) return {stop->text};
    return std::get<GatheredFaults>(faults).lines;
}

std::string describeFaults(const ConfigFaults& faults) {
    if (const auto* stop = std::get_if<StoppingFault>(&faults)) return stop->text;
    const std::vector<std::string>& lines = std::get<GatheredFaults>(faults).lines;
    std::size_t n = lines.size();
    // The count picks the noun: one line gives "1 fault in config.yaml:", two give "2 faults in
    // config.yaml:".
    std::string out = std::to_string(n) + (n == 1 ? " fault" : " faults") + " in config.yaml:";
    for (const std::string& line : lines) out += "\n  " + line;
    return out;
}
