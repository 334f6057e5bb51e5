#include "config/faults.h"

#include <algorithm>
#include <cstddef>
#include <tuple>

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

std::string faultText(const Fault& fault) {
    if (!fault.line) return fault.reason;
    return "line " + std::to_string(*fault.line) + ": " + fault.reason;
}

GatheredFaults gatherFaults(std::vector<Fault> typeFaults) {
    auto byLineAndReason = [](const Fault& a, const Fault& b) {
        return std::tie(a.line, a.reason) < std::tie(b.line, b.reason);
    };
    std::sort(typeFaults.begin(), typeFaults.end(), byLineAndReason);
    typeFaults.erase(std::unique(typeFaults.begin(), typeFaults.end()), typeFaults.end());
    return GatheredFaults{std::move(typeFaults)};
}

std::vector<Fault> listFaults(const ConfigFaults& faults) {
    if (const auto* stop = std::get_if<StoppingFault>(&faults)) return {stop->fault};
    return std::get<GatheredFaults>(faults).faults;
}

std::string describeFaults(const ConfigFaults& faults) {
    if (const auto* stop = std::get_if<StoppingFault>(&faults)) return faultText(stop->fault);
    const std::vector<Fault>& gathered = std::get<GatheredFaults>(faults).faults;
    std::size_t n = gathered.size();
    std::string out = std::to_string(n) + (n == 1 ? " fault" : " faults") + " in config.yaml:";
    for (const Fault& f : gathered) out += "\n  " + faultText(f);
    return out;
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
